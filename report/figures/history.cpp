// The saved results as one table, a row each.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "measure/sentences.h"
#include "report/figures/cells.h"
#include "sys/translation.h"

namespace report {
namespace {

// Tests whether there is a text, not whether it has characters: an empty string still goes through
// Words, and a missing one becomes Unknown.
Cell Optional(const std::optional<std::string>& text) {
    return text ? Words(*text) : Unknown();
}

// People get the sentences of WarningWords and programs the names, joined with semicolons: two
// warnings give two names with one ";" between them. A result without warnings gives Unknown, not
// an empty list.
Cell WarningsCell(const std::vector<measure::Warning>& warnings) {
    std::vector<measure::WarningCode> codes;
    for (const measure::Warning& warning : warnings) {
        codes.push_back(warning.code);
    }
    return codes.empty() ? Unknown()
                         : Said(measure::WarningWords(codes),
                                fmt::format("{}", fmt::join(measure::WarningNames(codes), ";")));
}

}  // namespace

// Cells match columns by position alone, so a new column needs its cell at the same place in the
// row below. An empty history gives the columns and no rows.
Table HistoryTable(const std::vector<record::SavedResult>& history) {
    Table table{.columns = {{"id", _("Id"), Reader::Both, Align::Right, 5, 0},
                            {"measured_at", _("Date"), Reader::Both, Align::Left, 20, 2},
                            {"host", _("Host"), Reader::Both, Align::Left, 4, 2, true},
                            {"mode", _("Mode"), Reader::Both, Align::Left, 9, 2},
                            {"label", _("Label"), Reader::Both, Align::Left, 5, 2, true},
                            {"score", _("Score"), Reader::Both, Align::Left, 5, 2},
                            {"score_ms", "", Reader::Program},
                            {"score_us", "", Reader::Program},
                            {"verified", _("Verified"), Reader::Both, Align::Left, 8, 2},
                            {"warnings", _("Warnings"), Reader::Both, Align::Left, 0, 2}}};
    for (const record::SavedResult& saved : history) {
        const measure::Measurement& m = saved.measurement;
        // Taken once, so that the text, the milliseconds and the microseconds of a row come from
        // the same score.
        const measure::Score score = m.Headline();
        // A host name can be missing in two ways, no host at all or a host without a name, and
        // both end as Unknown.
        table.rows.push_back({Whole(saved.id), Words(m.measuredAt),
                              Optional(m.host ? m.host->name : std::nullopt),
                              Words(std::string(m.Mode().name)), Optional(saved.label),
                              Said(measure::Told(score.text), score.text),
                              score.ms ? Cell{"", std::to_string(*score.ms), true} : Cell{},
                              OptionalNumber(score.us),
                              m.Verified() ? Said(_("yes"), "true") : Said(_("no"), "false"),
                              WarningsCell(m.warnings)});
    }
    return table;
}

}  // namespace report
