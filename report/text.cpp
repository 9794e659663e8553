#include "report/text.h"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <ostream>

#include "measure/statistics.h"
#include "sys/topology.h"

namespace report {
namespace {

using measure::AllCoresResult;
using measure::CpuSeries;
using measure::PerCoreResult;
using measure::SeriesResult;
using measure::StressCpuResult;
using measure::StressResult;
using measure::SystemOnlyResult;

// A byte a terminal would act on (ESC, BEL, CR, a line break in a table
// cell), or one of Unicode's C1 controls, which some terminals act on too.
bool IsControl(std::string_view text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    return byte < 0x20 || byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next <= 0x9F);
}

std::string YesNo(bool value) {
    return value ? "yes" : "no";
}

template <typename Number>
std::string ListText(const std::vector<Number>& values) {
    std::string text;
    for (const auto value : values) {
        text += (text.empty() ? "" : ",") + std::to_string(value);
    }
    return text.empty() ? "-" : text;
}

std::string FrequencyText(const std::optional<sys::FrequencyScaling>& scaling) {
    if (!scaling) {
        return "none (the kernel has no cpufreq here, common in virtual machines)";
    }
    std::string text = Printable(scaling->driver.value_or("unknown driver"));
    for (std::size_t i = 0; i < scaling->governors.size(); ++i) {
        text += (i == 0 ? ", governor " : "/") + Printable(scaling->governors[i]);
    }
    if (scaling->boost) {
        text += *scaling->boost ? ", boost on" : ", boost off";
    }
    return text;
}

void PrintFrequencies(const std::optional<sys::FrequencyScaling>& scaling, std::ostream& out) {
    if (!scaling) {
        return;
    }
    const auto megahertz = [](const std::optional<std::uint64_t>& khz) {
        return khz ? std::to_string(*khz / 1000) : std::string("?");
    };
    for (const auto& cpu : scaling->cpus) {
        fmt::print(out, "  CPU {}: {} MHz now, {} MHz at most, governor {}\n", cpu.cpu,
                   megahertz(cpu.currentKhz), megahertz(cpu.maxKhz),
                   Printable(cpu.governor.value_or("unknown")));
    }
}

// Who measured, where the result says; its machine id shortened to what
// tells machines apart at a glance.
void PrintHost(const std::optional<sys::Host>& host, std::ostream& out) {
    if (!host) {
        return;
    }
    out << "Host: " << Printable(host->name.value_or("not named"));
    if (host->machineId) {
        out << " (machine " << host->machineId->substr(0, 16) << ")";
    }
    out << '\n';
    std::vector<std::string> parts;
    if (host->boardVendor || host->boardName) {
        parts.push_back("board " + Printable(host->boardVendor.value_or("")) +
                        (host->boardVendor && host->boardName ? " " : "") +
                        Printable(host->boardName.value_or("")));
    }
    if (host->biosVersion) {
        parts.push_back("BIOS " + Printable(*host->biosVersion));
    }
    if (host->microcode) {
        parts.push_back("microcode " + Printable(*host->microcode));
    }
    if (!parts.empty()) {
        fmt::print(out, "Firmware: {}\n", fmt::join(parts, "; "));
    }
}

void PrintSystem(const measure::Measurement& measurement, std::ostream& out) {
    PrintHost(measurement.host, out);
    const sys::SystemReport& system = measurement.system;
    out << "Processor: " << Printable(system.processor.value_or("unknown")) << '\n';
    fmt::print(out, "Kernel: {} {} ({})\n", Printable(system.kernel.name),
               Printable(system.kernel.release), Printable(system.kernel.machine));
    fmt::print(out, "CPUs: {} allowed, {} online; SMT {}\n", sys::FormatCpuList(system.allowedCpus),
               sys::FormatCpuList(system.onlineCpus),
               !system.smt   ? "unknown"
               : *system.smt ? "on"
                             : "off");
    out << "Frequency scaling: " << FrequencyText(system.frequency) << '\n';
    PrintFrequencies(system.frequency, out);
    const auto& hypervisor = system.hypervisor;
    out << "Virtual machine: "
        << (hypervisor.present ? "yes, " + Printable(hypervisor.name.value_or("unknown hypervisor"))
                               : "no")
        << '\n';
    const measure::Build& build = measurement.build;
    fmt::print(out, "Pellucor {}; engine built by {} with {}\n", build.version,
               build.engineCompiler, build.engineFlags);
    out << "Measured at: " << measurement.measuredAt << '\n';
}

void PrintPriority(const measure::Measurement& measurement, std::ostream& out) {
    if (!measurement.Mode().asksForRealtime) {
        out << "Priority: normal (a stress test leaves the desktop usable)\n";
    } else {
        out << "Real-time priority: "
            << (measurement.realtime.value_or(false) ? "granted"
                                                     : "not granted (timed at normal priority)")
            << '\n';
    }
}

void PrintConditions(const measure::Conditions& conditions, std::ostream& out) {
    if (!conditions.othersShare.empty()) {
        double most = 0.0;
        for (const auto& [cpu, share] : conditions.othersShare) {
            most = std::max(most, share);
        }
        fmt::print(out, "Other processes: up to {:.1f} % of a used CPU\n", 100.0 * most);
    }
    if (conditions.runSpread) {
        fmt::print(out, "Spread of the runs: {:.1f} %\n", 100.0 * *conditions.runSpread);
    }
    if (conditions.throttled) {
        out << "Thermal throttling: " << YesNo(*conditions.throttled);
        if (!conditions.throttledCpus.empty()) {
            out << " (CPU " << sys::FormatCpuList({conditions.throttledCpus.begin(), conditions.throttledCpus.end()}) << ")";
        }
        out << '\n';
    }
}

void PrintRuns(const measure::Series& series, std::ostream& out) {
    for (std::size_t i = 0; i < series.runsMs.size(); ++i) {
        const bool wrong =
            std::ranges::find(series.wrongRuns, static_cast<int>(i + 1)) != series.wrongRuns.end();
        fmt::print(out, "Run {:>2}: {:>5} ms {:>9} µs{}\n", i + 1, series.runsMs[i],
                   i < series.runsUs.size() ? series.runsUs[i] : 0, wrong ? "  WRONG RESULT" : "");
    }
}

// "± 0.4 ms": half the width of the mean's 95 % interval.
std::string PlusMinusMs(const measure::Series& series) {
    const auto interval = measure::StatisticsOf(series.runsUs).meanInterval95;
    return interval ? fmt::format("±{:.2f}", (interval->high - interval->low) / 2000.0) : "-";
}

void PrintStatistics(const measure::Series& series, std::ostream& out) {
    const measure::RunStatistics statistics = measure::StatisticsOf(series.runsUs);
    fmt::print(out, "Median: {:.3f} ms; standard deviation {:.3f} ms", statistics.medianUs / 1000.0,
               statistics.standardDeviationUs / 1000.0);
    if (const auto& interval = statistics.meanInterval95) {
        fmt::print(out, "; mean {:.3f} ms, 95 % CI {:.3f} to {:.3f} ms", statistics.meanUs / 1000.0,
                   interval->low / 1000.0, interval->high / 1000.0);
    }
    out << '\n';
    if (!statistics.outlyingRuns.empty()) {
        fmt::print(out, "Standing out (beyond 3 scaled MAD of the median): run {}\n",
                   fmt::join(statistics.outlyingRuns, ", "));
    }
}

std::string ClockCell(const measure::Observation& observed) {
    return observed.clock ? fmt::format("{:.2f}", observed.clock->ghz) : "-";
}

std::string TemperatureCell(const measure::Observation& observed) {
    return observed.maxTemperatureC ? fmt::format("{:.0f}", *observed.maxTemperatureC) : "-";
}

// Only what the machine could tell: a virtual machine has neither sensors nor power.
void PrintObserved(const measure::Observation& observed, std::ostream& out) {
    std::vector<std::string> parts;
    if (observed.clock) {
        parts.push_back(fmt::format("clock {:.2f} GHz ({})", observed.clock->ghz,
                                    observed.clock->source));
    }
    if (observed.maxTemperatureC) {
        parts.push_back(fmt::format("up to {:.0f} °C{}", *observed.maxTemperatureC,
                                    observed.criticalTemperatureC
                                        ? fmt::format(" (critical {:.0f} °C)",
                                                      *observed.criticalTemperatureC)
                                        : ""));
    }
    if (observed.packageWatts) {
        parts.push_back(fmt::format("package {:.1f} W, {:.2f} J a run", *observed.packageWatts,
                                    observed.joulesPerRun.value_or(0.0)));
    }
    if (!parts.empty()) {
        fmt::print(out, "Observed: {}\n", fmt::join(parts, "; "));
    }
}

template <typename Cpu>
void PrintVerdictReasons(const std::vector<Cpu>& cpus, int (*number)(const Cpu&),
                         std::ostream& out) {
    for (const Cpu& cpu : cpus) {
        if (cpu.verdict && cpu.verdict->verdict != measure::Verdict::Ok) {
            fmt::print(out, "CPU {} {}: {}\n", number(cpu), measure::VerdictName(cpu.verdict->verdict),
                       fmt::join(cpu.verdict->reasons, "; "));
        }
    }
}

std::string VerdictCell(const std::optional<measure::CpuVerdict>& verdict) {
    return verdict ? std::string(measure::VerdictName(verdict->verdict)) : "-";
}

// "3 series: median of their means 56.130 ms (95 % CI 55.902 to 56.411 ms)".
void PrintRounds(const std::vector<measure::Series>& rounds, const std::string& whose,
                 std::ostream& out) {
    if (rounds.empty()) {
        return;
    }
    std::vector<double> means;
    for (const measure::Series& series : rounds) {
        means.push_back(static_cast<double>(series.meanUs));
    }
    const measure::RunStatistics statistics = measure::StatisticsOf(means);
    fmt::print(out, "{}{} series: median of their means {:.3f} ms", whose, rounds.size(),
               statistics.medianUs / 1000.0);
    if (const auto& interval = statistics.meanInterval95) {
        fmt::print(out, " (95 % CI of their mean {:.3f} to {:.3f} ms)", interval->low / 1000.0,
                   interval->high / 1000.0);
    }
    out << '\n';
}

void PrintModeFigures(const SeriesResult& result, std::ostream& out) {
    if (result.pinnedCpu) {
        out << "Pinned to CPU " << *result.pinnedCpu << '\n';
    }
    const measure::Series& series = result.series;
    PrintRuns(series, out);
    fmt::print(out, "Mean: {} ms ({} µs); smaller is faster\n", series.meanMs, series.meanUs);
    PrintStatistics(series, out);
    PrintRounds(result.rounds, "", out);
    PrintObserved(series.observed, out);
    if (series.Verified()) {
        out << "All " << series.runsMs.size() << " runs computed the known-good result.\n";
    } else {
        const bool one = series.wrongRuns.size() == 1;
        fmt::print(out,
                   "{} {} computed {}: this processor does not compute reliably, and the mean "
                   "is not a valid score.\n",
                   one ? "Run" : "Runs", fmt::join(series.wrongRuns, ", "),
                   one ? "a wrong result" : "wrong results");
    }
}

int CpuNumber(const CpuSeries& cpu) {
    return cpu.place.cpu;
}

void PrintCpuTable(const std::vector<CpuSeries>& cpus, std::ostream& out) {
    constexpr auto Row = "{:>4} {:>5} {:>8} {:<13} {:>8} {:>10} {:>7} {:>5} {:>4}  {:<9}  {}\n";
    fmt::print(out, Row, "CPU", "Core", "Package", "Kind", "Mean ms", "Mean µs", "95 % ms", "GHz",
               "°C", "Verdict", "Verified");
    for (const CpuSeries& cpu : cpus) {
        fmt::print(out, Row, cpu.place.cpu, cpu.place.core, cpu.place.package, cpu.place.kind,
                   cpu.series.meanMs, cpu.series.meanUs, PlusMinusMs(cpu.series),
                   ClockCell(cpu.series.observed), TemperatureCell(cpu.series.observed),
                   VerdictCell(cpu.verdict),
                   cpu.series.Verified() ? "yes" : "no, runs " + ListText(cpu.series.wrongRuns));
    }
    PrintVerdictReasons(cpus, CpuNumber, out);
    for (const CpuSeries& cpu : cpus) {
        PrintRounds(cpu.rounds, fmt::format("CPU {}: ", cpu.place.cpu), out);
    }
}

void PrintModeFigures(const PerCoreResult& result, std::ostream& out) {
    PrintCpuTable(result.cpus, out);
    const CpuSeries& fastest = result.Fastest();
    const CpuSeries& slowest = result.Slowest();
    fmt::print(out, "Fastest: CPU {} ({} ms); slowest: CPU {} ({} ms); spread {:.1f} %\n",
               fastest.place.cpu, fastest.series.meanMs, slowest.place.cpu, slowest.series.meanMs,
               100.0 * result.meanSpread.value_or(0.0));
}

void PrintModeFigures(const AllCoresResult& result, std::ostream& out) {
    fmt::print(out, "Single core: CPU {} alone, mean {} ms ({} µs), verified: {}\n",
               result.singleCpu, result.single.meanMs, result.single.meanUs,
               YesNo(result.single.Verified()));
    fmt::print(out, "All {} CPUs at once:\n", result.cpus.size());
    PrintCpuTable(result.cpus, out);
    fmt::print(out, "All-core mean: {} ms ({} µs); smaller is faster\n", result.allCoreMeanMs,
               result.allCoreMeanUs);
    if (result.multiCoreRatio) {
        fmt::print(out, "Multi-core ratio: {:.2f} ({} CPUs; {} would be perfect scaling)\n",
                   *result.multiCoreRatio, result.cpus.size(), result.cpus.size());
    }
}

int StressCpuNumber(const StressCpuResult& cpu) {
    return cpu.cpu;
}

const char* OutcomeText(StressCpuResult::Outcome outcome) {
    switch (outcome) {
    case StressCpuResult::Outcome::Failed: return "yes";
    case StressCpuResult::Outcome::NotTested: return "untested";
    default: return "no";
    }
}

void PrintModeFigures(const StressResult& result, std::ostream& out) {
    fmt::print(out, "Stress test: {} of {} ({}){}\n",
               FormatClock(std::chrono::duration_cast<std::chrono::seconds>(result.duration)),
               FormatClock(result.planned),
               result.cycle ? fmt::format("one CPU at a time, {} s each", result.cycle->count())
                            : std::string("every CPU at once"),
               result.interruptedBy ? ", interrupted" : "");
    constexpr auto Row = "{:>4} {:>14} {:>8} {:>5} {:>4}  {:<9}  {:<8} {}\n";
    fmt::print(out, Row, "CPU", "Runs verified", "Mean ms", "GHz", "°C", "Verdict", "Failed",
               "Wrong runs");
    for (const StressCpuResult& cpu : result.cpus) {
        fmt::print(out, Row, cpu.cpu, cpu.runsVerified,
                   cpu.meanUs ? fmt::format("{:.1f}", static_cast<double>(*cpu.meanUs) / 1000.0)
                              : "-",
                   ClockCell(cpu.observed), TemperatureCell(cpu.observed), VerdictCell(cpu.verdict),
                   OutcomeText(cpu.Result()), ListText(cpu.wrongRuns));
    }
    PrintVerdictReasons(result.cpus, StressCpuNumber, out);
    const auto failed = result.CpusWith(StressCpuResult::Outcome::Failed);
    const auto untested = result.CpusWith(StressCpuResult::Outcome::NotTested);
    if (!failed.empty()) {
        out << "Failed: CPU " << sys::FormatCpuList(failed) << '\n';
    } else if (untested.empty()) {
        out << "No CPU failed.\n";
    }
    if (!untested.empty()) {
        fmt::print(out, "Not tested: CPU {} (the test ended before it ran there)\n",
                   sys::FormatCpuList(untested));
    }
}

void PrintModeFigures(const SystemOnlyResult&, std::ostream&) {}

std::string Cell(const std::optional<std::string>& text) {
    return Printable(text.value_or(""));
}

}  // namespace

