#include "report/text.h"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <ostream>

namespace report {
namespace {

// A byte a terminal would act on (ESC, BEL, CR, a line break in a table
// cell), or one of Unicode's C1 controls, which some terminals act on too.
bool IsControl(std::string_view text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    return byte < 0x20 || byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next <= 0x9F);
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

void PrintSystem(const measure::Measurement& measurement, std::ostream& out) {
    if (measurement.host) {
        out << "Host: " << Printable(HostText(*measurement.host)) << '\n';
        if (const auto firmware = FirmwareText(*measurement.host)) {
            out << "Firmware: " << Printable(*firmware) << '\n';
        }
    }
    const sys::SystemReport& system = measurement.system;
    out << "Processor: " << Printable(system.processor.value_or("unknown")) << '\n'
        << "Kernel: " << Printable(KernelText(system)) << '\n'
        << "CPUs: " << CpusText(system) << '\n'
        << "Frequency scaling: " << Printable(FrequencyText(system.frequency)) << '\n';
    PrintFrequencies(system.frequency, out);
    out << "Virtual machine: " << Printable(VirtualMachineText(system)) << '\n';
    const measure::Build& build = measurement.build;
    fmt::print(out, "Pellucor {}; engine built by {} with {}\n", build.version,
               build.engineCompiler, build.engineFlags);
    out << "Measured at: " << measurement.measuredAt << '\n';
}

// A grid under its headings, each column as wide as the figures ask; the
// last one as wide as its text, so that no line ends in blanks.
void PrintGrid(const Table& table, std::ostream& out) {
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (table.columns[i].ForPeople()) {
            shown.push_back(i);
        }
    }
    const auto printRow = [&](const auto& textOf) {
        for (std::size_t k = 0; k < shown.size(); ++k) {
            const Column& column = table.columns[shown[k]];
            const std::string text = Printable(textOf(shown[k]));
            out << std::string(k == 0 ? 0 : static_cast<std::size_t>(column.gap), ' ');
            if (k + 1 == shown.size()) {
                out << text;
            } else if (column.align == Align::Right) {
                fmt::print(out, "{:>{}}", text, column.width);
            } else {
                fmt::print(out, "{:<{}}", text, column.width);
            }
        }
        out << '\n';
    };
    printRow([&](std::size_t i) { return std::string(table.columns[i].title); });
    for (const auto& row : table.rows) {
        printRow([&](std::size_t i) { return row[i].text; });
    }
}

void PrintBlock(const Block& block, std::ostream& out) {
    if (const auto* line = std::get_if<Line>(&block)) {
        out << Printable(line->text) << '\n';
    } else if (const auto* items = std::get_if<Items>(&block)) {
        for (const std::string& item : items->items) {
            out << Printable(item) << '\n';
        }
    } else {
        const Table& table = std::get<Table>(block);
        const bool forPeople = std::ranges::any_of(table.columns, &Column::ForPeople);
        if (!table.lines.empty()) {
            for (const std::string& line : table.lines) {
                out << Printable(line) << '\n';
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
    PrintBlocks(FiguresOf(measurement).blocks, out);
}

void PrintText(const std::vector<record::SavedResult>& history, std::ostream& out) {
    if (history.empty()) {
        out << "No saved results yet.\n";
        return;
    }
    PrintGrid(HistoryTable(history), out);
}

void PrintText(const analysis::Comparison& comparison, std::ostream& out) {
    PrintBlocks(ComparisonBlocks(comparison), out);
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

}  // namespace report
