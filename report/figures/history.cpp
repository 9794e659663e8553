// The saved results as one table, a row each.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "report/figures/cells.h"

namespace report {
namespace {

Cell Optional(const std::optional<std::string>& text) {
    return text ? Words(*text) : Unknown();
}

std::string WarningCodes(const std::vector<measure::Warning>& warnings, std::string_view between) {
    std::vector<std::string_view> codes;
    for (const measure::Warning& warning : warnings) {
        codes.push_back(measure::WarningName(warning.code));
    }
    return fmt::format("{}", fmt::join(codes, between));
}

Cell WarningsCell(const std::vector<measure::Warning>& warnings) {
    return warnings.empty() ? Unknown()
                            : Said(WarningCodes(warnings, ","), WarningCodes(warnings, ";"));
}

}  // namespace

Table HistoryTable(const std::vector<record::SavedResult>& history) {
    Table table{.columns = {{"id", "Id", Reader::Both, Align::Right, 5, 0},
                            {"measured_at", "Date", Reader::Both, Align::Left, 20, 2},
                            {"host", "Host", Reader::Both, Align::Left, 16, 2},
                            {"mode", "Mode", Reader::Both, Align::Left, 9, 2},
                            {"label", "Label", Reader::Both, Align::Left, 16, 2},
                            {"score", "Score", Reader::Both, Align::Left, 30, 2},
                            {"score_ms", "", Reader::Program},
                            {"score_us", "", Reader::Program},
                            {"verified", "Verified", Reader::Both, Align::Left, 8, 2},
                            {"warnings", "Warnings", Reader::Both, Align::Left, 0, 2}}};
    for (const record::SavedResult& saved : history) {
        const measure::Measurement& m = saved.measurement;
        const measure::Score score = m.Headline();
        table.rows.push_back(
            {Whole(saved.id), Words(m.measuredAt), Optional(m.host ? m.host->name : std::nullopt),
             Words(std::string(m.Mode().name)), Optional(saved.label), Words(score.text),
             score.ms ? Cell{"", std::to_string(*score.ms), true} : Cell{},
             OptionalNumber(score.us), m.Verified() ? Said("yes", "true") : Said("no", "false"),
             WarningsCell(m.warnings)});
    }
    return table;
}

}  // namespace report
