#include "measure/fleet.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace measure {
namespace {

// The codes of the warnings that make a score say more about the moment
// than about the machine.
bool Disturbs(const std::string& code) {
    return code == "virtual_machine" || code == "busy" || code == "throttled" || code == "spread";
}

std::vector<std::string> DisturbingCodes(const Measurement& m) {
    std::vector<std::string> codes;
    for (const Warning& warning : m.warnings) {
        if (Disturbs(warning.code)) {
            codes.push_back(warning.code);
        }
    }
    return codes;
}

std::string KeyOf(const Measurement& m) {
    return m.host ? MachineKey(*m.host) : "";
}

// Firmware pads some names with blanks; results saved before they were left
// out must fall in the same model.
std::string ProcessorOf(const Measurement& m) {
    std::string processor = m.system.processor.value_or("unknown processor");
    processor.erase(processor.find_last_not_of(' ') + 1);
    return processor;
}

std::string NameOf(const Measurement& m) {
    if (m.host && m.host->name) {
        return *m.host->name;
    }
    return m.host && m.host->machineId ? m.host->machineId->substr(0, 16) : "not named";
}

double Median(std::vector<double> values) {
    std::ranges::sort(values);
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// Whole milliseconds, halves to even, as the window shows a score.
std::int32_t WholeMs(double us) {
    return static_cast<std::int32_t>(std::nearbyint(us / 1000.0));
}

ModeScores ScoresOf(const std::vector<double>& scoresUs) {
    return {.bestMs = WholeMs(*std::ranges::min_element(scoresUs)),
            .medianMs = WholeMs(Median(scoresUs)),
            .results = static_cast<int>(scoresUs.size())};
}

}  // namespace

std::string MachineKey(const sys::Host& host) {
    return host.machineId ? *host.machineId : host.name.value_or("");
}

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

std::vector<ProcessorModel> Machines(const std::vector<SavedResult>& results,
                                     const std::string& thisMachine) {
    struct Scores {
        std::vector<double> all, undisturbed;
    };
    // processor -> machine -> mode -> scores in µs
    std::map<std::string, std::map<std::string, std::map<std::string, Scores>>> scores;
    std::map<std::pair<std::string, std::string>, FleetMachine> machines;
    for (const SavedResult& saved : results) {
        const Measurement& m = saved.measurement;
        const std::string processor = ProcessorOf(m);
        const std::string key = KeyOf(m);
        FleetMachine& machine = machines[{processor, key}];
        machine.key = key;
        machine.name = NameOf(m);
        machine.thisMachine = !key.empty() && key == thisMachine;
        auto& byMode = scores[processor][key];
        if (const auto us = m.Headline().us; us && m.Verified()) {
            Scores& modeScores = byMode[std::string(m.Mode().name)];
            modeScores.all.push_back(*us);
            if (DisturbingCodes(m).empty()) {
                modeScores.undisturbed.push_back(*us);
            }
        }
    }
    std::vector<ProcessorModel> models;
    for (const auto& [processor, byMachine] : scores) {
        ProcessorModel model{.processor = processor};
        std::map<std::string, std::vector<double>> medians;
        for (const auto& [key, byMode] : byMachine) {
            FleetMachine machine = machines.at({processor, key});
            for (const auto& [mode, values] : byMode) {
                machine.modes[mode] = ScoresOf(values.all);
                machine.modes[mode].disturbed =
                    static_cast<int>(values.all.size() - values.undisturbed.size());
                if (!values.undisturbed.empty()) {
                    medians[mode].push_back(Median(values.undisturbed));
                }
            }
            model.machines.push_back(std::move(machine));
        }
        for (const auto& [mode, values] : medians) {
            model.medianMs[mode] = WholeMs(Median(values));
        }
        models.push_back(std::move(model));
    }
    return models;
}

namespace {

struct CpuMean {
    const SavedResult* saved;
    const CpuSeries* cpu;
};

void AddWrongRuns(const SavedResult& saved, Outliers& outliers) {
    const Measurement& m = saved.measurement;
    const auto seen = [&](std::optional<int> cpu) {
        outliers.wrongRuns.push_back(
            {NameOf(m), saved.id, m.measuredAt, std::string(m.Mode().name), cpu});
    };
    std::visit(
        [&](const auto& result) {
            using Result = std::decay_t<decltype(result)>;
            if constexpr (std::is_same_v<Result, SeriesResult>) {
                if (!result.series.Verified()) {
                    seen(result.pinnedCpu);
                }
            } else if constexpr (std::is_same_v<Result, AllCoresResult>) {
                if (!result.single.Verified()) {
                    seen(result.singleCpu);
                }
            }
            if constexpr (requires { result.cpus; }) {
                for (const auto& cpu : result.cpus) {
                    if constexpr (requires { cpu.series; }) {
                        if (!cpu.series.Verified()) {
                            seen(cpu.place.cpu);
                        }
                    } else if (!cpu.wrongRuns.empty()) {
                        seen(cpu.cpu);
                    }
                }
            }
        },
        m.result);
}

}  // namespace

Outliers FindOutliers(const std::vector<SavedResult>& results) {
    Outliers outliers;
    std::map<std::string, const SavedResult*> newestPerCore;  // by machine
    for (const SavedResult& saved : results) {
        const Measurement& m = saved.measurement;
        AddWrongRuns(saved, outliers);
        if (const auto codes = DisturbingCodes(m); !codes.empty()) {
            outliers.disturbed.push_back({NameOf(m), saved.id, codes});
            continue;
        }
        if (std::holds_alternative<PerCoreResult>(m.result) && m.Verified()) {
            const SavedResult*& newest = newestPerCore[KeyOf(m) + '\n' + NameOf(m)];
            if (newest == nullptr || newest->id < saved.id) {
                newest = &saved;
            }
        }
    }
    // processor and kind -> every machine's CPUs of them
    std::map<std::pair<std::string, std::string>, std::vector<CpuMean>> groups;
    for (const auto& [key, saved] : newestPerCore) {
        const auto& perCore = std::get<PerCoreResult>(saved->measurement.result);
        const std::string processor = ProcessorOf(saved->measurement);
        for (const CpuSeries& cpu : perCore.cpus) {
            groups[{processor, cpu.place.kind}].push_back({saved, &cpu});
        }
    }
    for (const auto& [group, cpus] : groups) {
        std::vector<double> means;
        for (const CpuMean& cpu : cpus) {
            means.push_back(static_cast<double>(cpu.cpu->series.meanUs));
        }
        const double median = Median(means);
        std::vector<double> deviations;
        for (const double mean : means) {
            deviations.push_back(std::abs(mean - median));
        }
        // Scaled to a standard deviation's size for normally spread times.
        const double spread = 1.4826 * Median(deviations);
        for (const CpuMean& cpu : cpus) {
            const auto mean = static_cast<double>(cpu.cpu->series.meanUs);
            if (mean > median + 3.0 * spread && mean >= 1.03 * median) {
                outliers.slowCpus.push_back({NameOf(cpu.saved->measurement), group.first,
                                             cpu.cpu->place.cpu, group.second, mean, median,
                                             cpu.saved->id});
            }
        }
    }
    return outliers;
}

}  // namespace measure
