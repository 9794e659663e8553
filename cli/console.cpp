#include "cli/console.h"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <ostream>

#include "cli/conditions.h"
#include "cli/duration.h"
#include "cli/history.h"
#include "cli/history_report.h"
#include "cli/measure.h"
#include "cli/report.h"
#include "cli/stress.h"
#include "cli/warnings.h"

namespace cli {
namespace {

using json = nlohmann::ordered_json;

constexpr int UnpinnedCpu = -1;

// A mode's result before the system report and the warnings join it.
struct Outcome {
    json result;
    int exitCode = Success;
    Conditions conditions;
    std::vector<int> usedCpus;
    bool realtimeAsked = true;
};

std::vector<int> CpuNumbers(const std::vector<sys::LogicalCpu>& cpus) {
    std::vector<int> numbers;
    for (const auto& cpu : cpus) {
        numbers.push_back(cpu.cpu);
    }
    return numbers;
}

bench::SeriesSetup SetupOn(const Environment& environment, int cpu) {
    return {.readClockNs = environment.readClockNs,
            .workload = [&environment, cpu](bench::TBenchMatrix& matrix) {
                environment.workload(matrix, cpu);
            }};
}

json Header(const sys::SystemReport& system, const char* mode, bool realtime) {
    return {{"mode", mode},
            {"cpu", system.processor ? json(*system.processor) : json(nullptr)},
            {"realtime", realtime}};
}

std::optional<double> SpreadOf(const VerifiedSeries& series) {
    const auto [fastest, slowest] = std::ranges::minmax(series.times.runTimesUs);
    return Spread(fastest, slowest);
}

void NameWrongRuns(const VerifiedSeries& series, int cpu, std::ostream& err) {
    const std::string where = cpu == UnpinnedCpu ? "" : fmt::format("CPU {}, ", cpu);
    for (const int run : series.wrongRuns) {
        fmt::print(err,
                   "pellucor-cli: {}run {} computed a wrong result: this processor does not "
                   "compute reliably\n",
                   where, run);
    }
}

double SpreadPercent(std::int64_t fastestUs, std::int64_t slowestUs) {
    return std::round(1000.0 * Spread(fastestUs, slowestUs).value_or(0.0)) / 10.0;
}

std::string ProgressLine(const StressProgress& progress) {
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    std::string line = fmt::format("{} elapsed, {} left: {} runs verified, {} errors",
                                   FormatClock(duration_cast<seconds>(progress.elapsed)),
                                   FormatClock(duration_cast<seconds>(progress.remaining)),
                                   progress.runsVerified, progress.wrongRuns);
    if (progress.currentCpu) {
        line += fmt::format(", on CPU {}", *progress.currentCpu);
    }
    return line;
}

class Runner {
public:
    Runner(const Options& options, const Environment& environment, const sys::SystemReport& system,
           std::ostream& err)
        : options_(options), environment_(environment), system_(system), err_(err) {}

    std::optional<Outcome> Series(bool realtime) {
        const int cpu = options_.cpu.value_or(UnpinnedCpu);
        if (options_.cpu && !Pin(cpu)) {
            return std::nullopt;
        }
        Outcome outcome;
        outcome.usedCpus = options_.cpu ? std::vector<int>{cpu} : CpuNumbers(environment_.cpus);
        const auto [series, conditions] = MeasureSeries(cpu, outcome.usedCpus);
        outcome.conditions = conditions;
        outcome.result = Header(system_, "series", realtime);
        outcome.result["pinned_cpu"] = options_.cpu ? json(cpu) : json(nullptr);
        outcome.result.update(SeriesJson(series));
        outcome.exitCode = series.Verified() ? Success : WrongResult;
        return outcome;
    }

    std::optional<Outcome> PerCore(bool realtime) {
        Outcome outcome;
        outcome.usedCpus = CpuNumbers(environment_.cpus);
        json entries = json::array();
        bool verified = true;
        for (const auto& cpu : environment_.cpus) {
            if (!Pin(cpu.cpu)) {
                return std::nullopt;
            }
            const auto [series, conditions] = MeasureSeries(cpu.cpu, {cpu.cpu});
            outcome.conditions.Include(conditions);
            verified = verified && series.Verified();
            entries.push_back(CpuSeriesJson(cpu, series));
        }
        outcome.result = Header(system_, "per-core", realtime);
        const auto byMean = [](const json& a, const json& b) {
            return a["mean_us"] < b["mean_us"];
        };
        const auto [fastest, slowest] = std::minmax_element(entries.begin(), entries.end(), byMean);
        const auto summary = [](const json& entry) {
            return json{{"cpu", entry["cpu"]},
                        {"mean_ms", entry["mean_ms"]},
                        {"mean_us", entry["mean_us"]}};
        };
        outcome.result["fastest"] = summary(*fastest);
        outcome.result["slowest"] = summary(*slowest);
        outcome.result["spread_percent"] =
            SpreadPercent((*fastest)["mean_us"], (*slowest)["mean_us"]);
        outcome.result["cpus"] = std::move(entries);
        outcome.result["verified"] = verified;
        outcome.exitCode = verified ? Success : WrongResult;
        return outcome;
    }

