/*
 * Counts the slower machines of the same model, and places the score among the models' medians,
 * from which the nearby ones are picked.
 */
#include "analysis/standing.h"

#include <algorithm>

namespace analysis {
namespace {

bool IsItself(const MachineScore& machine, const OwnScore& own) {
    // Two absent ids would compare equal, so without the first check each anonymous machine would
    // pass for this one.
    return own.machine && machine.machine == own.machine;
}

}  // namespace

Standing StandingAmong(const OwnScore& own, const std::vector<ModelScores>& models,
                       const std::vector<MachineScore>& machines) {
    Standing standing{.own = own, .models = static_cast<int>(models.size())};
    for (const MachineScore& machine : machines) {
        if (machine.outlier || IsItself(machine, own)) {
            continue;
        }
        ++standing.otherMachines;
        standing.slowerMachines += machine.scoreUs > own.scoreUs ? 1 : 0;
    }
    const auto faster = std::ranges::count_if(
        models, [&own](const ModelScores& model) { return model.medianUs < own.scoreUs; });
    standing.scorePlace = static_cast<int>(faster) + 1;
    for (int i = 0; i < standing.models; ++i) {
        const ModelScores& model = models[static_cast<std::size_t>(i)];
        if (model.model == own.model) {
            standing.modelPlace = i + 1;
        }
        // Relies on the models being sorted fastest first. With 5 faster ones, places 3 to 8 are
        // kept: three on either side.
        if (i >= faster - NearbyModels && i < faster + NearbyModels) {
            standing.nearby.push_back({.place = i + 1, .scores = model});
        }
    }
    return standing;
}

std::optional<int> PercentSlower(const Standing& standing) {
    if (standing.otherMachines == 0) {
        return std::nullopt;
    }
    // Multiplying first keeps the integer division from giving 0: 2 of 3 is 200 / 3 = 66.
    return standing.slowerMachines * 100 / standing.otherMachines;
}

}  // namespace analysis