std::string Printable(std::string_view text) {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!IsControl(text, i)) {
            shown += text[i];
        } else if (static_cast<unsigned char>(text[i]) == 0xC2) {
            shown += fmt::format("\\u{:04X}", static_cast<unsigned char>(text[++i]));
        } else {
            shown += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[i]));
        }
    }
    return shown;
}

void PrintText(const measure::Measurement& measurement, std::ostream& out) {
    PrintSystem(measurement, out);
    if (!measurement.Mode().measures) {
        return;
    }
    PrintPriority(measurement, out);
    std::visit([&out](const auto& result) { PrintModeFigures(result, out); }, measurement.result);
    if (measurement.conditions) {
        PrintConditions(*measurement.conditions, out);
    }
}

void PrintText(const std::vector<record::SavedResult>& history, std::ostream& out) {
    if (history.empty()) {
        out << "No saved results yet.\n";
        return;
    }
    constexpr auto Row = "{:>5}  {:<20}  {:<16}  {:<9}  {:<16}  {:<30}  {:<8}  {}\n";
    fmt::print(out, Row, "Id", "Date", "Host", "Mode", "Label", "Score", "Verified", "Warnings");
    for (const record::SavedResult& saved : history) {
        const measure::Measurement& m = saved.measurement;
        std::string warnings;
        for (const measure::Warning& warning : m.warnings) {
            warnings += (warnings.empty() ? "" : ",") + std::string(measure::WarningName(warning.code));
        }
        const std::string host = m.host && m.host->name ? Printable(*m.host->name) : "-";
        fmt::print(out, Row, saved.id, m.measuredAt, host, m.Mode().name,
                   Printable(saved.label.value_or("-")), m.Headline().text, YesNo(m.Verified()),
                   warnings.empty() ? "-" : warnings);
    }
}

