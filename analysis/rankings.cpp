/*
 * Groups result summaries by processor model, with virtual machines apart from physical ones, then
 * by machine and mode, and turns each group into a ranked table. A first pass over the results
 * gathers raw scores in one map and machine identities in another, both under the same model and
 * key. A second pass condenses the scores into medians, chooses the mode to rank by, sorts the
 * machines and numbers their places. Those last three steps depend on each other in that order.
 * Results that are unverified or lack a headline score add no score, but their machine is still
 * listed.
 */
#include "analysis/rankings.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "analysis/margins.h"
#include "measure/statistics.h"

namespace analysis {
namespace {

struct Scores {
    int results = 0;
    std::vector<double> undisturbed, disturbed, variations;
    std::string lastMeasured;
};

ModeScores ScoresOf(const Scores& scores) {
    ModeScores of{.results = scores.results,
                  .disturbed = static_cast<int>(scores.disturbed.size()),
                  .lastMeasured = scores.lastMeasured};
    if (!scores.disturbed.empty()) {
        of.disturbedMedianUs = measure::Median(scores.disturbed);
    }
    // Without an undisturbed result, best and median stay empty and variation stays 0.0, so
    // ScoreIn later finds no score here.
    if (!scores.undisturbed.empty()) {
        of.bestUs = *std::ranges::min_element(scores.undisturbed);
        of.medianUs = measure::Median(scores.undisturbed);
        of.variation = VariationOfMedian(scores.variations);
    }
    return of;
}

// The mode most of the machines were measured in; of equals, the first by name.
std::string LeadingMode(const std::vector<RankedMachine>& machines) {
    std::map<std::string, int> counts;
    for (const RankedMachine& machine : machines) {
        for (const auto& [mode, scores] : machine.modes) {
            ++counts[mode];
        }
    }
    // The map iterates by name and max_element keeps the first of equal counts. Modes with only
    // disturbed results count too, so the chosen mode may leave some machines without a place.
    const auto most = std::ranges::max_element(
        counts, [](const auto& a, const auto& b) { return a.second < b.second; });
    return most == counts.end() ? "" : most->first;
}

std::optional<Judged> ScoreIn(const RankedMachine& machine, const std::string& mode) {
    const auto found = machine.modes.find(mode);
    if (found == machine.modes.end() || !found->second.medianUs) {
        return std::nullopt;
    }
    return Judged{*found->second.medianUs, found->second.variation};
}

void SortByScore(std::vector<RankedMachine>& machines, const std::string& mode) {
    const auto score = [&mode](const RankedMachine& machine) {
        const auto judged = ScoreIn(machine, mode);
        // False sorts before true, so machines with a score come first. Name and key settle equal
        // scores, since this sort does not keep the input order of equals.
        return std::tuple(!judged, judged ? judged->us : 0.0, machine.name.value_or(""),
                          machine.key);
    };
    std::ranges::sort(machines, {}, score);
}

// Sorted: each machine that the one before it cannot be told apart from
// shares that one's place, so that every place stands apart from the next.
void Place(std::vector<RankedMachine>& machines, const std::string& mode) {
    int place = 0;
    std::optional<Judged> before;
    for (std::size_t i = 0; i < machines.size(); ++i) {
        const auto score = ScoreIn(machines[i], mode);
        if (!score) {
            // Sorting put the machines without a score last, so none after this one has a place to
            // get.
            return;
        }
        // Compared with its direct neighbour, not with the first of the group: if A and B cannot
        // be told apart, nor B and C, all three share place 1 even where A and C differ. The next
        // machine that stands apart gets place 2, not 4.
        const bool shares = before && CannotBeToldApart(*before, *score);
        place += shares ? 0 : 1;
        machines[i].place = place;
        if (shares) {
            machines[i].sharesPlace = machines[i - 1].sharesPlace = true;
        }
        before = score;
    }
}

}  // namespace

const std::vector<ReferenceScore>& ReferenceScores() {
    static const std::vector<ReferenceScore> scores{
        {"P4 1700 128Kb/256Mb", 1270},
        {"P4 1700@2000 128Kb 256Mb", 1065},
        {"AthlonXP 200x11", 594},
        {"Barton 200x11.5=2300", 581},
        {"P4 1.8@2.66", 540},
        {"Athlon 1700@2400+ (200*11.5=1910)", 847},
        {"AthlonXP2700+(225x9.5)", 574},
        {"P4 2400 Northwood", 575},
    };
    return scores;
}

std::vector<ProcessorModel> RankByProcessor(const std::vector<record::ResultSummary>& results,
                                            const std::string& thisMachine) {
    // Processor, virtual or not -> machine -> mode -> scores in µs.
    using Model = std::pair<std::string, bool>;
    std::map<Model, std::map<std::string, std::map<std::string, Scores>>> scores;
    std::map<std::pair<Model, std::string>, RankedMachine> machines;
    for (const record::ResultSummary& result : results) {
        const Model model{result.processor, result.OnVirtualMachine()};
        const std::string& key = result.machineKey;
        RankedMachine& machine = machines[{model, key}];
        machine.key = key;
        machine.name = result.machineName;
        // An empty key identifies no machine, so it must not match an empty thisMachine.
        machine.thisMachine = !key.empty() && key == thisMachine;
        // Creates the entry even when no score follows, which keeps the machine in the second
        // pass.
        auto& byMode = scores[model][key];
        if (result.headlineUs && result.verified) {
            Scores& modeScores = byMode[result.mode];
            ++modeScores.results;
            modeScores.lastMeasured = std::max(modeScores.lastMeasured, result.takenAt);
            if (!result.Disturbed()) {
                modeScores.undisturbed.push_back(*result.headlineUs);
                modeScores.variations.push_back(result.variation);
            } else {
                modeScores.disturbed.push_back(*result.headlineUs);
            }
        }
    }
    std::vector<ProcessorModel> models;
    for (const auto& [model, byMachine] : scores) {
        ProcessorModel ranked{.processor = model.first, .virtualMachines = model.second};
        std::map<std::string, std::vector<double>> medians;
        for (const auto& [key, byMode] : byMachine) {
            RankedMachine machine = machines.at({model, key});
            for (const auto& [mode, values] : byMode) {
                machine.modes[mode] = ScoresOf(values);
                ranked.notJudged += machine.modes[mode].disturbed;
                if (!values.undisturbed.empty()) {
                    // One median per machine, so many uploads from one machine do not outweigh the
                    // others: five results of 100 beside single ones of 200 and 300 give 200,
                    // where pooling all seven would give 100.
                    medians[mode].push_back(measure::Median(values.undisturbed));
                }
            }
            ranked.machines.push_back(std::move(machine));
        }
        for (const auto& [mode, values] : medians) {
            ranked.medianUs[mode] = measure::Median(values);
        }
        ranked.rankedMode = LeadingMode(ranked.machines);
        SortByScore(ranked.machines, ranked.rankedMode);
        Place(ranked.machines, ranked.rankedMode);
        models.push_back(std::move(ranked));
    }
    return models;
}

}  // namespace analysis
