#include "report/text.h"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>
#include <ostream>

#include "report/utf8.h"

namespace report {
namespace {

// A character a terminal would act on (ESC, BEL, CR, a line break in a
// table cell, one of Unicode's C1 controls) or one that would reorder the
// text after it (a bidirectional control, as U+202E turns "exe.txt" into
// "txt.exe"); line and paragraph separators too, which some viewers break at.
bool ActsOnDisplay(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Part of a line: its text, and where it stands in a column, the column's
// width and the blanks before it.
struct Piece {
    std::string_view text;
    std::size_t width = 0;
    Align align = Align::Left;
    std::size_t gap = 0;
};

// Every line of the text renderer is written here, and only here, its text
// shown as text: whatever a stored result holds, it cannot act on the
// terminal. A column is as wide as its text is shown.
void WriteLine(std::ostream& out, const std::vector<Piece>& pieces) {
    for (const Piece& piece : pieces) {
        const std::string shown = Printable(piece.text);
        out << std::string(piece.gap, ' ');
        if (piece.align == Align::Right) {
            fmt::print(out, "{:>{}}", shown, piece.width);
        } else {
            fmt::print(out, "{:<{}}", shown, piece.width);
        }
    }
    out << '\n';
}

void WriteLine(std::ostream& out, std::string_view line) {
    WriteLine(out, {{.text = line}});
}

void PrintFrequencies(const std::optional<sys::FrequencyScaling>& scaling, std::ostream& out) {
    if (!scaling) {
        return;
    }
    const auto megahertz = [](const std::optional<std::uint64_t>& khz) {
        return khz ? std::to_string(*khz / 1000) : std::string("?");
    };
    for (const auto& cpu : scaling->cpus) {
        WriteLine(out, fmt::format("  CPU {}: {} MHz now, {} MHz at most, governor {}", cpu.cpu,
                                   megahertz(cpu.currentKhz), megahertz(cpu.maxKhz),
                                   cpu.governor.value_or("unknown")));
    }
}

void PrintSystem(const measure::Measurement& measurement, std::ostream& out) {
    if (measurement.host) {
        WriteLine(out, "Host: " + HostText(*measurement.host));
        if (const auto firmware = FirmwareText(*measurement.host)) {
            WriteLine(out, "Firmware: " + *firmware);
        }
    }
    const sys::SystemReport& system = measurement.system;
    WriteLine(out, "Processor: " + system.processor.value_or("unknown"));
    WriteLine(out, "Kernel: " + KernelText(system));
    WriteLine(out, "CPUs: " + CpusText(system));
    WriteLine(out, "Frequency scaling: " + FrequencyText(system.frequency));
    PrintFrequencies(system.frequency, out);
    WriteLine(out, "Virtual machine: " + VirtualMachineText(system));
    const measure::Build& build = measurement.build;
    WriteLine(out, fmt::format("Pellucor {}; engine built by {} with {}", build.version,
                               build.engineCompiler, build.engineFlags));
    WriteLine(out, "Measured at: " + measurement.measuredAt);
}

// A grid under its headings, each column as wide as the figures ask.
void PrintGrid(const Table& table, std::ostream& out) {
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (table.columns[i].ForPeople()) {
            shown.push_back(i);
        }
    }
    // The last column as wide as its text, so that no line ends in blanks.
    const auto printRow = [&](const auto& textOf) {
        std::vector<Piece> pieces;
        for (std::size_t k = 0; k < shown.size(); ++k) {
            const Column& column = table.columns[shown[k]];
            pieces.push_back(
                {.text = textOf(shown[k]),
                 .width = k + 1 == shown.size() ? 0 : static_cast<std::size_t>(column.width),
                 .align = column.align,
                 .gap = k == 0 ? 0 : static_cast<std::size_t>(column.gap)});
        }
        WriteLine(out, pieces);
    };
    printRow([&](std::size_t i) { return table.columns[i].title; });
    for (const auto& row : table.rows) {
        printRow([&](std::size_t i) { return std::string_view(row[i].text); });
    }
}

void PrintBlock(const Block& block, std::ostream& out) {
    if (const auto* line = std::get_if<Line>(&block)) {
        WriteLine(out, line->text);
    } else if (const auto* items = std::get_if<Items>(&block)) {
        for (const std::string& item : items->items) {
            WriteLine(out, item);
        }
    } else {
        const Table& table = std::get<Table>(block);
        const bool forPeople = std::ranges::any_of(table.columns, &Column::ForPeople);
        if (!table.lines.empty()) {
            for (const std::string& line : table.lines) {
                WriteLine(out, line);
            }
        } else if (forPeople && !table.rows.empty()) {
            PrintGrid(table, out);
        }
    }
}

void PrintBlocks(const std::vector<Block>& blocks, std::ostream& out) {
    for (const Block& block : blocks) {
        PrintBlock(block, out);
    }
}

void PrintMachines(const analysis::ProcessorModel& model, std::ostream& out) {
    std::vector<std::string> medians;
    for (const auto& [mode, ms] : model.medianMs) {
        medians.push_back(fmt::format("{} {} ms", mode, ms));
    }
    WriteLine(
        out,
        fmt::format("{}: {} machine{}{}", model.processor, model.machines.size(),
                    model.machines.size() == 1 ? "" : "s",
                    medians.empty() ? "" : fmt::format("; median {}", fmt::join(medians, ", "))));
    for (const auto& machine : model.machines) {
        std::vector<std::string> modes;
        for (const auto& [mode, scores] : machine.modes) {
            modes.push_back(fmt::format(
                "{} best {} ms, median {} ms ({} result{}{})", mode, scores.bestMs, scores.medianMs,
                scores.results, scores.results == 1 ? "" : "s",
                scores.disturbed > 0 ? fmt::format(", {} disturbed", scores.disturbed) : ""));
        }
        const std::string scores =
            modes.empty() ? "no verified score" : fmt::format("{}", fmt::join(modes, "; "));
        WriteLine(out, {{.text = machine.thisMachine ? "  *" : "   "},
                        {.text = machine.name.value_or("not named"), .width = 20, .gap = 1},
                        {.text = scores, .gap = 1}});
    }
}

}  // namespace

// Bytes that are not UTF-8 are shown one by one ("\xFF"), characters by
// their code point ("\u202E"), those below 0x80 as bytes ("\x1B").
std::string Printable(std::string_view text) {
    std::string shown;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = NextUtf8(text, i);
        if (!step.character) {
            for (std::size_t k = 0; k < step.length; ++k) {
                shown += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[i + k]));
            }
        } else if (ActsOnDisplay(*step.character)) {
            const auto code = static_cast<std::uint32_t>(*step.character);
            shown += code < 0x80 ? fmt::format("\\x{:02X}", code) : fmt::format("\\u{:04X}", code);
        } else {
            shown += text.substr(i, step.length);
        }
        i += step.length;
    }
    return shown;
}

