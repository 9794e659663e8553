// How far this host's results move from one measurement to the next, as its
// earlier results show it: the means of each CPU at other moments.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "measure/variation.h"
#include "record/saved_result.h"

namespace analysis {

// Whose earlier results speak for a measurement: this machine (its machine
// key), one mode, one build of the engine.
struct LikeResults {
    std::string machineKey;
    std::string mode;
    std::string engineDigest;
};

// At most this many of the newest results that fit: a host's speed drifts
// (a new kernel, a new microcode) and its latest state is what counts.
inline constexpr int HistoryResults = 50;

// The variation of the newest fitting results, verified and undisturbed,
// each CPU's means apart, leaving out the CPUs whose verdict is disturbed or
// faulty; nothing where too few fit (see measure::VariationOf).
std::optional<measure::HostVariation> VariationFromHistory(
    const std::vector<record::SavedResult>& earlier, const LikeResults& like);

}  // namespace analysis
