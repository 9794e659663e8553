#include "analysis/rankings.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "measure/statistics.h"

namespace analysis {
namespace {

// Whole milliseconds, halves to even, as the window shows a score.
std::int32_t WholeMs(double us) {
    return static_cast<std::int32_t>(std::nearbyint(us / 1000.0));
}

ModeScores ScoresOf(const std::vector<double>& scoresUs) {
    return {.bestMs = WholeMs(*std::ranges::min_element(scoresUs)),
            .medianMs = WholeMs(measure::Median(scoresUs)),
            .results = static_cast<int>(scoresUs.size())};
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
    struct Scores {
        std::vector<double> all, undisturbed;
    };
    // processor -> machine -> mode -> scores in µs
    std::map<std::string, std::map<std::string, std::map<std::string, Scores>>> scores;
    std::map<std::pair<std::string, std::string>, RankedMachine> machines;
    for (const record::ResultSummary& result : results) {
        const std::string& key = result.machineKey;
        RankedMachine& machine = machines[{result.processor, key}];
        machine.key = key;
        machine.name = result.machineName;
        machine.thisMachine = !key.empty() && key == thisMachine;
        auto& byMode = scores[result.processor][key];
        if (result.headlineUs && result.verified) {
            Scores& modeScores = byMode[result.mode];
            modeScores.all.push_back(*result.headlineUs);
            if (result.disturbedBy.empty()) {
                modeScores.undisturbed.push_back(*result.headlineUs);
            }
        }
    }
    std::vector<ProcessorModel> models;
    for (const auto& [processor, byMachine] : scores) {
        ProcessorModel model{.processor = processor};
        std::map<std::string, std::vector<double>> medians;
        for (const auto& [key, byMode] : byMachine) {
            RankedMachine machine = machines.at({processor, key});
            for (const auto& [mode, values] : byMode) {
                machine.modes[mode] = ScoresOf(values.all);
                machine.modes[mode].disturbed =
                    static_cast<int>(values.all.size() - values.undisturbed.size());
                if (!values.undisturbed.empty()) {
                    medians[mode].push_back(measure::Median(values.undisturbed));
                }
            }
            model.machines.push_back(std::move(machine));
        }
        for (const auto& [mode, values] : medians) {
            model.medianMs[mode] = WholeMs(measure::Median(values));
        }
        models.push_back(std::move(model));
    }
    return models;
}

}  // namespace analysis
