/*
 * Renders measurements, histories, comparisons, rankings, standings and outliers as lines of text
 * for a terminal. The PrintText overloads turn their argument into lines, tables or sections,
 * which all end in WriteLine, where Printable escapes what could steer the terminal. Widths are
 * therefore counted on the escaped text, in characters and not bytes, by ShownWidth, CutTo and
 * Wrapped. General tables are fitted by FittedWidths and written by PrintGrid, while the ranking
 * of machines has a layout of its own. Headings are translated, so their widths are measured at
 * run time. Nothing is kept between calls.
 */
#include "report/text.h"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>

#include "measure/sentences.h"
#include "record/summary.h"
#include "report/figures/cells.h"
#include "report/utf8.h"
#include "sys/topology.h"
#include "sys/translation.h"

namespace report {
namespace {

// Both the layout and the rows take the name from here, so the placeholder for a machine without a
// name is measured exactly as it is printed.
std::string ShownName(const analysis::RankedMachine& machine) {
    return machine.name ? record::ShownMachineName(*machine.name) : _(record::UnnamedMachine);
}

// A character a terminal would act on (ESC, BEL, CR, a line break in a
// table cell, one of Unicode's C1 controls) or one that would reorder the
// text after it (a bidirectional control, as U+202E turns "exe.txt" into
// "txt.exe"); line and paragraph separators too, which some viewers break at.
bool ActsOnDisplay(char32_t c) {
    // In order: the C0 controls, tab included; DEL and the C1 controls; the Arabic letter mark and
    // the left-to-right and right-to-left marks; the line and paragraph separators with the
    // bidirectional embeddings and overrides; the bidirectional isolates.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Part of a line: its text, and where it stands in a column, the column's
// width and the blanks before it.
struct Piece {
    // A view, not a copy: the string behind it must live until WriteLine returns.
    std::string_view text;
    // A minimum: shorter text is padded to it, longer text is not cut. 0 pads nothing, as a line's
    // last piece wants.
    std::size_t width = 0;
    Align align = Align::Left;
    std::size_t gap = 0;
};

// Every line of the text renderer is written here, and only here, its text
// shown as text: whatever a stored result holds, it cannot act on the
// terminal. A column is as wide as its text is shown.
void WriteLine(std::ostream& out, const std::vector<Piece>& pieces) {
    for (const Piece& piece : pieces) {
        // Text that CutTo or Wrapped has already escaped passes through unchanged, because an
        // escape consists of plain ASCII and a backslash is not escaped itself.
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

// "Kernel: Linux 6.1.0 (x86_64)": a fact after its name, in the reader's words.
void WriteFact(std::ostream& out, const char* named, std::string_view fact) {
    // The format is translated at run time, so fmt cannot check it while compiling. A translation
    // that asks for more arguments than are passed makes fmt throw; the same holds for each
    // fmt::runtime below.
    WriteLine(out, fmt::format(fmt::runtime(named), fact));
}

// Writes one line for each CPU below the summary that PrintSystem has just written, and nothing
// where no scaling was recorded.
void PrintFrequencies(const std::optional<sys::FrequencyScaling>& scaling, std::ostream& out) {
    if (!scaling) {
        return;
    }
    const auto megahertz = [](const std::optional<std::uint64_t>& khz) {
        // Whole megahertz, the rest dropped: 2400999 kHz is shown as 2400. An unread frequency is
        // a question mark, which cannot be taken for a figure.
        return khz ? std::to_string(*khz / 1000) : std::string("?");
    };
    for (const auto& cpu : scaling->cpus) {
        WriteLine(out, fmt::format(fmt::runtime(_("  CPU {}: {} MHz now, {} MHz at most, "
                                                  "governor {}")),
                                   cpu.cpu, megahertz(cpu.currentKhz), megahertz(cpu.maxKhz),
                                   cpu.governor.value_or(_("unknown"))));
    }
}

void PrintSystem(const measure::Measurement& measurement, std::ostream& out) {
    // Host and firmware lines appear only where they were recorded. The lines after them are
    // always written, with a word such as "unknown" for a missing processor, so their absence
    // cannot be overlooked.
    if (measurement.host) {
        WriteFact(out, _("Host: {}"), HostText(*measurement.host));
        if (const auto firmware = FirmwareText(*measurement.host)) {
            WriteFact(out, _("Firmware: {}"), *firmware);
        }
    }
    const sys::SystemReport& system = measurement.system;
    WriteFact(out, _("Processor: {}"), system.processor.value_or(_("unknown")));
    WriteFact(out, _("Kernel: {}"), KernelText(system));
    WriteFact(out, _("CPUs: {}"), CpusText(system));
    WriteFact(out, _("Frequency scaling: {}"), FrequencyText(system.frequency));
    PrintFrequencies(system.frequency, out);
    WriteFact(out, _("Virtual machine: {}"), VirtualMachineText(system));
    const measure::Build& build = measurement.build;
    WriteLine(out, fmt::format(fmt::runtime(_("Pellucor {}; engine built by {} with {}")),
                               build.version, build.engineCompiler, build.engineFlags));
    WriteFact(out, _("Measured at: {}"), measurement.measuredAt);
}

// How many columns the text takes on a terminal, its escapes shown.
std::size_t ShownWidth(std::string_view text) {
    // Measured after escaping, since that is what reaches the terminal: a single ESC byte counts
    // as 4, for "\x1B".
    const std::string shown = Printable(text);
    std::size_t characters = 0;
    for (std::size_t at = 0; at < shown.size(); at += NextUtf8(shown, at).length) {
        ++characters;
    }
    return characters;
}

// The text in lines of at most `width` characters, broken between words,
// each line after the first behind `indent`; a word wider than a line is
// cut to its width.
std::vector<std::string> Wrapped(std::string_view text, std::size_t width,
                                 std::string_view indent) {
    // Starting with one empty line keeps lines.back() valid from the first word on, and makes an
    // empty text come out as one empty line.
    std::vector<std::string> lines{""};
    // The characters on the current line, its indent included. Whether a word stands on it is kept
    // apart in lineStarted, so that no extra blank follows the indent.
    std::size_t used = 0;
    bool lineStarted = false;
    // Each blank ends a word, even an empty one, so blanks at the start survive: "  x" is read as
    // "", "" and "x", joined again by two blanks. PrintSection and PrintModelHeading rely on this
    // for their indentation.
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        // Cut to what remains beside the indent, so that the word fits on a continuation line too.
        // The subtraction is unsigned: the width must be larger than the indent.
        const std::string word = CutTo(text.substr(at, end - at), width - indent.size());
        const std::size_t wordWidth = ShownWidth(word);
        // The 1 is the blank before the word. With a width of 10 and 4 characters used, a word of
        // 5 still fits and one of 6 starts a new line.
        if (lineStarted && used + 1 + wordWidth > width) {
            lines.emplace_back(indent);
            used = indent.size();
            lineStarted = false;
        }
        if (lineStarted) {
            lines.back() += ' ';
            ++used;
        }
        lines.back() += word;
        used += wordWidth;
        lineStarted = true;
        // Steps over the blank. After the last word this passes the end of the text and stops the
        // loop.
        at = end + 1;
    }
    return lines;
}

void WriteWrapped(std::ostream& out, std::string_view text, std::size_t width,
                  std::string_view indent = "    ") {
    for (const std::string& line : Wrapped(text, width, indent)) {
        WriteLine(out, line);
    }
}

// Narrows the widest of the columns that `mayNarrow`, a character at a
// time, down to their headings' widths, until the lines take `width`.
template <typename MayNarrow>
void Narrow(std::vector<std::size_t>& widths, const std::vector<std::size_t>& narrowest,
            std::size_t& total, std::size_t width, MayNarrow mayNarrow) {
    // The total must be the sum of the widths and the gaps, and is kept in step with them. Taking
    // from the widest each time levels the columns: 12 and 10 with 4 characters too many become
    // 11, 10, then 9 for the first and 9 for the second. Of equally wide columns the leftmost
    // gives way first.
    while (total > width) {
        std::optional<std::size_t> widest;
        for (std::size_t k = 0; k < widths.size(); ++k) {
            if (mayNarrow(k) && widths[k] > narrowest[k] &&
                (!widest || widths[k] > widths[*widest])) {
                widest = k;
            }
        }
        // Nothing is left to narrow, so the lines stay wider than asked.
        if (!widest) {
            return;
        }
        --widths[*widest];
        --total;
    }
}

// The shown columns of a table, each as wide as its widest text and at
// least its own width. Where that would make lines wider than `width`, the
// columns of text from outside give way first, then the other columns of
// words: figures are never cut.
std::vector<std::size_t> FittedWidths(const Table& table, const std::vector<std::size_t>& shown,
                                      std::size_t width) {
    std::vector<std::size_t> widths, narrowest;
    std::size_t total = 0;
    for (std::size_t k = 0; k < shown.size(); ++k) {
        const Column& column = table.columns[shown[k]];
        // A column's own width is a lower limit for its first estimate; its title and its longest
        // cell can widen it.
        std::size_t widest = std::max<std::size_t>(column.width, ShownWidth(column.title));
        for (const auto& row : table.rows) {
            widest = std::max(widest, ShownWidth(row[shown[k]].text));
        }
        widths.push_back(widest);
        // This is what protects the figures: a column that is not aligned left has its full width
        // as its narrowest, so Narrow finds nothing to take from it. A left-aligned one can shrink
        // to its title.
        narrowest.push_back(column.align == Align::Left ? ShownWidth(column.title) : widest);
        // The first shown column counts no gap because PrintGrid writes none before it; the two
        // must agree or the lines miss their width.
        total += widest + (k == 0 ? 0 : static_cast<std::size_t>(column.gap));
    }
    // The second pass continues from the total the first one left, and ends at once if the lines
    // already fit.
    Narrow(widths, narrowest, total, width,
           [&](std::size_t k) { return table.columns[shown[k]].givesWayFirst; });
    Narrow(widths, narrowest, total, width, [](std::size_t) { return true; });
    return widths;
}

// A grid under its headings, each column as wide as the figures ask and
// the lines no wider than `width` where cutting words can make them so.
void PrintGrid(const Table& table, std::size_t width, std::ostream& out) {
    // Indexes into table.columns. Below, k counts shown columns and shown[k] finds the column or
    // cell, while the widths are indexed by k alone.
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (table.columns[i].ForPeople()) {
            shown.push_back(i);
        }
    }
    const std::vector<std::size_t> widths = FittedWidths(table, shown, width);
    // The last column as wide as its text, so that no line ends in blanks.
    const auto printRow = [&](const auto& textOf) {
        // All cells are cut and stored before any piece is made, because the pieces hold views
        // into them: a vector still growing would move its strings and leave those views dangling.
        std::vector<std::string> cells;
        for (std::size_t k = 0; k < shown.size(); ++k) {
            cells.push_back(CutTo(textOf(shown[k]), widths[k]));
        }
        std::vector<Piece> pieces;
        for (std::size_t k = 0; k < shown.size(); ++k) {
            const Column& column = table.columns[shown[k]];
            pieces.push_back({.text = cells[k],
                              .width = k + 1 == shown.size() ? 0 : widths[k],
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

void PrintBlock(const Block& block, std::size_t width, std::ostream& out) {
    // Handles the three kinds a block can be; the last is taken by std::get, which would throw if
    // a fourth were added to the variant and not handled here.
    if (const auto* line = std::get_if<Line>(&block)) {
        WriteLine(out, line->text);
    } else if (const auto* items = std::get_if<Items>(&block)) {
        for (const std::string& item : items->items) {
            WriteLine(out, item);
        }
    } else {
        const Table& table = std::get<Table>(block);
        const bool forPeople = std::ranges::any_of(table.columns, &Column::ForPeople);
        // Lines that a table brings along replace its grid. Without them the grid is printed only
        // if it has a row and a column meant for people, so no heading stands over nothing.
        if (!table.lines.empty()) {
            for (const std::string& line : table.lines) {
                WriteLine(out, line);
            }
        } else if (forPeople && !table.rows.empty()) {
            PrintGrid(table, width, out);
        }
    }
}

// A result's blocks are laid out at TextColumns whatever the terminal, so
// that `show` prints a saved result as it was printed.
void PrintBlocks(const std::vector<Block>& blocks, std::ostream& out) {
    for (const Block& block : blocks) {
        PrintBlock(block, TextColumns, out);
    }
}

// The columns after the host's: mode, best, median, results, disturbed and
// last measured, each at least as wide as its figures and its heading, after
// 2 blanks, the first after 1.
struct MachineColumn {
    // The untranslated text, marked by N_ for the translators. The table is a compile-time
    // constant, so LayoutOf does the translating when it is used.
    const char* heading;
    std::size_t figures;
};
constexpr std::array<MachineColumn, 6> MachineColumns{{
    {N_("Mode"), 9},
    {N_("Best ms"), 8},
    {N_("Median ms"), 9},
    {N_("Results"), 7},
    {N_("Disturbed"), 9},
    {N_("Last measured"), 10},
}};
// Room for the star that marks this machine and a blank after it.
constexpr std::size_t MarkerWidth = 2;

struct MachineLayout {
    std::vector<std::string> headings;
    std::vector<std::size_t> widths;
    std::size_t placeWidth = 4;
    std::size_t hostWidth = 4;
};

// The host's column takes what the others leave of the line, and never less
// than its heading.
MachineLayout LayoutOf(const analysis::ProcessorModel& model, std::size_t columns) {
    MachineLayout layout;
    layout.placeWidth = std::max<std::size_t>(4, ShownWidth(_("Place")));
    // The single 1 is the blank before the host. The last term is the blanks before the six
    // columns, 1 before the mode and 2 before each of the other five: 2 * 6 - 1 = 11.
    std::size_t others = MarkerWidth + layout.placeWidth + 1 + 2 * MachineColumns.size() - 1;
    for (const MachineColumn& column : MachineColumns) {
        layout.headings.emplace_back(_(column.heading));
        layout.widths.push_back(std::max(column.figures, ShownWidth(layout.headings.back())));
        others += layout.widths.back();
    }
    const std::size_t headingWidth = ShownWidth(_("Host"));
    std::size_t longest = headingWidth;
    for (const auto& machine : model.machines) {
        longest = std::max(longest, ShownWidth(ShownName(machine)));
    }
    // The inner min keeps the unsigned difference from wrapping round when the other columns alone
    // exceed the line; the host then falls back to its heading's width. With the English headings
    // the others take 74, so a line of 100 leaves a host at most 26.
    layout.hostWidth =
        std::max(headingWidth, std::min(longest, columns - std::min(columns, others)));
    return layout;
}

// Views of strings that the caller keeps alive until the row is written.
struct MachineRowStart {
    std::string_view marker, place, host;
};

void PrintMachineRow(const MachineRowStart& start, const MachineLayout& layout,
                     const std::vector<std::string>& cells, std::ostream& out) {
    std::vector<Piece> pieces{{.text = start.marker, .width = MarkerWidth},
                              {.text = start.place, .width = layout.placeWidth},
                              {.text = start.host, .width = layout.hostWidth, .gap = 1}};
    // The first and last cells are aligned left, the figures between them right. A row may have
    // fewer cells than the layout has columns: a single one is both first and last, so it is
    // printed unpadded.
    for (std::size_t k = 0; k < cells.size(); ++k) {
        const bool last = k + 1 == cells.size();
        pieces.push_back({.text = cells[k],
                          .width = last ? 0 : layout.widths.at(k),
                          .align = k == 0 || last ? Align::Left : Align::Right,
                          .gap = k == 0 ? 1u : 2u});
    }
    WriteLine(out, pieces);
}

void PrintModelHeading(const analysis::ProcessorModel& model, std::size_t width,
                       std::ostream& out) {
    const std::size_t machines = model.machines.size();
    // Each variant is a whole sentence for the translators, and P_ picks singular or plural by the
    // number of machines.
    WriteWrapped(out,
                 fmt::format(fmt::runtime(model.virtualMachines
                                              ? P_("{}, virtual machines: {} machine",
                                                   "{}, virtual machines: {} machines", machines)
                                              : P_("{}: {} machine", "{}: {} machines", machines)),
                             model.processor, machines),
                 width);
    std::vector<std::string> medians;
    for (const auto& [mode, us] : model.medianUs) {
        medians.push_back(fmt::format(fmt::runtime(_("{} {} ms")), mode, Tenths(us)));
    }
    // The facts are joined by semicolons on one indented line. A model without medians and with
    // two results left out reads "median none; 2 results not judged: disturbed".
    std::vector<std::string> facts{
        medians.empty() ? std::string(_("median none"))
                        : fmt::format(fmt::runtime(_("median {}")), fmt::join(medians, ", "))};
    if (model.notJudged > 0) {
        facts.push_back(
            fmt::format(fmt::runtime(P_("{} result not judged: disturbed",
                                        "{} results not judged: disturbed", model.notJudged)),
                        model.notJudged));
    }
    if (!model.rankedMode.empty()) {
        facts.push_back(fmt::format(fmt::runtime(_("placed by {}")), model.rankedMode));
    }
    WriteWrapped(out, fmt::format("  {}", fmt::join(facts, "; ")), width);
}

// "2=" where the place is shared with a machine that cannot be told apart.
std::string PlaceText(const analysis::RankedMachine& machine) {
    // A dash stands for a machine that has no place, so the column is not left empty as it is on a
    // machine's further rows.
    return machine.place ? fmt::format("{}{}", *machine.place, machine.sharesPlace ? "=" : "")
                         : "-";
}

std::string TenthsOr(const std::optional<double>& us) {
    return us ? Tenths(*us) : "-";
}

void PrintMachines(const analysis::ProcessorModel& model, std::size_t columns, std::ostream& out) {
    PrintModelHeading(model, columns, out);
    const MachineLayout layout = LayoutOf(model, columns);
    // The headings go through the same function as the rows, which keeps both in the same columns.
    PrintMachineRow({.place = _("Place"), .host = _("Host")}, layout, layout.headings, out);
    for (const auto& machine : model.machines) {
        // Host and place need names of their own, since the row's start only views them;
        // temporaries would be gone before the first row is written.
        const std::string host = CutTo(ShownName(machine), layout.hostWidth);
        const std::string place = PlaceText(machine);
        MachineRowStart start{
            .marker = machine.thisMachine ? "*" : "", .place = place, .host = host};
        // A machine without modes would get no row from the loop below, so it is listed here with
        // words in place of its figures.
        if (machine.modes.empty()) {
            PrintMachineRow(start, layout, {_("no verified score")}, out);
        }
        for (const auto& [mode, scores] : machine.modes) {
            // The first ten characters of the time are its date: 2026-12-15T10:20:00Z becomes
            // 2026-12-15, and a shorter text is taken whole.
            PrintMachineRow(start, layout,
                            {mode, TenthsOr(scores.bestUs), TenthsOr(scores.medianUs),
                             std::to_string(scores.results), std::to_string(scores.disturbed),
                             scores.lastMeasured.substr(0, 10)},
                            out);
            // Further modes of the same machine leave place and host blank. The marker is kept, so
            // each row of this machine carries its star.
            start.place = start.host = "";
        }
    }
}

// This and the next two functions decide what PrintText adds below the ranking, so that a note or
// reference table appears only where the rows above give it a use.
bool AnySharesAPlace(const std::vector<analysis::ProcessorModel>& machines) {
    return std::ranges::any_of(machines, [](const analysis::ProcessorModel& model) {
        return std::ranges::any_of(model.machines, &analysis::RankedMachine::sharesPlace);
    });
}

bool AnyDisturbed(const std::vector<analysis::ProcessorModel>& machines) {
    return std::ranges::any_of(
        machines, [](const analysis::ProcessorModel& model) { return model.notJudged > 0; });
}

bool HasReferenceMode(const std::vector<analysis::ProcessorModel>& machines) {
    return std::ranges::any_of(machines, [](const analysis::ProcessorModel& model) {
        return std::ranges::any_of(model.machines, [](const analysis::RankedMachine& machine) {
            return machine.modes.contains(analysis::ReferenceMode);
        });
    });
}

// A heading and its lines, as wide as `width` lets them; an empty section
// says so.
void PrintSection(std::string_view heading, const std::vector<std::string>& lines,
                  std::size_t width, std::ostream& out) {
    WriteWrapped(out, heading, width, "  ");
    if (lines.empty()) {
        WriteLine(out, _("  none"));
    }
    for (const std::string& line : lines) {
        // The two blanks in front survive the wrapping, and continuation lines take the deeper
        // default indent of four, which sets each entry apart from the next.
        WriteWrapped(out, "  " + line, width);
    }
}

}  // namespace

std::string Tenths(double us) {
    // Takes microseconds and gives milliseconds to one decimal, without the unit: 12340 becomes
    // "12.3".
    return fmt::format("{:.1f}", us / 1000.0);
}

std::string CutTo(std::string_view text, std::size_t width) {
    const std::string shown = Printable(text);
    std::size_t at = 0;
    for (std::size_t characters = 0; at < shown.size(); ++characters) {
        // On the last character allowed, the text is cut only if more follows, and the ellipsis
        // takes that character's place: "abcdef" cut to 4 is "abc…", while "abcd" stays whole. For
        // a width of 0 the comparison does not hold, so nothing is cut.
        if (characters + 1 == width && NextUtf8(shown, at).length + at < shown.size()) {
            return shown.substr(0, at) + "\u2026";
        }
        at += NextUtf8(shown, at).length;
    }
    return shown;
}

// Bytes that are not UTF-8 are shown one by one ("\xFF"), characters by
// their code point ("\u202E"), those below 0x80 as bytes ("\x1B").
std::string Printable(std::string_view text) {
    std::string shown;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = NextUtf8(text, i);
        if (!step.character) {
            // A faulty sequence may span several bytes, and each is written out, so no byte of the
            // stored text is lost from view.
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

std::size_t TextWidth(int columns) {
    // A smaller number, 0 or a negative one included, gives TextColumns. The comparison is made on
    // int before the cast, which would turn a negative number into a huge width.
    return static_cast<std::size_t>(std::max(columns, TextColumns));
}

void PrintText(const std::vector<record::SavedResult>& history, int columns, std::ostream& out) {
    if (history.empty()) {
        WriteLine(out, _("No saved results yet."));
        return;
    }
    PrintGrid(HistoryTable(history), TextWidth(columns), out);
}

// Takes no terminal width, unlike the lists: PrintBlocks lays a comparison out at the fixed
// TextColumns.
void PrintText(const analysis::Comparison& comparison, std::ostream& out) {
    PrintBlocks(ComparisonBlocks(comparison), out);
}

void PrintText(const std::vector<analysis::ProcessorModel>& machines, int columns,
               std::ostream& out) {
    if (machines.empty()) {
        WriteLine(out, _("No saved results yet."));
        return;
    }
    for (const auto& model : machines) {
        PrintMachines(model, TextWidth(columns), out);
    }
    // The reference scores are of one mode, so they are listed only when some machine has a score
    // in that mode to hold against them.
    if (HasReferenceMode(machines)) {
        WriteLine(out, fmt::format(fmt::runtime(_("Reference scores of the window's table ({}, "
                                                  "ms):")),
                                   analysis::ReferenceMode));
        for (const auto& reference : analysis::ReferenceScores()) {
            WriteLine(out, fmt::format("    {:<34} {:>5}", reference.processor, reference.ms));
        }
    }
    const std::size_t width = TextWidth(columns);
    if (AnySharesAPlace(machines)) {
        WriteWrapped(out,
                     _("= machines that share a place cannot be told apart: their scores differ "
                       "by less than the variation between measurements"),
                     width, "  ");
    }
    if (AnyDisturbed(machines)) {
        WriteWrapped(out, _("Best and median leave disturbed results out; Disturbed counts them."),
                     width, "  ");
    }
    WriteLine(out, _("* this machine; smaller is faster"));
}

namespace {

// The models around the place a score would take, its own marked, and
// this machine's score at that place.
Table NearbyTable(const analysis::Standing& standing) {
    Table table{
        .columns = {
            {.title = "", .align = Align::Left},
            {.title = _("Place")},
            {.title = _("Processor model"), .align = Align::Left, .gap = 2, .givesWayFirst = true},
            {.title = _("Machines"), .gap = 2},
            {.title = _("Median ms"), .gap = 2},
            {.title = _("P10 ms"), .gap = 2},
            {.title = _("P90 ms"), .gap = 2}}};
    // One cell for each of the seven columns, the empty ones included: the grid reads a cell for
    // each shown column of each row, so a column added above needs a cell here and in the rows
    // below.
    const std::vector<Cell> thisMachine{
        {.text = ">"},
        {},
        {.text = standing.own.Disturbed() ? _("this machine, disturbed") : _("this machine")},
        {},
        {.text = Tenths(standing.own.scoreUs)},
        {},
        {}};
    for (const analysis::PlacedModel& placed : standing.nearby) {
        const analysis::ModelScores& model = placed.scores;
        // The score goes in before the model that holds the place it would take: at place 3, its
        // row stands directly above the model now placed third.
        if (placed.place == standing.scorePlace) {
            table.rows.push_back(thisMachine);
        }
        table.rows.push_back({{.text = model.model == standing.own.model ? "*" : ""},
                              {.text = std::to_string(placed.place)},
                              {.text = model.model},
                              {.text = std::to_string(model.machines)},
                              {.text = Tenths(model.medianUs)},
                              {.text = model.p10Us ? Tenths(*model.p10Us) : "-"},
                              {.text = model.p90Us ? Tenths(*model.p90Us) : "-"}});
    }
    // A score behind all the models has no model to stand before. With 10 models its place is 11,
    // which the loop cannot meet, so its row is added at the end.
    if (standing.scorePlace > standing.models) {
        table.rows.push_back(thisMachine);
    }
    return table;
}

std::string AmongItsModel(const analysis::Standing& standing) {
    const auto percent = analysis::PercentSlower(standing);
    // Without a percentage there are no other machines to compare with, and a sentence says so
    // instead of giving a share of none.
    if (!percent) {
        return fmt::format(fmt::runtime(_("The service knows no other machine with {}.")),
                           standing.own.model);
    }
    return fmt::format(
        fmt::runtime(P_("Faster than {} % of {} other machine with {}.",
                        "Faster than {} % of {} other machines with {}.", standing.otherMachines)),
        *percent, standing.otherMachines, standing.own.model);
}

std::string ItsModelsPlace(const analysis::Standing& standing) {
    if (!standing.modelPlace) {
        return fmt::format(fmt::runtime(_("The service ranks no result of {} yet.")),
                           standing.own.model);
    }
    return fmt::format(
        fmt::runtime(P_("Its model's median: place {} of {} model.",
                        "Its model's median: place {} of {} models.", standing.models)),
        *standing.modelPlace, standing.models);
}

// "busy, CPUs 2, 5 disturbed": what disturbed a result, in words.
std::string DisturbanceWords(const std::vector<measure::WarningCode>& codes,
                             const std::vector<int>& cpus) {
    // Either list may be empty and then adds no part, so no stray comma appears; with both empty
    // the result is an empty text.
    std::vector<std::string> parts;
    if (!codes.empty()) {
        parts.push_back(measure::WarningWords(codes));
    }
    if (!cpus.empty()) {
        parts.push_back(
            fmt::format(fmt::runtime(P_("CPU {} disturbed", "CPUs {} disturbed", cpus.size())),
                        sys::FormatCpuList(cpus)));
    }
    return fmt::format("{}", fmt::join(parts, ", "));
}

std::string SlowCpuLine(const analysis::SlowCpu& cpu) {
    // Both formats take the same arguments in the same order, so the flag changes only the words.
    // An argument added or moved must be changed in both, and in their translations.
    return fmt::format(
        fmt::runtime(cpu.virtualMachine
                         ? _("{} CPU {} ({}, {}, virtual machine): {:.1f} ms against {:.1f} "
                             "ms, result {}")
                         : _("{} CPU {} ({}, {}): {:.1f} ms against {:.1f} ms, result {}")),
        record::ShownMachineName(cpu.machine), cpu.cpu, KindWord(cpu.kind), cpu.processor,
        cpu.meanUs / 1000.0, cpu.medianUs / 1000.0, cpu.resultId);
}

std::string SlowMachineLine(const analysis::SlowMachine& machine) {
    // The number of results both picks singular or plural and is printed as the last argument; the
    // scores are divided by 1000 to give milliseconds.
    return fmt::format(
        fmt::runtime(machine.virtualMachine
                         ? P_("{} ({}, {}, virtual machine): {:.1f} ms against {:.1f} ms, median "
                              "of {} result",
                              "{} ({}, {}, virtual machine): {:.1f} ms against {:.1f} ms, median "
                              "of {} results",
                              machine.results)
                         : P_("{} ({}, {}): {:.1f} ms against {:.1f} ms, median of {} result",
                              "{} ({}, {}): {:.1f} ms against {:.1f} ms, median of {} results",
                              machine.results)),
        record::ShownMachineName(machine.machine), machine.mode, machine.processor,
        machine.scoreUs / 1000.0, machine.medianUs / 1000.0, machine.results);
}

// "host: result 7 (stress, 2026-12-15T10:20:00Z), CPU 3, in avx2".
std::string WrongRunSeenLine(const analysis::WrongRunSeen& run) {
    const std::string machine = record::ShownMachineName(run.machine);
    // The CPU is tested first, so a kernel is told only together with a CPU; a run that names a
    // kernel alone gets the short form.
    if (!run.cpu) {
        return fmt::format(fmt::runtime(_("{}: result {} ({}, {})")), machine, run.resultId,
                           run.mode, run.takenAt);
    }
    if (run.kernel) {
        return fmt::format(fmt::runtime(_("{}: result {} ({}, {}), CPU {}, in {}")), machine,
                           run.resultId, run.mode, run.takenAt, *run.cpu, *run.kernel);
    }
    return fmt::format(fmt::runtime(_("{}: result {} ({}, {}), CPU {}")), machine, run.resultId,
                       run.mode, run.takenAt, *run.cpu);
}

}  // namespace

void PrintText(const analysis::Standing& standing, int columns, std::ostream& out) {
    const analysis::OwnScore& own = standing.own;
    WriteLine(out, fmt::format(fmt::runtime(_("Result {}: {}, {}, {} ms")), own.resultId, own.model,
                               own.mode, Tenths(own.scoreUs)));
    // The caution comes before the sentences on places, so that a reader meets it before the
    // figures it qualifies.
    if (own.Disturbed()) {
        WriteWrapped(out,
                     fmt::format(fmt::runtime(_("Disturbed ({}): no plain score; its place says "
                                                "more of that moment than of this machine.")),
                                 DisturbanceWords(own.disturbedBy, own.disturbedCpus)),
                     TextWidth(columns), "  ");
    }
    WriteLine(out, AmongItsModel(standing));
    WriteLine(out, ItsModelsPlace(standing));
    // One is added because the score itself is counted among the medians: with 10 models it can
    // take places 1 to 11.
    WriteLine(out, fmt::format(
                       fmt::runtime(_("Its own score among the models' medians: place {} of {}.")),
                       standing.scorePlace, standing.models + 1));
    // The key explains the markers in the table, so both are left out together when there are no
    // models to show.
    if (!standing.nearby.empty()) {
        WriteLine(out, "");
        PrintGrid(NearbyTable(standing), TextWidth(columns), out);
        WriteLine(out, _("* its model, > this machine; smaller is faster"));
    }
}

void PrintText(const analysis::Outliers& outliers, int columns, std::ostream& out) {
    const std::size_t width = TextWidth(columns);
    std::vector<std::string> slow;
    for (const auto& cpu : outliers.slowCpus) {
        slow.push_back(SlowCpuLine(cpu));
    }
    // The counts of what was not judged join the slow CPUs as lines in brackets. With such a line
    // and no slow CPU the section does not say "none", which would claim more than was examined.
    if (outliers.notJudged > 0) {
        slow.push_back(
            fmt::format(fmt::runtime(P_("({} result not judged: disturbed)",
                                        "({} results not judged: disturbed)", outliers.notJudged)),
                        outliers.notJudged));
    }
    if (outliers.cpusNotJudged > 0) {
        slow.push_back(fmt::format(
            fmt::runtime(P_("({} CPU not judged: its own verdict disturbed or faulty)",
                            "({} CPUs not judged: their own verdicts disturbed or faulty)",
                            outliers.cpusNotJudged)),
            outliers.cpusNotJudged));
    }
    PrintSection(_("Slow CPUs (above the median of their model and kind by more than the "
                   "variation between measurements, 3 scaled deviations and 3 %, virtual "
                   "machines beside virtual machines):"),
                 slow, width, out);
    std::vector<std::string> slowMachines;
    for (const auto& machine : outliers.slowMachines) {
        slowMachines.push_back(SlowMachineLine(machine));
    }
    PrintSection(_("Slow machines (a mode's score above the median of their model's machines by "
                   "more than the variation between measurements, 3 scaled deviations and 3 %):"),
                 slowMachines, width, out);
    std::vector<std::string> wrong;
    for (const auto& run : outliers.wrongRuns) {
        wrong.push_back(WrongRunSeenLine(run));
    }
    PrintSection(_("Wrong runs (CPUs that do not compute reliably):"), wrong, width, out);
    std::vector<std::string> disturbed;
    for (const auto& result : outliers.disturbed) {
        disturbed.push_back(fmt::format(fmt::runtime(_("{}: result {}: {}")),
                                        record::ShownMachineName(result.machine), result.resultId,
                                        DisturbanceWords(result.codes, result.cpus)));
    }
    PrintSection(_("Disturbed results (kept out of the medians):"), disturbed, width, out);
    // The outliers are asked, not the lists of lines built above, since the slow CPUs' lines can
    // consist of notes on what was not judged.
    if (!outliers.NamesAnything()) {
        WriteLine(out, _("Nothing stands out."));
    }
}

void PrintWarnings(const std::vector<measure::Warning>& warnings, std::string_view program,
                   std::ostream& err) {
    for (const measure::Warning& warning : warnings) {
        // Warnings take the same way through WriteLine as the report, so their text is escaped
        // too; each is led by the program's name.
        WriteLine(err, fmt::format(fmt::runtime(_("{}: warning: {}")), program,
                                   measure::Told(warning.text)));
    }
}

}  // namespace report
