// Results kept in the history, and two of them compared: which is faster,
// by how much, CPU by CPU, and what differs in the systems they were taken on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measure/measurement.h"

namespace measure {

struct SavedResult {
    std::int64_t id = 0;
    std::optional<std::string> label;
    Measurement measurement;
};

struct CpuDifference {
    int cpu = 0;
    double firstUs = 0.0;
    double secondUs = 0.0;
    double differencePercent = 0.0;  // negative: the second is faster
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
    std::optional<std::int64_t> faster;  // the faster one's id; nothing when equal
    std::vector<CpuDifference> cpus;     // the CPUs that both timed
    std::vector<SystemDifference> systemDifferences;
    std::vector<Warning> warnings;  // different modes or engines
};

Comparison Compare(const SavedResult& first, const SavedResult& second);

}  // namespace measure
