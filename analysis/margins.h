// How far apart two scores must be before the fleet views call one slower:
// each score moves from one measurement to the next by its host's
// variation, which the runs of one measurement do not show.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace analysis {

// A score and the variation of it (one standard deviation, relative).
struct Judged {
    double us = 0.0;
    double variation = 0.0;
};

// What the median of several results of one machine moves by: their
// variation, shrunk by how many they are.
double VariationOfMedian(const std::vector<double>& variations);

// Where group[i] is slower than the median of the others beyond the
// variation of both, beyond 3 scaled median absolute deviations of the
// others and by at least 3 %, that median; else nothing. Held against the
// others alone, a slow one widens neither their median nor their spread.
// Fewer than two others tell no spread.
std::optional<double> SlowerThanTheOthers(const std::vector<Judged>& group, std::size_t i);

// Two scores whose difference the variation between measurements could
// make: |log ratio| within 1.96 combined standard deviations.
bool CannotBeToldApart(const Judged& a, const Judged& b);

}  // namespace analysis
