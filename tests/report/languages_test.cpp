// The reports in Russian, as a user whose language it is reads them: the
// words translated, the columns of the text still lined up under headings
// longer than their English ones, and a page that says which language it is
// in. A process of its own, since the language is the whole process's.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/rankings.h"
#include "report/html.h"
#include "report/text.h"
#include "report/utf8.h"
#include "sys/translation.h"
#include "tests/support/report_fixtures.h"

namespace {

class InRussian : public testing::Test {
protected:
    static void SetUpTestSuite() { translation::SpeakRussian(); }
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Where the text's first occurrence in the line begins and ends, counted
// in characters as a terminal shows them; nothing where it does not occur.
std::optional<std::pair<std::size_t, std::size_t>> Columns(std::string_view line,
                                                           std::string_view text) {
    const std::size_t at = line.find(text);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const auto characters = [&](std::size_t end) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < end; i += report::NextUtf8(line, i).length) {
            ++count;
        }
        return count;
    };
    return std::pair{characters(at), characters(at + text.size())};
}

// Each figure of the machines' table ends where its heading ends, and the
// date begins where its heading begins, however much wider the headings are
// in Russian than the figures' room in English.
TEST_F(InRussian, MachinesTableKeepsItsFiguresUnderTheirHeadings) {
    const analysis::ModeScores scores{.bestUs = 51'200,
                                      .medianUs = 52'300,
                                      .results = 4,
                                      .disturbed = 3,
                                      .lastMeasured = "2026-12-01T10:00:00Z"};
    std::ostringstream out;
    report::PrintText(
        std::vector<analysis::ProcessorModel>{
            {.processor = "Fixture CPU",
             .machines = {{.key = "a", .name = "node17", .modes = {{"per_core", scores}}}}}},
        report::TextColumns, out);
    const std::vector<std::string> lines = Lines(out.str());
    ASSERT_GE(lines.size(), 4u) << out.str();
    const std::string& headings = lines[2];
    const std::string& row = lines[3];
    for (const auto& [heading, figure] : {std::pair{"Лучшее, мс", " 51.2"},
                                          {"Медиана, мс", " 52.3"},
                                          {"Результаты", " 4"},
                                          {"С помехами", " 3"}}) {
        SCOPED_TRACE(heading);
        const auto ofHeading = Columns(headings, heading);
        const auto ofFigure = Columns(row, figure);
        ASSERT_TRUE(ofHeading && ofFigure) << out.str();
        EXPECT_EQ(ofFigure->second, ofHeading->second) << out.str();
    }
    const auto ofDate = Columns(row, "2026-12-01");
    const auto ofDateHeading = Columns(headings, "Последний замер");
    ASSERT_TRUE(ofDate && ofDateHeading) << out.str();
    EXPECT_EQ(ofDate->first, ofDateHeading->first) << out.str();
}

TEST_F(InRussian, PageSaysItIsRussian) {
    std::ostringstream page;
    report::WriteHtml(fixtures::ResultOfEveryMode().front().measurement, {}, page);
    EXPECT_NE(page.str().find("<html lang=\"ru\">"), std::string::npos);
    EXPECT_NE(page.str().find("<h2>Предупреждения</h2>"), std::string::npos);
}

}  // namespace
