/*
 * Writes a measurement, a history or a comparison to a stream as a run of Markdown blocks. Each
 * document with blocks has one Blocks object, passed down through the helpers, because it
 * remembers whether a blank line is due. A helper first decides whether it has anything to write
 * and only then calls Next, so an empty list or table leaves no gap. The figures come ready from
 * FiguresOf and ComparisonBlocks, which the text report lays out as well.
 */
#include "report/markdown.h"

#include <fmt/format.h>

#include <ostream>
#include <string>
#include <string_view>

#include "measure/sentences.h"
#include "report/figures.h"
#include "report/text.h"
#include "sys/translation.h"

namespace report {
namespace {

// Text as Markdown shows it literally: control characters as escapes, and a
// backslash before each character that would end a table cell or begin raw
// HTML, a link or a code span. A backslash of the text is escaped too, or it
// would escape what follows it.
std::string Inline(std::string_view text) {
    std::string escaped;
    // Printable must run first: its escape for ESC, \x1B, begins with a backslash, which the loop
    // doubles so that Markdown shows it as written. "a|b" becomes "a\|b".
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

    // Call it once for each block, and only when the block will be written: the call itself puts
    // out the blank line and marks the document as started.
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

// Left out where it has no rows: an empty table says nothing.
void WriteTable(Blocks& blocks, const Table& table) {
    // Indices into table.columns, since a row's cells are read by the same index. Heading,
    // delimiter row and body all go through this list, which keeps their cell counts equal; each
    // row must have a cell for every shown column.
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (table.columns[i].ForPeople()) {
            shown.push_back(i);
        }
    }
    if (table.rows.empty() || shown.empty()) {
        return;
    }
    std::ostream& out = blocks.Next();
    out << '|';
    for (const std::size_t i : shown) {
        out << ' ' << table.columns[i].title << " |";
    }
    out << "\n|";
    for (const std::size_t i : shown) {
        out << (table.columns[i].align == Align::Right ? "---:|" : "---|");
    }
    out << '\n';
    for (const auto& row : table.rows) {
        out << '|';
        for (const std::size_t i : shown) {
            out << ' ' << Inline(row[i].text) << " |";
        }
        out << '\n';
    }
}

void WriteBlocks(Blocks& blocks, const std::vector<Block>& figures) {
    for (const Block& block : figures) {
        if (const auto* line = std::get_if<Line>(&block)) {
            Paragraph(blocks, line->text);
        } else if (const auto* items = std::get_if<Items>(&block)) {
            List(blocks, items->items);
        } else {
            // Throws std::bad_variant_access if the block is of a kind not handled above.
            WriteTable(blocks, std::get<Table>(block));
        }
    }
}

void WriteSystem(Blocks& blocks, const measure::Measurement& measurement) {
    const sys::SystemReport& system = measurement.system;
    Table table{.columns = {{"", _("System"), Reader::Person, Align::Left},
                            {"", "", Reader::Person, Align::Left}}};
    // The loop's element type is deduced from the first pair alone, so only that one spells out
    // its type.
    for (const auto& [label, fact] : {std::pair<std::string, std::string>{
                                          _("Processor"), system.processor.value_or(_("unknown"))},
                                      {_("Kernel"), KernelText(system)},
                                      {_("CPUs"), CpusText(system)},
                                      {_("Frequency scaling"), FrequencyText(system.frequency)},
                                      {_("Virtual machine"), VirtualMachineText(system)},
                                      {_("Pellucor version"), measurement.build.version}}) {
        table.rows.push_back({{.text = label}, {.text = fact}});
    }
    WriteTable(blocks, table);
}

void WriteWarnings(Blocks& blocks, const std::vector<measure::Warning>& warnings) {
    if (warnings.empty()) {
        return;
    }
    Paragraph(blocks, _("Warnings:"));
    std::vector<std::string> texts;
    for (const measure::Warning& warning : warnings) {
        texts.push_back(measure::Told(warning.text));
    }
    List(blocks, texts);
}

}  // namespace

void WriteMarkdown(const measure::Measurement& measurement, std::ostream& out) {
    Blocks blocks(out);
    // The processor first: a mode name never ends in a '#' that would close the heading.
    blocks.Next() << "## " << Inline(measurement.system.processor.value_or(_("Unknown processor")))
                  << ": " << measurement.Mode().name << '\n';
    WriteSystem(blocks, measurement);
    WriteBlocks(blocks, FiguresOf(measurement).blocks);
    WriteWarnings(blocks, measurement.warnings);
}

void WriteMarkdown(const std::vector<record::SavedResult>& history, std::ostream& out) {
    // WriteTable writes nothing without rows, so an empty history needs a sentence of its own.
    if (history.empty()) {
        out << _("No saved results yet.") << '\n';
        return;
    }
    Blocks blocks(out);
    WriteTable(blocks, HistoryTable(history));
}

void WriteMarkdown(const analysis::Comparison& comparison, std::ostream& out) {
    Blocks blocks(out);
    // A translated format string is known only at run time, so fmt cannot check its placeholders
    // when compiling: each translation must keep to the two ids.
    blocks.Next() << "## "
                  << fmt::format(fmt::runtime(_("Results {} and {} compared")), comparison.first.id,
                                 comparison.second.id)
                  << '\n';
    WriteBlocks(blocks, ComparisonBlocks(comparison));
    WriteWarnings(blocks, comparison.warnings);
}

}  // namespace report
