// Two saved results compared: which is faster, by how much, CPU by CPU, and
// what differs in the systems they were taken on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measure/statistics.h"
#include "measure/warnings.h"
#include "record/saved_result.h"

namespace analysis {

using measure::Difference;
using measure::Interval;
using record::SavedResult;

struct CpuDifference {
    int cpu = 0;
    double firstUs = 0.0;
    double secondUs = 0.0;
    double differencePercent = 0.0;    // negative: the second is faster
    std::optional<Difference> tested;  // nothing where either kept no runs
};

// Two all-core results' multi-core ratios, and the 95 % interval of their
// difference (from the runs' intervals, by propagating relative errors).
struct RatioDifference {
    double first = 0.0;
    double second = 0.0;
    double difference = 0.0;  // second - first
    Interval interval95;
    bool significant = false;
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
    // Whether the difference is real: Welch's t-test on the runs behind the
    // scores; nothing where either kept no runs (a stress test).
    std::optional<Difference> tested;
    std::optional<Difference> singleCore;  // two all-core results' single-core series
    std::optional<RatioDifference> multiCoreRatio;
    std::vector<CpuDifference> cpus;  // the CPUs that both timed
    std::vector<SystemDifference> systemDifferences;
    std::vector<measure::Warning> warnings;  // different modes or engines
};

Comparison Compare(const SavedResult& first, const SavedResult& second);

}  // namespace analysis