void PrintText(const measure::Measurement& measurement, std::ostream& out) {
    PrintSystem(measurement, out);
    PrintBlocks(FiguresOf(measurement).blocks, out);
}

void PrintText(const std::vector<record::SavedResult>& history, std::ostream& out) {
    if (history.empty()) {
        WriteLine(out, "No saved results yet.");
        return;
    }
    PrintGrid(HistoryTable(history), out);
}

void PrintText(const analysis::Comparison& comparison, std::ostream& out) {
    PrintBlocks(ComparisonBlocks(comparison), out);
}

void PrintText(const std::vector<analysis::ProcessorModel>& machines, std::ostream& out) {
    for (const auto& model : machines) {
        PrintMachines(model, out);
    }
    WriteLine(out, "Reference scores of the window's table (series, ms):");
    for (const auto& reference : analysis::ReferenceScores()) {
        WriteLine(out, fmt::format("    {:<34} {:>5}", reference.processor, reference.ms));
    }
    WriteLine(out, "* this machine; smaller is faster");
}

void PrintText(const analysis::Outliers& outliers, std::ostream& out) {
    WriteLine(out,
              "Slow CPUs (more than 3 scaled deviations and 3 % above the median of their model "
              "and kind):");
    for (const auto& cpu : outliers.slowCpus) {
        WriteLine(out, fmt::format("  {} CPU {} ({}, {}): {:.1f} ms against {:.1f} ms, result {}",
                                   cpu.machine, cpu.cpu, cpu.kind, cpu.processor,
                                   cpu.meanUs / 1000.0, cpu.medianUs / 1000.0, cpu.resultId));
    }
    WriteLine(out, "Wrong runs (CPUs that do not compute reliably):");
    for (const auto& run : outliers.wrongRuns) {
        WriteLine(out,
                  fmt::format("  {}: result {} ({}, {}){}", run.machine, run.resultId, run.mode,
                              run.takenAt, run.cpu ? fmt::format(", CPU {}", *run.cpu) : ""));
    }
    WriteLine(out, "Disturbed results (kept out of the medians):");
    for (const auto& result : outliers.disturbed) {
        WriteLine(out, fmt::format("  {}: result {}: {}", result.machine, result.resultId,
                                   fmt::join(measure::WarningNames(result.codes), ", ")));
    }
    if (outliers.slowCpus.empty() && outliers.wrongRuns.empty() && outliers.disturbed.empty()) {
        WriteLine(out, "Nothing stands out.");
    }
}

void PrintWarnings(const std::vector<measure::Warning>& warnings, std::string_view program,
                   std::ostream& err) {
    for (const measure::Warning& warning : warnings) {
        WriteLine(err, fmt::format("{}: warning: {}", program, warning.text));
    }
}

}  // namespace report
