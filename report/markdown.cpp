#include "report/markdown.h"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "measure/statistics.h"
#include "report/text.h"
#include "sys/topology.h"

namespace report {

namespace {

using measure::AllCoresResult;
using measure::CpuSeries;
using measure::PerCoreResult;
using measure::Series;
using measure::SeriesResult;
using measure::StressCpuResult;
using measure::StressResult;
using measure::SystemOnlyResult;

using Row = std::vector<std::string>;

// Text as Markdown shows it literally: control characters as escapes, and a
// backslash before each character that would end a table cell or begin raw
// HTML, a link or a code span. A backslash of the text is escaped too, or it
// would escape what follows it.
std::string Inline(std::string_view text) {
    std::string escaped;
    for (const char c : Printable(text)) {
        if (std::string_view("\\|<[]`").find(c) != std::string_view::npos) {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

// Markdown needs a blank line between a paragraph, a list and a table.
class Blocks {
public:
    explicit Blocks(std::ostream& out) : out_(out) {}

    std::ostream& Next() {
        if (started_) {
            out_ << '\n';
        }
        started_ = true;
        return out_;
    }

private:
    std::ostream& out_;
    bool started_ = false;
};

void Paragraph(Blocks& blocks, std::string_view text) {
    blocks.Next() << Inline(text) << '\n';
}

void List(Blocks& blocks, const std::vector<std::string>& items) {
    if (items.empty()) {
        return;
    }
    std::ostream& out = blocks.Next();
    for (const std::string& item : items) {
        out << "- " << Inline(item) << '\n';
    }
}

struct Column {
    std::string title;
    bool number = false;  // set flush right, so that the digits line up
};

// Left out where it has no rows: an empty table says nothing.
void Table(Blocks& blocks, const std::vector<Column>& columns, const std::vector<Row>& rows) {
    if (rows.empty()) {
        return;
    }
    std::ostream& out = blocks.Next();
    out << '|';
    for (const Column& column : columns) {
        out << ' ' << column.title << " |";
    }
    out << "\n|";
    for (const Column& column : columns) {
        out << (column.number ? "---:|" : "---|");
    }
    out << '\n';
    for (const Row& row : rows) {
        out << '|';
        for (const std::string& cell : row) {
            out << ' ' << Inline(cell) << " |";
        }
        out << '\n';
    }
}

std::string YesNo(bool value) {
    return value ? "yes" : "no";
}

std::string OnOff(const std::optional<bool>& value) {
    return !value ? "unknown" : *value ? "on" : "off";
}

std::string FrequencyText(const std::optional<sys::FrequencyScaling>& scaling) {
    if (!scaling) {
        return "none (the kernel has no cpufreq here, common in virtual machines)";
    }
    std::string text = scaling->driver.value_or("unknown driver");
    if (!scaling->governors.empty()) {
        text += fmt::format(", governor {}", fmt::join(scaling->governors, "/"));
    }
    if (scaling->boost) {
        text += ", boost " + OnOff(scaling->boost);
    }
    return text;
}

void WriteSystem(Blocks& blocks, const measure::Measurement& measurement) {
    const sys::SystemReport& system = measurement.system;
    const auto& hypervisor = system.hypervisor;
    Table(blocks, {{"System"}, {""}},
          {{"Processor", system.processor.value_or("unknown")},
           {"Kernel", fmt::format("{} {} ({})", system.kernel.name, system.kernel.release,
                                  system.kernel.machine)},
           {"CPUs",
            fmt::format("{} allowed, {} online; SMT {}", sys::FormatCpuList(system.allowedCpus),
                        sys::FormatCpuList(system.onlineCpus), OnOff(system.smt))},
           {"Frequency scaling", FrequencyText(system.frequency)},
           {"Virtual machine",
            hypervisor.present ? "yes, " + hypervisor.name.value_or("unknown hypervisor") : "no"},
           {"Pellucor version", measurement.build.version}});
}

template <typename Number>
std::string RunsText(const std::vector<Number>& runs) {
    return fmt::format("{} {}", runs.size() == 1 ? "run" : "runs", fmt::join(runs, ", "));
}

std::string SummaryText(const Series& series) {
    const measure::RunStatistics statistics = measure::StatisticsOf(series.runsUs);
    std::string text = fmt::format("Mean: {} ms ({} µs)", series.meanMs, series.meanUs);
    if (const auto& interval = statistics.meanInterval95) {
        text += fmt::format(", 95 % CI {:.3f} to {:.3f} ms", interval->low / 1000.0,
                            interval->high / 1000.0);
    }
    return text + fmt::format("; median {:.3f} ms; standard deviation {:.3f} ms; smaller is faster",
                              statistics.medianUs / 1000.0,
                              statistics.standardDeviationUs / 1000.0);
}

std::string VerificationText(const Series& series) {
    if (series.Verified()) {
        return fmt::format("All {} runs computed the known-good result.", series.runsMs.size());
    }
    const bool one = series.wrongRuns.size() == 1;
    return fmt::format(
        "{} {} computed {}: this processor does not compute reliably, and the mean is not a "
        "valid score.",
        one ? "Run" : "Runs", fmt::join(series.wrongRuns, ", "),
        one ? "a wrong result" : "wrong results");
}

void WriteModeFigures(Blocks& blocks, const SeriesResult& result) {
    if (result.pinnedCpu) {
        Paragraph(blocks, fmt::format("Pinned to CPU {}.", *result.pinnedCpu));
    }
    const Series& series = result.series;
    std::vector<Row> rows;
    for (std::size_t i = 0; i < series.runsMs.size(); ++i) {
        const int run = static_cast<int>(i + 1);
        rows.push_back({std::to_string(run), std::to_string(series.runsMs[i]),
                        i < series.runsUs.size() ? std::to_string(series.runsUs[i]) : "-",
                        YesNo(std::ranges::find(series.wrongRuns, run) == series.wrongRuns.end())});
    }
    Table(blocks, {{"Run", true}, {"ms", true}, {"µs", true}, {"Verified"}}, rows);
    Paragraph(blocks, SummaryText(series));
    Paragraph(blocks, VerificationText(series));
}

int CpuNumber(const CpuSeries& cpu) {
    return cpu.place.cpu;
}

int CpuNumber(const StressCpuResult& cpu) {
    return cpu.cpu;
}

// Why each CPU that is not ok got its verdict.
template <typename Cpu>
void WriteVerdictReasons(Blocks& blocks, const std::vector<Cpu>& cpus) {
    std::vector<std::string> reasons;
    for (const Cpu& cpu : cpus) {
        if (cpu.verdict && cpu.verdict->verdict != measure::Verdict::Ok) {
            reasons.push_back(fmt::format("CPU {} {}: {}", CpuNumber(cpu),
                                          measure::VerdictName(cpu.verdict->verdict),
                                          fmt::join(cpu.verdict->reasons, "; ")));
        }
    }
    List(blocks, reasons);
}

std::string ClockCell(const measure::Observation& observed) {
    return observed.clock ? fmt::format("{:.2f}", observed.clock->ghz) : "-";
}

std::string TemperatureCell(const measure::Observation& observed) {
    return observed.maxTemperatureC ? fmt::format("{:.0f}", *observed.maxTemperatureC) : "-";
}

std::string VerdictCell(const std::optional<measure::CpuVerdict>& verdict) {
    return verdict ? std::string(measure::VerdictName(verdict->verdict)) : "-";
}

// Half the width of the mean's 95 % interval.
std::string HalfWidthCell(const Series& series) {
    const auto interval = measure::StatisticsOf(series.runsUs).meanInterval95;
    return interval ? fmt::format("±{:.2f}", (interval->high - interval->low) / 2000.0) : "-";
}

void WriteCpuTable(Blocks& blocks, const std::vector<CpuSeries>& cpus) {
    std::vector<Row> rows;
    for (const CpuSeries& cpu : cpus) {
        const Series& series = cpu.series;
        rows.push_back({std::to_string(cpu.place.cpu), std::to_string(cpu.place.core),
                        std::to_string(cpu.place.package), cpu.place.kind,
                        std::to_string(series.meanMs), std::to_string(series.meanUs),
                        HalfWidthCell(series), ClockCell(series.observed),
                        TemperatureCell(series.observed), VerdictCell(cpu.verdict),
                        series.Verified() ? "yes" : "no, " + RunsText(series.wrongRuns)});
    }
    Table(blocks,
          {{"CPU", true},
           {"Core", true},
           {"Package", true},
           {"Kind"},
           {"Mean ms", true},
           {"Mean µs", true},
           {"±95 % ms", true},
           {"GHz", true},
           {"Max °C", true},
           {"Verdict"},
           {"Verified"}},
          rows);
    WriteVerdictReasons(blocks, cpus);
}

void WriteModeFigures(Blocks& blocks, const PerCoreResult& result) {
    WriteCpuTable(blocks, result.cpus);
    const CpuSeries& fastest = result.Fastest();
    const CpuSeries& slowest = result.Slowest();
    Paragraph(blocks,
              fmt::format("Fastest: CPU {} ({} ms); slowest: CPU {} ({} ms); spread {:.1f} %",
                          fastest.place.cpu, fastest.series.meanMs, slowest.place.cpu,
                          slowest.series.meanMs, 100.0 * result.meanSpread.value_or(0.0)));
}

void WriteModeFigures(Blocks& blocks, const AllCoresResult& result) {
    Paragraph(blocks, fmt::format("Single core: CPU {} alone, mean {} ms ({} µs), verified: {}",
                                  result.singleCpu, result.single.meanMs, result.single.meanUs,
                                  YesNo(result.single.Verified())));
    Paragraph(blocks, fmt::format("All {} CPUs at once:", result.cpus.size()));
    WriteCpuTable(blocks, result.cpus);
    Paragraph(blocks, fmt::format("All-core mean: {} ms ({} µs); smaller is faster",
                                  result.allCoreMeanMs, result.allCoreMeanUs));
    if (result.multiCoreRatio) {
        Paragraph(blocks,
                  fmt::format("Multi-core ratio: {:.2f} ({} CPUs; {} would be perfect scaling)",
                              *result.multiCoreRatio, result.cpus.size(), result.cpus.size()));
    }
}

std::string OutcomeCell(const StressCpuResult& cpu) {
    switch (cpu.Result()) {
    case StressCpuResult::Outcome::Passed: return "passed";
    case StressCpuResult::Outcome::NotTested: return "not tested";
    default:
        return cpu.pinned ? "failed, " + RunsText(cpu.wrongRuns) : "failed, could not be pinned";
    }
}

std::string StressText(const StressResult& result) {
    return fmt::format(
        "Stress test: {} of {} ({}){}",
        FormatClock(std::chrono::duration_cast<std::chrono::seconds>(result.duration)),
        FormatClock(result.planned),
        result.cycle ? fmt::format("one CPU at a time, {} s each", result.cycle->count())
                     : std::string("every CPU at once"),
        result.interruptedBy ? ", interrupted" : "");
}

void WriteModeFigures(Blocks& blocks, const StressResult& result) {
    Paragraph(blocks, StressText(result));
    std::vector<Row> rows;
    for (const StressCpuResult& cpu : result.cpus) {
        rows.push_back(
            {std::to_string(cpu.cpu), std::to_string(cpu.runsVerified),
             cpu.meanUs ? fmt::format("{:.1f}", static_cast<double>(*cpu.meanUs) / 1000.0) : "-",
             ClockCell(cpu.observed), TemperatureCell(cpu.observed), VerdictCell(cpu.verdict),
             OutcomeCell(cpu)});
    }
    Table(blocks,
          {{"CPU", true},
           {"Runs verified", true},
           {"Mean ms", true},
           {"GHz", true},
           {"Max °C", true},
           {"Verdict"},
           {"Result"}},
          rows);
    WriteVerdictReasons(blocks, result.cpus);
    const auto failed = result.CpusWith(StressCpuResult::Outcome::Failed);
    const auto untested = result.CpusWith(StressCpuResult::Outcome::NotTested);
    if (!failed.empty()) {
        Paragraph(blocks, "Failed: CPU " + sys::FormatCpuList(failed));
    } else if (untested.empty()) {
        Paragraph(blocks, "No CPU failed.");
    }
    if (!untested.empty()) {
        Paragraph(blocks, fmt::format("Not tested: CPU {} (the test ended before it ran there)",
                                      sys::FormatCpuList(untested)));
    }
}

void WriteModeFigures(Blocks&, const SystemOnlyResult&) {}

void WriteWarnings(Blocks& blocks, const std::vector<measure::Warning>& warnings) {
    if (warnings.empty()) {
        return;
    }
    Paragraph(blocks, "Warnings:");
    std::vector<std::string> texts;
    for (const measure::Warning& warning : warnings) {
        texts.push_back(warning.text);
    }
    List(blocks, texts);
}

std::string HostCell(const measure::Measurement& measurement) {
    return measurement.host && measurement.host->name ? *measurement.host->name : "-";
}

std::string WarningCodes(const std::vector<measure::Warning>& warnings) {
    std::vector<std::string> codes;
    for (const measure::Warning& warning : warnings) {
        codes.emplace_back(measure::WarningName(warning.code));
    }
    return codes.empty() ? "-" : fmt::format("{}", fmt::join(codes, ", "));
}

// "Result 2 takes 3.6 % less time than result 1: result 2 is faster."
std::optional<std::string> ScoreDifferenceText(const analysis::Comparison& comparison) {
    if (comparison.faster) {
        const double percent = *comparison.differencePercent;
        return fmt::format("Result {} takes {:.1f} % {} time than result {}: result {} is faster.",
                           comparison.second.id, std::abs(percent), percent < 0 ? "less" : "more",
                           comparison.first.id, *comparison.faster);
    }
    if (comparison.differencePercent) {
        return "Both take the same time.";
    }
    return std::nullopt;
}

std::vector<std::string> TestedTexts(const analysis::Comparison& comparison) {
    std::vector<std::string> texts;
    if (comparison.tested) {
        texts.push_back(fmt::format(
            "Result {} against result {}, by Welch's t-test on the runs: {}", comparison.second.id,
            comparison.first.id, DifferenceText(*comparison.tested)));
    }
    if (comparison.singleCore) {
        texts.push_back("Single core: " + DifferenceText(*comparison.singleCore));
    }
    if (const auto& ratio = comparison.multiCoreRatio) {
        texts.push_back(fmt::format(
            "Multi-core ratio: {:.2f} -> {:.2f}, {:+.2f} (95 % CI {:+.2f} to {:+.2f}){}",
            ratio->first, ratio->second, ratio->difference, ratio->interval95.low,
            ratio->interval95.high, ratio->significant ? "" : ": no significant difference"));
    }
    return texts;
}

}  // namespace

void WriteMarkdown(const measure::Measurement& measurement, std::ostream& out) {
    Blocks blocks(out);
    // The processor first: a mode name never ends in a '#' that would close the heading.
    blocks.Next() << "## " << Inline(measurement.system.processor.value_or("Unknown processor"))
                  << ": " << measurement.Mode().name << '\n';
    WriteSystem(blocks, measurement);
    std::visit([&blocks](const auto& result) { WriteModeFigures(blocks, result); },
               measurement.result);
    WriteWarnings(blocks, measurement.warnings);
}

void WriteMarkdown(const std::vector<record::SavedResult>& history, std::ostream& out) {
    if (history.empty()) {
        out << "No saved results yet.\n";
        return;
    }
    std::vector<Row> rows;
    for (const record::SavedResult& saved : history) {
        const measure::Measurement& m = saved.measurement;
        rows.push_back({std::to_string(saved.id), m.measuredAt, HostCell(m),
                        std::string(m.Mode().name), saved.label.value_or("-"), m.Headline().text,
                        YesNo(m.Verified()), WarningCodes(m.warnings)});
    }
    Blocks blocks(out);
    Table(blocks,
          {{"Id", true},
           {"Date"},
           {"Host"},
           {"Mode"},
           {"Label"},
           {"Score"},
           {"Verified"},
           {"Warnings"}},
          rows);
}

void WriteMarkdown(const analysis::Comparison& comparison, std::ostream& out) {
    Blocks blocks(out);
    blocks.Next() << fmt::format("## Results {} and {} compared\n", comparison.first.id,
                                 comparison.second.id);
    std::vector<Row> sides;
    for (const record::SavedResult* side : {&comparison.first, &comparison.second}) {
        const measure::Measurement& m = side->measurement;
        sides.push_back({std::to_string(side->id), m.measuredAt, std::string(m.Mode().name),
                         m.Headline().text, side->label.value_or("-")});
    }
    Table(blocks, {{"Result", true}, {"Taken at"}, {"Mode"}, {"Score"}, {"Label"}}, sides);
    if (const auto text = ScoreDifferenceText(comparison)) {
        Paragraph(blocks, *text);
    }
    List(blocks, TestedTexts(comparison));
    std::vector<Row> cpus;
    for (const analysis::CpuDifference& cpu : comparison.cpus) {
        cpus.push_back({std::to_string(cpu.cpu), fmt::format("{:.0f}", cpu.firstUs),
                        fmt::format("{:.0f}", cpu.secondUs),
                        fmt::format("{:+.1f} %", cpu.differencePercent), TestedCell(cpu.tested)});
    }
    Table(blocks,
          {{"CPU", true},
           {"First µs", true},
           {"Second µs", true},
           {"Change", true},
           {"95 % CI of the change"}},
          cpus);
    std::vector<Row> systems;
    for (const analysis::SystemDifference& difference : comparison.systemDifferences) {
        systems.push_back({difference.field, difference.first, difference.second});
    }
    Table(blocks,
          {{"Differs"},
           {fmt::format("Result {}", comparison.first.id)},
           {fmt::format("Result {}", comparison.second.id)}},
          systems);
    WriteWarnings(blocks, comparison.warnings);
}

}  // namespace report