    std::optional<Outcome> AllCores(bool realtime) {
        const sys::LogicalCpu& first = environment_.cpus.front();
        if (!Pin(first.cpu)) {
            return std::nullopt;
        }
        Outcome outcome;
        outcome.usedCpus = CpuNumbers(environment_.cpus);
        const auto [single, singleConditions] = MeasureSeries(first.cpu, {first.cpu});
        outcome.conditions = singleConditions;

        const ConditionsProbe probe(environment_.root, outcome.usedCpus);
        const auto concurrent = RunSeriesOnEachAtOnce(
            outcome.usedCpus, [this](int cpu) { return SetupOn(environment_, cpu); },
            environment_.pinCallingThread);
        json entries = json::array();
        std::vector<std::int64_t> allRunsMs, allRunsUs;
        std::map<int, std::int64_t> cpuTimes;
        double widestSpread = 0.0;
        bool verified = single.Verified();
        for (std::size_t i = 0; i < concurrent.size(); ++i) {
            const int cpu = outcome.usedCpus[i];
            if (!concurrent[i].pinned) {
                PinFailed(cpu);
                return std::nullopt;
            }
            const VerifiedSeries& series = concurrent[i].series;
            NameWrongRuns(series, cpu, err_);
            verified = verified && series.Verified();
            cpuTimes[cpu] = series.cpuTimeNs;
            widestSpread = std::max(widestSpread, SpreadOf(series).value_or(0.0));
            entries.push_back(CpuSeriesJson(environment_.cpus[i], series));
            allRunsMs.insert(allRunsMs.end(), series.times.runTimes.begin(),
                             series.times.runTimes.end());
            allRunsUs.insert(allRunsUs.end(), series.times.runTimesUs.begin(),
                             series.times.runTimesUs.end());
        }
        Conditions together = probe.AfterPinned(cpuTimes);
        together.spread = widestSpread;
        outcome.conditions.Include(together);

        const auto allCoreMeanUs = bench::RoundedMean(std::span<const std::int64_t>(allRunsUs));
        json& result = outcome.result = Header(system_, "all-cores", realtime);
        result["single"] = {{"cpu", first.cpu}};
        result["single"].update(SeriesJson(single));
        result["cpus"] = std::move(entries);
        result["all_core_mean_ms"] = bench::RoundedMean(std::span<const std::int64_t>(allRunsMs));
        result["all_core_mean_us"] = allCoreMeanUs;
        // N CPUs that scale perfectly do N single-core runs in one run's time.
        result["multi_core_ratio"] =
            allCoreMeanUs > 0 ? json(std::round(100.0 * static_cast<double>(concurrent.size()) *
                                                static_cast<double>(single.times.meanUs) /
                                                static_cast<double>(allCoreMeanUs)) /
                                     100.0)
                              : json(nullptr);
        result["verified"] = verified;
        outcome.exitCode = verified ? Success : WrongResult;
        return outcome;
    }

    Outcome Stress(std::ostream& out) {
        const bool onTerminal = environment_.progressOnTerminal && !options_.json;
        StressPlan plan{.cpus = CpuNumbers(environment_.cpus),
                        .duration = options_.stressDuration,
                        .stopOnError = options_.stopOnError};
        if (options_.cycle) {
            plan.cycle = *options_.cycle;
        }
        const StressHooks hooks{
            .workload = environment_.workload,
            .readClockNs = environment_.readClockNs,
            .pin = environment_.pinCallingThread,
            .pendingInterrupt = environment_.pendingInterrupt,
            .onWrongRun =
                [&](const WrongRun& wrong) {
                    if (onTerminal) {
                        out << "\r\x1b[K" << std::flush;
                    }
                    fmt::print(
                        err_,
                        "pellucor-cli: CPU {} computed a wrong result in its run {} at "
                        "{} into the test; it is not used again\n",
                        wrong.cpu, wrong.run,
                        FormatClock(std::chrono::duration_cast<std::chrono::seconds>(wrong.at)));
                },
            .onProgress =
                [&](const StressProgress& progress) {
                    if (onTerminal) {
                        out << "\r\x1b[K" << ProgressLine(progress) << std::flush;
                    }
                }};
        environment_.catchInterrupts();
        const ConditionsProbe probe(environment_.root, plan.cpus);
        const StressSummary summary = RunStress(plan, hooks);
        if (onTerminal) {
            out << "\r\x1b[K" << std::flush;
        }
        Outcome outcome = StressOutcome(summary);
        std::map<int, std::int64_t> cpuTimes;
        std::optional<double> widestSpread;
        for (const StressCpu& cpu : summary.cpus) {
            cpuTimes[cpu.cpu] = cpu.cpuTimeNs;
            if (cpu.fastestUs) {
                widestSpread = std::max(widestSpread.value_or(0.0),
                                        Spread(*cpu.fastestUs, *cpu.slowestUs).value_or(0.0));
            }
        }
        outcome.conditions = probe.AfterPinned(cpuTimes);
        outcome.conditions.spread = widestSpread;
        outcome.usedCpus = plan.cpus;
        outcome.realtimeAsked = false;
        return outcome;
    }

private:
    struct MeasuredSeries {
        VerifiedSeries series;
        Conditions conditions;
    };