std::string DifferenceText(const measure::Difference& difference) {
    const auto& interval = difference.percentInterval95;
    if (!difference.significant) {
        return fmt::format("no significant difference (95 % CI {:+.1f} to {:+.1f} %)",
                           interval.low, interval.high);
    }
    if (difference.percent < 0) {
        return fmt::format("{:.1f} % faster (95 % CI {:.1f} to {:.1f} %)", -difference.percent,
                           -interval.high, -interval.low);
    }
    return fmt::format("{:.1f} % slower (95 % CI {:.1f} to {:.1f} %)", difference.percent,
                       interval.low, interval.high);
}

std::string TestedCell(const std::optional<measure::Difference>& tested) {
    if (!tested) {
        return "-";
    }
    return fmt::format("{:+.1f} to {:+.1f} %{}", tested->percentInterval95.low,
                       tested->percentInterval95.high, tested->significant ? "" : " (same)");
}

void PrintTested(const analysis::Comparison& comparison, std::ostream& out) {
    if (comparison.tested) {
        fmt::print(out, "Result {} against result {}, by Welch's t-test on the runs: {}\n",
                   comparison.second.id, comparison.first.id, DifferenceText(*comparison.tested));
    }
    if (comparison.singleCore) {
        fmt::print(out, "Single core: {}\n", DifferenceText(*comparison.singleCore));
    }
    if (const auto& ratio = comparison.multiCoreRatio) {
        fmt::print(out, "Multi-core ratio: {:.2f} -> {:.2f}, {:+.2f} (95 % CI {:+.2f} to {:+.2f}){}\n",
                   ratio->first, ratio->second, ratio->difference, ratio->interval95.low,
                   ratio->interval95.high, ratio->significant ? "" : ": no significant difference");
    }
}

