#include "report/csv.h"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "measure/statistics.h"

namespace report {
namespace {

using measure::AllCoresResult;
using measure::CpuSeries;
using measure::PerCoreResult;
using measure::SeriesResult;
using measure::StressCpuResult;
using measure::StressResult;
using measure::SystemOnlyResult;

using Row = std::vector<std::string>;

void WriteRow(const Row& fields, std::ostream& out) {
    fmt::print(out, "{}\n", fmt::join(fields, ","));
}

// A field of text, quoted where it holds a comma, a quote or a line break.
std::string Text(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c == '"' ? "\"\"" : std::string(1, c);
    }
    return quoted + '"';
}

// Text from outside (a label, a host name): one that starts like a formula
// gets a leading quote, which a spreadsheet shows as text instead of
// running it. A tab or a carriage return can hide such a start.
std::string UserText(const std::optional<std::string>& text) {
    if (!text) {
        return "";
    }
    const bool formula = !text->empty() &&
                         std::string_view("=+-@\t\r").find(text->front()) != std::string_view::npos;
    return Text(formula ? "'" + *text : *text);
}

// The shortest text that reads back as the same number. fmt, unlike a
// stream, never takes the locale's decimal comma or digit grouping.
template <typename Number>
std::string Figure(Number value) {
    return fmt::format("{}", value);
}

template <typename Number>
std::string Figure(const std::optional<Number>& value) {
    return value ? Figure(*value) : "";
}

std::string Fixed(const std::optional<double>& value, int decimals) {
    return value ? fmt::format("{:.{}f}", *value, decimals) : "";
}

std::string Boolean(bool value) {
    return value ? "true" : "false";
}

std::string VerdictField(const std::optional<measure::CpuVerdict>& verdict) {
    return verdict ? std::string(measure::VerdictName(verdict->verdict)) : "";
}

std::optional<double> Ghz(const measure::Observation& observed) {
    return observed.clock ? std::optional(observed.clock->ghz) : std::nullopt;
}

void WriteModeRows(std::string_view mode, const SeriesResult& result, std::ostream& out) {
    WriteRow({"mode", "cpu", "run", "ms", "us", "verified"}, out);
    const measure::Series& series = result.series;
    for (std::size_t i = 0; i < series.runsMs.size(); ++i) {
        const int run = static_cast<int>(i + 1);
        const auto us = i < series.runsUs.size() ? std::optional(series.runsUs[i]) : std::nullopt;
        WriteRow({Text(mode), Figure(result.pinnedCpu), std::to_string(run),
                  std::to_string(series.runsMs[i]), Figure(us),
                  Boolean(std::ranges::find(series.wrongRuns, run) == series.wrongRuns.end())},
                 out);
    }
}

void WriteCpuRows(std::string_view mode, const std::vector<CpuSeries>& cpus, std::ostream& out) {
    WriteRow({"mode", "cpu", "core", "package", "kind", "mean_ms", "mean_us", "ci95_low_us",
              "ci95_high_us", "clock_ghz", "max_temperature_c", "verdict", "verified"},
             out);
    for (const CpuSeries& cpu : cpus) {
        const measure::Series& series = cpu.series;
        const auto interval = measure::StatisticsOf(series.runsUs).meanInterval95;
        WriteRow({Text(mode), std::to_string(cpu.place.cpu), std::to_string(cpu.place.core),
                  std::to_string(cpu.place.package), Text(cpu.place.kind),
                  std::to_string(series.meanMs), std::to_string(series.meanUs),
                  Fixed(interval ? std::optional(interval->low) : std::nullopt, 1),
                  Fixed(interval ? std::optional(interval->high) : std::nullopt, 1),
                  Figure(Ghz(series.observed)), Figure(series.observed.maxTemperatureC),
                  VerdictField(cpu.verdict), Boolean(series.Verified())},
                 out);
    }
}

void WriteModeRows(std::string_view mode, const PerCoreResult& result, std::ostream& out) {
    WriteCpuRows(mode, result.cpus, out);
}

void WriteModeRows(std::string_view mode, const AllCoresResult& result, std::ostream& out) {
    WriteCpuRows(mode, result.cpus, out);
}

std::string OutcomeField(StressCpuResult::Outcome outcome) {
    switch (outcome) {
    case StressCpuResult::Outcome::Failed: return "failed";
    case StressCpuResult::Outcome::NotTested: return "untested";
    default: return "passed";
    }
}

void WriteModeRows(std::string_view mode, const StressResult& result, std::ostream& out) {
    WriteRow({"mode", "cpu", "kind", "runs_verified", "mean_us", "clock_ghz", "max_temperature_c",
              "verdict", "result"},
             out);
    for (const StressCpuResult& cpu : result.cpus) {
        WriteRow(
            {Text(mode), std::to_string(cpu.cpu), Text(cpu.kind), std::to_string(cpu.runsVerified),
             Figure(cpu.meanUs), Figure(Ghz(cpu.observed)), Figure(cpu.observed.maxTemperatureC),
             VerdictField(cpu.verdict), OutcomeField(cpu.Result())},
            out);
    }
}

// The system report alone has no figures to tabulate.
void WriteModeRows(std::string_view, const SystemOnlyResult&, std::ostream&) {}

std::string WarningCodes(const std::vector<measure::Warning>& warnings) {
    std::vector<std::string> codes;
    for (const measure::Warning& warning : warnings) {
        codes.emplace_back(measure::WarningName(warning.code));
    }
    return fmt::format("{}", fmt::join(codes, ";"));
}

std::optional<std::string> HostName(const measure::Measurement& measurement) {
    return measurement.host ? measurement.host->name : std::nullopt;
}

// The interval and the verdict of a tested difference; empty where it was not tested.
Row TestedFields(const std::optional<measure::Difference>& tested) {
    if (!tested) {
        return {"", "", ""};
    }
    return {fmt::format("{:.2f}", tested->percentInterval95.low),
            fmt::format("{:.2f}", tested->percentInterval95.high), Boolean(tested->significant)};
}

void WriteDifferenceRow(Row fields, const std::optional<measure::Difference>& tested,
                        std::ostream& out) {
    const Row testedFields = TestedFields(tested);
    fields.insert(fields.end(), testedFields.begin(), testedFields.end());
    WriteRow(fields, out);
}

}  // namespace

