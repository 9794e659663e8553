/*
 * Boils measurements down to summaries, then ranks machines and picks out unusual results from
 * those summaries alone. Summarize works out what the rankings need, so Machines and FindOutliers
 * don't touch a Measurement. Both look at whether disturbedBy is empty: a disturbed result still
 * shows under its own machine, but stays out of the figures that machines are compared by. Scores
 * stay in microseconds until WholeMs rounds them, so medians of medians are taken on unrounded
 * values.
 */
#include "measure/fleet.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "measure/statistics.h"

namespace measure {
namespace {

// The codes of the warnings that make a score say more about the moment
// than about the machine.
bool Disturbs(const std::string& code) {
    return code == "virtual_machine" || code == "busy" || code == "throttled" || code == "spread";
}

// An empty list is what marks a result as undisturbed, both in Machines and in FindOutliers.
std::vector<std::string> DisturbingCodes(const Measurement& m) {
    std::vector<std::string> codes;
    for (const Warning& warning : m.warnings) {
        if (Disturbs(warning.code)) {
            codes.push_back(warning.code);
        }
    }
    return codes;
}

// Firmware pads some names with blanks; results saved before they were left
// out must fall in the same model.
std::string ProcessorOf(const Measurement& m) {
    std::string processor = m.system.processor.value_or("unknown processor");
    // For an all-blank name find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // string is erased.
    processor.erase(processor.find_last_not_of(' ') + 1);
    return processor;
}

std::string NameOf(const Measurement& m) {
    if (m.host && m.host->name) {
        return *m.host->name;
    }
    return m.host && m.host->machineId ? m.host->machineId->substr(0, 16) : "not named";
}

// Adds one entry per series that went wrong, however many of its runs did.
std::vector<std::optional<int>> WrongRunCpus(const Measurement& m) {
    std::vector<std::optional<int>> cpus;
    std::visit(
        [&](const auto& result) {
            using Result = std::decay_t<decltype(result)>;
            if constexpr (std::is_same_v<Result, SeriesResult>) {
                if (!result.series.Verified()) {
                    cpus.push_back(result.pinnedCpu);
                }
            } else if constexpr (std::is_same_v<Result, AllCoresResult>) {
                // The single series is checked here; the separate test for cpus below then adds
                // the CPUs of the same result, so one result can contribute from both.
                if (!result.single.Verified()) {
                    cpus.push_back(result.singleCpu);
                }
            }
            if constexpr (requires { result.cpus; }) {
                for (const auto& cpu : result.cpus) {
                    // Elements that hold a series are asked through Verified; the others carry
                    // their list of wrong runs directly.
                    if constexpr (requires { cpu.series; }) {
                        if (!cpu.series.Verified()) {
                            cpus.push_back(cpu.place.cpu);
                        }
                    } else if (!cpu.wrongRuns.empty()) {
                        cpus.push_back(cpu.cpu);
                    }
                }
            }
        },
        m.result);
    return cpus;
}

std::vector<CpuMean> PerCoreMeans(const Measurement& m) {
    std::vector<CpuMean> means;
    if (const auto* perCore = std::get_if<PerCoreResult>(&m.result)) {
        for (const CpuSeries& cpu : perCore->cpus) {
            means.push_back(
                {cpu.place.cpu, cpu.place.kind, static_cast<double>(cpu.series.meanUs)});
        }
    }
    return means;
}

// Whole milliseconds, halves to even, as the window shows a score.
std::int32_t WholeMs(double us) {
    // nearbyint follows the current rounding mode, by default to even: 1270500 µs gives 1270 and
    // 1271500 µs gives 1272.
    return static_cast<std::int32_t>(std::nearbyint(us / 1000.0));
}

// Needs at least one score, as the minimum is dereferenced. The disturbed count stays 0 here;
// Machines fills it in.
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

ResultSummary Summarize(std::int64_t id, const Measurement& measurement) {
    return {.id = id,
            .machineKey = measurement.host ? MachineKey(*measurement.host) : "",
            .machineName = NameOf(measurement),
            .processor = ProcessorOf(measurement),
            .mode = std::string(measurement.Mode().name),
            .takenAt = measurement.measuredAt,
            .headlineUs = measurement.Headline().us,
            .verified = measurement.Verified(),
            .disturbedBy = DisturbingCodes(measurement),
            .wrongRunCpus = WrongRunCpus(measurement),
            .perCoreMeans = PerCoreMeans(measurement)};
}

std::vector<ProcessorModel> Machines(const std::vector<ResultSummary>& results,
                                     const std::string& thisMachine) {
    // The undisturbed scores are a subset of all, so the difference in size is the number of
    // disturbed ones.
    struct Scores {
        std::vector<double> all, undisturbed;
    };
    // processor -> machine -> mode -> scores in µs
    std::map<std::string, std::map<std::string, std::map<std::string, Scores>>> scores;
    std::map<std::pair<std::string, std::string>, FleetMachine> machines;
    for (const ResultSummary& result : results) {
        const std::string& key = result.machineKey;
        // Results of one machine share this entry, so the name kept is that of the last one in the
        // list.
        FleetMachine& machine = machines[{result.processor, key}];
        machine.key = key;
        machine.name = result.machineName;
        // Without the check for an empty key, results that identify no machine would match an
        // empty thisMachine.
        machine.thisMachine = !key.empty() && key == thisMachine;
        // Made even when the result has no usable score, so that the machine is still listed, with
        // no modes.
        auto& byMode = scores[result.processor][key];
        if (result.headlineUs && result.verified) {
            // The mode's entry is created only together with a first score, which gives ScoresOf
            // the non-empty list it needs.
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
            // The loop above fills both maps for the same pairs of processor and key, so at()
            // finds the machine.
            FleetMachine machine = machines.at({processor, key});
            for (const auto& [mode, values] : byMode) {
                machine.modes[mode] = ScoresOf(values.all);
                machine.modes[mode].disturbed =
                    static_cast<int>(values.all.size() - values.undisturbed.size());
                if (!values.undisturbed.empty()) {
                    // One median per machine, so that a machine with many results weighs no more
                    // than the others. With five scores of 500 ms on one machine and single ones
                    // of 700 and 800 ms on two more, the model gets 700, where pooling all seven
                    // would give 500.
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

// Points into the caller's results, so it is good only while FindOutliers runs; what goes into
// Outliers is copied.
struct GroupedMean {
    const ResultSummary* result;
    const CpuMean* cpu;
};

}  // namespace

Outliers FindOutliers(const std::vector<ResultSummary>& results) {
    Outliers outliers;
    std::map<std::string, const ResultSummary*> newestPerCore;  // by machine
    for (const ResultSummary& result : results) {
        // Comes before the test for disturbance, so that wrong runs are reported from disturbed
        // results too.
        for (const std::optional<int>& cpu : result.wrongRunCpus) {
            outliers.wrongRuns.push_back(
                {result.machineName, result.id, result.takenAt, result.mode, cpu});
        }
        if (!result.disturbedBy.empty()) {
            outliers.disturbed.push_back({result.machineName, result.id, result.disturbedBy});
            continue;
        }
        if (!result.perCoreMeans.empty() && result.verified) {
            // A reference to the map's own pointer, null on first sight, so the assignment below
            // updates the map. The name is part of the key to keep apart machines whose machineKey
            // is empty.
            const ResultSummary*& newest =
                newestPerCore[result.machineKey + '\n' + result.machineName];
            // The highest id counts as newest, whatever the order of the list.
            if (newest == nullptr || newest->id < result.id) {
                newest = &result;
            }
        }
    }
    // processor and kind -> every machine's CPUs of them
    std::map<std::pair<std::string, std::string>, std::vector<GroupedMean>> groups;
    for (const auto& [key, result] : newestPerCore) {
        for (const CpuMean& cpu : result->perCoreMeans) {
            groups[{result->processor, cpu.kind}].push_back({result, &cpu});
        }
    }
    for (const auto& [group, cpus] : groups) {
        std::vector<double> means;
        for (const GroupedMean& cpu : cpus) {
            means.push_back(cpu.cpu->meanUs);
        }
        const double median = Median(means);
        const double spread = ScaledMad(means);
        for (const GroupedMean& cpu : cpus) {
            const double mean = cpu.cpu->meanUs;
            // Both limits must be passed. With a median of 1000 and a spread of 2, a mean of 1010
            // is beyond 1006 but under the 3 % floor; with a spread of 20, 1040 clears the floor
            // but not 1060. The floor matters most when the spread is near 0. A CPU alone in its
            // group equals its median and is not reported.
            if (mean > median + 3.0 * spread && mean >= 1.03 * median) {
                outliers.slowCpus.push_back({cpu.result->machineName, group.first, cpu.cpu->cpu,
                                             group.second, mean, median, cpu.result->id});
            }
        }
    }
    return outliers;
}

}  // namespace measure
