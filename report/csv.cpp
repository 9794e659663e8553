#include "report/csv.h"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "report/figures.h"

namespace report {
namespace {

// A field of text: one that starts like a formula gets a leading quote,
// which a spreadsheet shows as text instead of running it (a tab or a
// carriage return can hide such a start); quoted where it holds a comma, a
// quote or a line break.
std::string TextField(std::string text) {
    if (!text.empty() &&
        std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
        text.insert(0, "'");
    }
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c == '"' ? "\"\"" : std::string(1, c);
    }
    return quoted + '"';
}

std::string Field(const Cell& cell) {
    return cell.number ? cell.value : TextField(cell.value);
}

void WriteRow(const std::vector<std::string>& fields, std::ostream& out) {
    fmt::print(out, "{}\n", fmt::join(fields, ","));
}

// The table's columns for programs, under their keys; `mode` first where
// the rows are a measurement's.
void WriteTable(const Table& table, std::optional<std::string_view> mode, std::ostream& out) {
    std::vector<std::string> header;
    if (mode) {
        header.emplace_back("mode");
    }
    for (const Column& column : table.columns) {
        if (column.ForPrograms()) {
            header.emplace_back(column.key);
        }
    }
    WriteRow(header, out);
    for (const auto& row : table.rows) {
        std::vector<std::string> fields;
        if (mode) {
            fields.push_back(TextField(std::string(*mode)));
        }
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            if (table.columns[i].ForPrograms()) {
                fields.push_back(Field(row[i]));
            }
        }
        WriteRow(fields, out);
    }
}

void WriteTables(const std::vector<Block>& blocks, std::optional<std::string_view> mode,
                 std::ostream& out) {
    for (const Block& block : blocks) {
        const auto* table = std::get_if<Table>(&block);
        if (table != nullptr && std::ranges::any_of(table->columns, &Column::ForPrograms)) {
            WriteTable(*table, mode, out);
        }
    }
}

}  // namespace

void WriteCsv(const measure::Measurement& measurement, std::ostream& out) {
    WriteTables(FiguresOf(measurement).blocks, measurement.Mode().name, out);
}

void WriteCsv(const std::vector<record::SavedResult>& history, std::ostream& out) {
    WriteTable(HistoryTable(history), std::nullopt, out);
}

void WriteCsv(const analysis::Comparison& comparison, std::ostream& out) {
    WriteTables(ComparisonBlocks(comparison), std::nullopt, out);
}

}  // namespace report
