// Two saved results compared: which is faster, by how much, CPU by CPU, and
// what differs in the systems they were taken on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measure/statistics.h"
#include "measure/variation.h"
#include "measure/warnings.h"
#include "record/saved_result.h"

namespace analysis {

using measure::Difference;
using measure::Interval;
using record::SavedResult;

// Where a result was measured in several rounds, a CPU's mean is the mean of
// its rounds' means and its noise their spread (rounds differ from each
// other by more than their runs suggest); with one round, its runs'. To
// that each side adds its host's variation between measurements, which no
// result's own runs show. Differences are tested on the log of the ratio of
// the means, so that an interval of a time never reaches below -100 %, with
// Welch-Satterthwaite degrees of freedom.
struct CpuDifference {
    int cpu = 0;
    double firstUs = 0.0;
    double secondUs = 0.0;
    double differencePercent = 0.0;    // to one decimal; negative: the second is faster
    std::optional<Difference> tested;  // nothing where either kept no runs
};

// Two all-core results' multi-core ratios, worked out unrounded from the
// means, and the per cent by which the second's is higher.
struct RatioDifference {
    double first = 0.0;
    double second = 0.0;
    Difference change;
};

// A figure of the system report that explains a gap between two scores.
struct SystemDifference {
    std::string field;
    std::string first;
    std::string second;
};

struct Comparison {
    const SavedResult& first;
    const SavedResult& second;
    // Per cent by which the second took longer than the first, to one
    // decimal; nothing where either has no score.
    std::optional<double> differencePercent;
    // The faster one's id, only where the test finds the difference real.
    std::optional<std::int64_t> faster;
    // Each side's variation between measurements, as the tests allowed for.
    measure::HostVariation firstVariation;
    measure::HostVariation secondVariation;
    // Whether the difference is real; nothing where either kept no runs (a
    // stress test). Where each CPU has a mean of its own, the score is the
    // mean of the CPUs' means and the test weighs each CPU's noise, never
    // the gap between CPUs; the variation between measurements counts once
    // for each result, which moves as a whole.
    std::optional<Difference> tested;
    std::optional<Difference> singleCore;  // two all-core results' single-core series
    std::optional<RatioDifference> multiCoreRatio;
    std::vector<CpuDifference> cpus;  // the CPUs that both timed
    std::vector<SystemDifference> systemDifferences;
    // Different modes or engines, a disturbed result, a variation that is the
    // stated default rather than measured.
    std::vector<measure::Warning> warnings;
};

// How many rounds a result measured its series in: 1 unless `--series N`.
std::size_t RoundsOf(const measure::ModeResult& result);

// A result as a person tells it from others, in the reader's words: "result
// 3 (stock, node-a)", or "Result 3 (stock, node-a)" to begin a sentence.
enum class Placed { InSentence, AtStart };
std::string NameOf(const SavedResult& result, Placed placed = Placed::InSentence);

// The variation between measurements that a comparison allows for on a
// result's side: the one its measurement resolved, else (a result saved
// before it was kept) the stated default for its kind of machine. The one
// place that chooses, so that every comparison takes the same.
measure::HostVariation VariationFor(const measure::Measurement& measurement);

Comparison Compare(const SavedResult& first, const SavedResult& second,
                   const measure::HostVariation& firstVariation,
                   const measure::HostVariation& secondVariation);

}  // namespace analysis