void PrintText(const analysis::Comparison& comparison, std::ostream& out) {
    constexpr auto Row = "{:>8}  {:<20}  {:<9}  {:<24}  {}\n";
    fmt::print(out, Row, "Result", "Taken at", "Mode", "Score", "Label");
    for (const record::SavedResult* side : {&comparison.first, &comparison.second}) {
        const measure::Measurement& m = side->measurement;
        fmt::print(out, Row, side->id, m.measuredAt, m.Mode().name, m.Headline().text,
                   Cell(side->label));
    }
    if (comparison.faster) {
        const double percent = *comparison.differencePercent;
        fmt::print(out, "Result {} takes {:.1f} % {} time than result {}: result {} is faster.\n",
                   comparison.second.id, std::abs(percent), percent < 0 ? "less" : "more",
                   comparison.first.id, *comparison.faster);
    } else if (comparison.differencePercent) {
        out << "Both take the same time.\n";
    }
    PrintTested(comparison, out);
    if (!comparison.cpus.empty()) {
        constexpr auto Row = "{:>4}  {:>12}  {:>12}  {:>8}  {}\n";
        fmt::print(out, Row, "CPU", "First µs", "Second µs", "Change", "95 % CI of the change");
        for (const auto& cpu : comparison.cpus) {
            fmt::print(out, Row, cpu.cpu, fmt::format("{:.0f}", cpu.firstUs),
                       fmt::format("{:.0f}", cpu.secondUs),
                       fmt::format("{:+.1f}%", cpu.differencePercent), TestedCell(cpu.tested));
        }
    }
    for (const auto& difference : comparison.systemDifferences) {
        fmt::print(out, "Differs: {}: {} -> {}\n", difference.field, Printable(difference.first),
                   Printable(difference.second));
    }
}

