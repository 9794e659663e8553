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

// Where a result was measured in several rounds, a CPU's mean is the mean of
// its rounds' means and its noise their spread (rounds differ from each
// other by more than their runs suggest); with one round, its runs'.
// Differences are tested on the log of the ratio of the means, so that an
// interval of a time never reaches below -100 %, with Welch-Satterthwaite
// degrees of freedom.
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
    std::optional<std::int64_t> faster;  // the faster one's id; nothing when equal
    // Whether the difference is real; nothing where either kept no runs (a
    // stress test). Where each CPU has a mean of its own, the score is the
    // mean of the CPUs' means and the test weighs each CPU's noise, never
    // the gap between CPUs.
    std::optional<Difference> tested;
    std::optional<Difference> singleCore;  // two all-core results' single-core series
    std::optional<RatioDifference> multiCoreRatio;
    std::vector<CpuDifference> cpus;  // the CPUs that both timed
    std::vector<SystemDifference> systemDifferences;
    std::vector<measure::Warning> warnings;  // different modes or engines, a disturbed result
};

// How many rounds a result measured its series in: 1 unless `--series N`.
std::size_t RoundsOf(const measure::ModeResult& result);

// A result as a person tells it from others, in the reader's words: "result
// 3 (stock, node-a)", or "Result 3 (stock, node-a)" to begin a sentence.
enum class Placed { InSentence, AtStart };
std::string NameOf(const SavedResult& result, Placed placed = Placed::InSentence);

Comparison Compare(const SavedResult& first, const SavedResult& second);

}  // namespace analysis