void WriteCsv(const measure::Measurement& measurement, std::ostream& out) {
    std::visit([&](const auto& result) { WriteModeRows(measurement.Mode().name, result, out); },
               measurement.result);
}

void WriteCsv(const std::vector<record::SavedResult>& history, std::ostream& out) {
    WriteRow({"id", "measured_at", "host", "mode", "label", "score", "score_ms", "score_us",
              "verified", "warnings"},
             out);
    for (const record::SavedResult& saved : history) {
        const measure::Measurement& m = saved.measurement;
        const measure::Score score = m.Headline();
        WriteRow({std::to_string(saved.id), Text(m.measuredAt), UserText(HostName(m)),
                  Text(m.Mode().name), UserText(saved.label), Text(score.text), Figure(score.ms),
                  Figure(score.us), Boolean(m.Verified()), WarningCodes(m.warnings)},
                 out);
    }
}

void WriteCsv(const analysis::Comparison& comparison, std::ostream& out) {
    WriteRow({"first_id", "second_id", "cpu", "first_us", "second_us", "difference_percent",
              "ci95_low_percent", "ci95_high_percent", "significant"},
             out);
    const std::string first = std::to_string(comparison.first.id);
    const std::string second = std::to_string(comparison.second.id);
    WriteDifferenceRow(
        {first, second, "", Figure(comparison.first.measurement.Headline().us),
         Figure(comparison.second.measurement.Headline().us), Figure(comparison.differencePercent)},
        comparison.tested, out);
    for (const analysis::CpuDifference& cpu : comparison.cpus) {
        WriteDifferenceRow({first, second, std::to_string(cpu.cpu), Figure(cpu.firstUs),
                            Figure(cpu.secondUs), Figure(cpu.differencePercent)},
                           cpu.tested, out);
    }
}

}  // namespace report