    // One series on `cpu` (or wherever the scheduler puts it), its wrong
    // runs named, with what happened meanwhile on the `watched` CPUs.
    MeasuredSeries MeasureSeries(int cpu, const std::vector<int>& watched) const {
        const ConditionsProbe probe(environment_.root, watched);
        MeasuredSeries measured{RunVerifiedSeries(SetupOn(environment_, cpu)), {}};
        const std::int64_t cpuTime = measured.series.cpuTimeNs;
        measured.conditions =
            cpu == UnpinnedCpu ? probe.AfterUnpinned(cpuTime) : probe.AfterPinned({{cpu, cpuTime}});
        measured.conditions.spread = SpreadOf(measured.series);
        NameWrongRuns(measured.series, cpu, err_);
        return measured;
    }

    Outcome StressOutcome(const StressSummary& summary) const {
        json result = Header(system_, "stress", false);
        result["duration_s"] = static_cast<double>(summary.duration.count()) / 1000.0;
        result["planned_s"] = options_.stressDuration.count();
        result["interrupted"] = summary.interruptedBy != 0;
        result["cycle_s"] = options_.cycle ? json(options_.cycle->count()) : json(nullptr);
        result["stop_on_error"] = options_.stopOnError;
        json cpus = json::array();
        std::vector<int> failed;
        for (const StressCpu& cpu : summary.cpus) {
            cpus.push_back({{"cpu", cpu.cpu},
                            {"runs_verified", cpu.runsVerified},
                            {"mean_us", cpu.meanUs ? json(*cpu.meanUs) : json(nullptr)},
                            {"wrong_runs", cpu.wrongRuns},
                            {"failed", cpu.Failed()}});
            if (cpu.Failed()) {
                failed.push_back(cpu.cpu);
            }
            if (!cpu.pinned) {
                PinFailed(cpu.cpu);
            }
        }
        result["cpus"] = std::move(cpus);
        result["failed_cpus"] = failed.empty() ? "" : sys::FormatCpuList(failed);
        result["verified"] = failed.empty();
        const int exitCode = summary.interruptedBy != 0 ? 128 + summary.interruptedBy
                             : failed.empty()           ? Success
                                                        : WrongResult;
        return Outcome{.result = std::move(result), .exitCode = exitCode};
    }

    bool Pin(int cpu) const {
        if (environment_.pinCallingThread(cpu)) {
            return true;
        }
        PinFailed(cpu);
        return false;
    }

    void PinFailed(int cpu) const {
        fmt::print(err_, "pellucor-cli: cannot pin a thread to CPU {}: the system refused\n", cpu);
    }

