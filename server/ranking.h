// The ranking the service shows: each processor model's machines, one score
// a machine, with the machines that stand out left out of the model's figures.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/result_store.h"

namespace server {

struct RankedMachine {
    store::MachineScore score;
    // Slower than the model's other machines by more than 3 scaled median
    // absolute deviations and at least 3 %, as the history's slow CPUs are.
    bool outlier = false;
};

// The machines of one processor model, virtual or not.
struct RankedProcessor {
    std::string model;
    bool virtualMachines = false;
    std::vector<RankedMachine> machines;  // the fastest first
    int counted = 0;                      // the machines that are no outlier
    // Of the counted machines' scores; the percentiles only where there are
    // enough of them to tell a spread (MachinesForPercentiles): of one
    // machine p10 and p90 would be its one score, of two its two.
    double medianUs = 0.0;
    std::optional<double> p10Us;
    std::optional<double> p90Us;
};

inline constexpr int MachinesForPercentiles = 5;

// Physical machines' models before virtual machines': the fastest median
// first, then by name where their medians tie. A model of both kinds is
// ranked twice, once among each.
std::vector<RankedProcessor> RankProcessors(std::vector<store::MachineScore> scores);

// The value below which `fraction` of the values lie, interpolated between
// the two nearest; `values` sorted, not empty.
double Percentile(const std::vector<double>& values, double fraction);

}  // namespace server
