/*
 * Sorts machine scores into processor models, judges each model's outliers and orders the models.
 * RankProcessors groups by kind and model and hands each group to Ranked, which sorts it and takes
 * the figures from the machines left in. The groups are then sorted by median.
 */
#include "server/ranking.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>

#include "measure/statistics.h"

namespace server {
namespace {

RankedProcessor Ranked(std::string model, bool virtualMachines,
                       std::vector<store::MachineScore> scores) {
    std::sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) {
        return std::tie(a.scoreUs, a.machine) < std::tie(b.scoreUs, b.machine);
    });
    std::vector<double> all;
    for (const auto& score : scores) {
        all.push_back(score.scoreUs);
    }
    const double median = measure::Median(all);
    const double spread = measure::ScaledMad(all);
    RankedProcessor ranked{.model = std::move(model), .virtualMachines = virtualMachines};
    std::vector<double> counted;
    // With a median of 100 and a spread of 0.5, a score of 102 passes 101.5 but not 103, so it
    // still counts.
    for (auto& score : scores) {
        const bool outlier =
            score.scoreUs > median + 3.0 * spread && score.scoreUs >= 1.03 * median;
        if (!outlier) {
            counted.push_back(score.scoreUs);
        }
        ranked.machines.push_back({std::move(score), outlier});
    }
    ranked.counted = static_cast<int>(counted.size());
    // Not empty, since the fastest machine cannot exceed the median, and still sorted, as
    // Percentile needs.
    ranked.medianUs = measure::Median(counted);
    if (ranked.counted >= MachinesForPercentiles) {
        ranked.p10Us = Percentile(counted, 0.1);
        ranked.p90Us = Percentile(counted, 0.9);
    }
    return ranked;
}

}  // namespace

// Of five values at 0.9, `at` is 3.6: the fourth value plus 0.6 of the step to the fifth.
double Percentile(const std::vector<double>& values, double fraction) {
    const double at = fraction * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(at));
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (at - static_cast<double>(below)) * (values[above] - values[below]);
}

std::vector<RankedProcessor> RankProcessors(std::vector<store::MachineScore> scores) {
    std::map<std::pair<bool, std::string>, std::vector<store::MachineScore>> byModel;
    for (auto& score : scores) {
        byModel[{score.virtualMachine, score.processor}].push_back(std::move(score));
    }
    std::vector<RankedProcessor> ranking;
    for (auto& [model, machines] : byModel) {
        ranking.push_back(Ranked(model.second, model.first, std::move(machines)));
    }
    // Stable, so that equal medians keep the map's order by name.
    std::stable_sort(ranking.begin(), ranking.end(), [](const auto& a, const auto& b) {
        return std::tie(a.virtualMachines, a.medianUs) < std::tie(b.virtualMachines, b.medianUs);
    });
    return ranking;
}

}  // namespace server
