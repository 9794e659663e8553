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
#include "report/figures/cells.h"

namespace report {
namespace {

// Every field of every row, the header's too, is written here. Text that
// starts like a formula gets a leading quote, which a spreadsheet shows as
// text instead of running it (a tab or a carriage return can hide such a
// start); a number keeps its sign. Any field is quoted where it holds a
// comma, a quote or a line break.
std::string CsvField(const Cell& cell) {
    std::string field = cell.value;
    if (!cell.number && !field.empty() &&
        std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos) {
        field.insert(0, "'");
    }
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        return field;
    }
    std::string quoted = "\"";
    for (const char c : field) {
        quoted += c == '"' ? "\"\"" : std::string(1, c);
    }
    return quoted + '"';
}

void WriteRow(const std::vector<Cell>& cells, std::ostream& out) {
    std::vector<std::string> fields;
    for (const Cell& cell : cells) {
        fields.push_back(CsvField(cell));
    }
    fmt::print(out, "{}\n", fmt::join(fields, ","));
}

// The table's columns for programs, under their keys; `mode` first where
// the rows are a measurement's.
void WriteTable(const Table& table, std::optional<std::string_view> mode, std::ostream& out) {
    std::vector<Cell> header;
    if (mode) {
        header.push_back(Words("mode"));
    }
    for (const Column& column : table.columns) {
        if (column.ForPrograms()) {
            header.push_back(Words(std::string(column.key)));
        }
    }
    WriteRow(header, out);
    for (const auto& row : table.rows) {
        std::vector<Cell> cells;
        if (mode) {
            cells.push_back(Words(std::string(*mode)));
        }
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            if (table.columns[i].ForPrograms()) {
                cells.push_back(row[i]);
            }
        }
        WriteRow(cells, out);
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