void PrintText(const std::vector<analysis::ProcessorModel>& machines, std::ostream& out) {
    for (const auto& model : machines) {
        std::vector<std::string> medians;
        for (const auto& [mode, ms] : model.medianMs) {
            medians.push_back(fmt::format("{} {} ms", mode, ms));
        }
        fmt::print(out, "{}: {} machine{}{}\n", Printable(model.processor), model.machines.size(),
                   model.machines.size() == 1 ? "" : "s",
                   medians.empty() ? "" : fmt::format("; median {}", fmt::join(medians, ", ")));
        for (const auto& machine : model.machines) {
            std::vector<std::string> modes;
            for (const auto& [mode, scores] : machine.modes) {
                modes.push_back(fmt::format(
                    "{} best {} ms, median {} ms ({} result{}{})", mode, scores.bestMs,
                    scores.medianMs, scores.results, scores.results == 1 ? "" : "s",
                    scores.disturbed > 0 ? fmt::format(", {} disturbed", scores.disturbed) : ""));
            }
            fmt::print(
                out, "{} {:<20} {}\n", machine.thisMachine ? "  *" : "   ",
                Printable(machine.name.value_or("not named")),
                modes.empty() ? "no verified score" : fmt::format("{}", fmt::join(modes, "; ")));
        }
    }
    out << "Reference scores of the window's table (series, ms):\n";
    for (const auto& reference : analysis::ReferenceScores()) {
        fmt::print(out, "    {:<34} {:>5}\n", reference.processor, reference.ms);
    }
    out << "* this machine; smaller is faster\n";
}

