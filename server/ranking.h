// The ranking the service shows: each processor model's machines, one score
// a machine, with the machines that stand out left out of the model's figures.
#pragma once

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

struct RankedProcessor {
    std::string model;
    std::vector<RankedMachine> machines;  // the fastest first
    int counted = 0;                      // the machines that are no outlier
    // Of the counted machines' scores.
    double medianUs = 0.0;
    double p10Us = 0.0;
    double p90Us = 0.0;
};

// The fastest median first; models by name where their medians tie.
std::vector<RankedProcessor> RankProcessors(std::vector<store::MachineScore> scores);

// The value below which `fraction` of the values lie, interpolated between
// the two nearest; `values` sorted, not empty.
double Percentile(const std::vector<double>& values, double fraction);

}  // namespace server