    const Options& options_;
    const Environment& environment_;
    const sys::SystemReport& system_;
    std::ostream& err_;
};

std::optional<std::string> CpuOutsideAllowedSet(const Options& options,
                                                const Environment& environment) {
    const std::vector<int> allowed = CpuNumbers(environment.cpus);
    if (!options.cpu || std::ranges::find(allowed, *options.cpu) != allowed.end()) {
        return std::nullopt;
    }
    return fmt::format("pellucor-cli: --cpu {}: this process may not run on CPU {} (allowed: {})",
                       *options.cpu, *options.cpu, sys::FormatCpuList(allowed));
}

std::optional<Outcome> Measure(const Options& options, const Environment& environment,
                               const sys::SystemReport& system, std::ostream& out,
                               std::ostream& err) {
    Runner runner(options, environment, system, err);
    if (options.mode == Mode::Stress) {
        return runner.Stress(out);
    }
    environment.raisePriority();
    const bool realtime = environment.realtimeGranted();
    switch (options.mode) {
    case Mode::PerCore: return runner.PerCore(realtime);
    case Mode::AllCores: return runner.AllCores(realtime);
    default: return runner.Series(realtime);
    }
}

void Print(const Options& options, const json& result, const std::vector<Warning>& warnings,
           std::ostream& out, std::ostream& err) {
    if (options.json) {
        out << JsonLine(result) << '\n';
        return;
    }
    PrintText(result, out);
    if (!options.quiet) {
        for (const Warning& warning : warnings) {
            err << "pellucor-cli: warning: " << warning.text << '\n';
        }
    }
}

json WarningCodes(const std::vector<Warning>& warnings) {
    json codes = json::array();
    for (const Warning& warning : warnings) {
        codes.push_back(warning.code);
    }
    return codes;
}

std::vector<std::string> WarningTexts(const std::vector<Warning>& warnings) {
    std::vector<std::string> texts;
    for (const Warning& warning : warnings) {
        texts.push_back(warning.text);
    }
    return texts;
}

// The measurement is on the screen already: a failure to save loses
// nothing, it only says why.
int Save(const Options& options, const Environment& environment, const json& result,
         const std::vector<Warning>& warnings, std::ostream& out, std::ostream& err) {
    try {
        const auto path = DatabasePath(options.database, environment.variable);
        auto store = ResultStore::Open(path, true);
        const auto id = store.Save(result, options.label, WarningTexts(warnings));
        // In JSON mode stdout holds the one object alone.
        if (options.json) {
            fmt::print(err, "pellucor-cli: saved as result {} in {}\n", id, path.string());
        } else {
            fmt::print(out, "Saved as result {} in {}\n", id, path.string());
        }
        return Success;
    } catch (const DatabaseError& error) {
        err << "pellucor-cli: the result was not saved: " << error.what() << '\n';
        return DatabaseFailed;
    }
}

int ReadHistory(const Options& options, const Environment& environment, std::ostream& out,
                std::ostream& err) {
    try {
        const auto path = DatabasePath(options.database, environment.variable);
        if (!std::filesystem::exists(path)) {
            if (options.command == Command::History) {
                out << (options.json ? "[]" : "No saved results yet.") << '\n';
                return Success;
            }
            err << "pellucor-cli: no saved results yet (no database at " << path.string() << ")\n";
            return Usage;
        }
        auto store = ResultStore::Open(path, false);
        switch (options.command) {
        case Command::Show: return ShowResult(store, options, out, err);
        case Command::Compare: return CompareResults(store, options, out, err);
        default: return ListHistory(store, options, out);
        }
    } catch (const DatabaseError& error) {
        err << "pellucor-cli: the history cannot be read: " << error.what() << '\n';
        return DatabaseFailed;
    }
}

int ReportSystemAlone(const Options& options, const Environment& environment, std::ostream& out,
                      std::ostream& err) {
    const sys::SystemReport report = environment.systemReport();
    const auto warnings = Warnings({.system = report, .usedCpus = report.allowedCpus});
    const json result = {
        {"mode", "system"},
        {"system", SystemJson(report, FormatUtc(environment.wallClock()), std::nullopt)},
        {"warnings", WarningCodes(warnings)}};
    Print(options, result, warnings, out, err);
    return Success;
}

}  // namespace

int Run(const Options& options, const Environment& environment, std::ostream& out,
        std::ostream& err) {
    if (options.command != Command::Measure) {
        return ReadHistory(options, environment, out, err);
    }
    if (const auto outside = CpuOutsideAllowedSet(options, environment)) {
        err << *outside << '\n';
        return Usage;
    }
    if (options.mode == Mode::System) {
        return ReportSystemAlone(options, environment, out, err);
    }
    if (environment.cpus.empty() && options.mode != Mode::Series) {
        err << "pellucor-cli: no CPU that this process may run on is known\n";
        return WrongResult;
    }
    const sys::SystemReport report = environment.systemReport();
    const auto measuredAt = environment.wallClock();
    auto outcome = Measure(options, environment, report, out, err);
    if (!outcome) {
        return WrongResult;
    }
    const bool realtime = outcome->result["realtime"].get<bool>();
    const auto warnings = Warnings({.system = report,
                                    .usedCpus = outcome->usedCpus,
                                    .conditions = &outcome->conditions,
                                    .realtimeRefused = outcome->realtimeAsked && !realtime});
    json& result = outcome->result;
    result["system"] =
        SystemJson(report, FormatUtc(measuredAt),
                   outcome->realtimeAsked ? std::optional<bool>(realtime) : std::nullopt);
    result["conditions"] = ConditionsJson(outcome->conditions);
    result["warnings"] = WarningCodes(warnings);
    Print(options, result, warnings, out, err);
    if (options.save) {
        const int saved = Save(options, environment, result, warnings, out, err);
        // A wrong result or an interruption says more than a failure to save.
        return outcome->exitCode != Success ? outcome->exitCode : saved;
    }
    return outcome->exitCode;
}

}  // namespace cli
