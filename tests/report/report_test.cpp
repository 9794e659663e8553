// The text renderer on fixed results of every mode: its output is the
// golden file's, and a result read back from its JSON renders the same.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "record/result_json.h"
#include "report/formats.h"
#include "report/html.h"
#include "report/text.h"
#include "tests/support/golden.h"
#include "tests/support/report_fixtures.h"

namespace {

using fixtures::TenRuns;
using measure::CpuSeries;
using measure::Measurement;
using measure::Series;

std::string Rendered(const char* format, const Measurement& measurement) {
    std::ostringstream out;
    report::FormatNamed(format).measurement(measurement, out);
    return out.str();
}

class Renderers : public testing::TestWithParam<fixtures::NamedResult> {};

TEST_P(Renderers, WriteTheGoldenFile) {
    golden::ExpectFile(Rendered("text", GetParam().measurement),
                       std::string(GetParam().name) + ".txt");
}

TEST_P(Renderers, ReadBackFromJsonRenderTheSame) {
    const Measurement& original = GetParam().measurement;
    const Measurement read = record::FromJson(record::ToJson(original));
    EXPECT_EQ(Rendered("text", read), Rendered("text", original));
}

INSTANTIATE_TEST_SUITE_P(Modes, Renderers, testing::ValuesIn(fixtures::ResultOfEveryMode()),
                         [](const auto& info) { return std::string(info.param.name); });

struct ControlCase {
    const char* name;
    std::string text;
    std::string shown;
};

class Printable : public testing::TestWithParam<ControlCase> {};

// A name from firmware or a label reaches the terminal as text only.
TEST_P(Printable, ShowsControlCharactersEscaped) {
    EXPECT_EQ(report::Printable(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Printable,
    testing::Values(ControlCase{"plain_text_and_utf8", "Ядро 5 µs", "Ядро 5 µs"},
                    ControlCase{"escape_sequence", "a\x1b[2Jb", "a\\x1B[2Jb"},
                    ControlCase{"bell_return_line_break", "\a\r\n\t", "\\x07\\x0D\\x0A\\x09"},
                    ControlCase{"delete", "x\x7f", "x\\x7F"},
                    ControlCase{"c1_control_in_utf8",
                                "\xc2\x9b"
                                "31m",
                                "\\u009B31m"},
                    ControlCase{"no_break_space_is_text",
                                "a\xc2\xa0"
                                "b",
                                "a\xc2\xa0"
                                "b"}),
    [](const auto& info) { return std::string(info.param.name); });

// The page inlines the chart library (200 kB) and a decimated timeline.
TEST(Page, OfAnHourOn192CpusStaysUnderTwoMegabytes) {
    const report::PageContext context{.chartLibrary = std::string(200'000, ' ')};
    std::ostringstream page;
    report::WriteHtml(fixtures::Taken(fixtures::HourOn192Cpus()), context, page);
    EXPECT_LT(page.str().size(), 2'000'000u);
    EXPECT_NE(page.str().find("id=\"run-times\""), std::string::npos);
    EXPECT_NE(page.str().find("id=\"temperature\""), std::string::npos);
}

}  // namespace