void PrintText(const analysis::Outliers& outliers, std::ostream& out) {
    out << "Slow CPUs (more than 3 scaled deviations and 3 % above the median of their model "
           "and kind):\n";
    for (const auto& cpu : outliers.slowCpus) {
        fmt::print(out, "  {} CPU {} ({}, {}): {:.1f} ms against {:.1f} ms, result {}\n",
                   Printable(cpu.machine), cpu.cpu, Printable(cpu.kind), Printable(cpu.processor),
                   cpu.meanUs / 1000.0, cpu.medianUs / 1000.0, cpu.resultId);
    }
    out << "Wrong runs (CPUs that do not compute reliably):\n";
    for (const auto& run : outliers.wrongRuns) {
        fmt::print(out, "  {}: result {} ({}, {}){}\n", Printable(run.machine), run.resultId,
                   run.mode, run.takenAt, run.cpu ? fmt::format(", CPU {}", *run.cpu) : "");
    }
    out << "Disturbed results (kept out of the medians):\n";
    for (const auto& result : outliers.disturbed) {
        fmt::print(out, "  {}: result {}: {}\n", Printable(result.machine), result.resultId,
                   fmt::join(measure::WarningNames(result.codes), ", "));
    }
    if (outliers.slowCpus.empty() && outliers.wrongRuns.empty() && outliers.disturbed.empty()) {
        out << "Nothing stands out.\n";
    }
}

void PrintWarnings(const std::vector<measure::Warning>& warnings, std::string_view program,
                   std::ostream& err) {
    for (const measure::Warning& warning : warnings) {
        err << program << ": warning: " << Printable(warning.text) << '\n';
    }
}

std::string FormatClock(std::chrono::seconds duration) {
    const auto total = duration.count();
    if (total >= 3600) {
        return fmt::format("{}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
    }
    return fmt::format("{}:{:02}", total / 60, total % 60);
}

}  // namespace report
