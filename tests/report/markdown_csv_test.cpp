// The Markdown and CSV renderers on fixed results: each output is its golden
// file's, and text from outside can neither break a table nor run as a
// spreadsheet formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <locale>
#include <sstream>
#include <string>
#include <tuple>

#include "analysis/compare.h"
#include "record/saved_result.h"
#include "report/formats.h"
#include "report/text.h"
#include "tests/support/golden.h"
#include "tests/support/report_fixtures.h"

namespace {

using fixtures::TenRuns;
using measure::Measurement;
using record::SavedResult;

// The measurement comes in by value, so naming its host here leaves the shared fixture that
// ResultOf returns as it was.
Measurement OnHost(Measurement m, std::string name) {
    m.host = sys::Host{.name = std::move(name)};
    return m;
}

// The results are built once, on the first call, and kept for the whole run, so the reference
// stays valid after the return. The mode must be the name of one of the fixtures, because the
// iterator found is dereferenced without a check against the end.
const Measurement& ResultOf(std::string_view mode) {
    static const std::vector<fixtures::NamedResult> results = fixtures::ResultOfEveryMode();
    return std::ranges::find(results, mode, &fixtures::NamedResult::name)->measurement;
}

// Copies the fixture and replaces the series of its first CPU alone; the other CPUs keep the
// fixture's runs. Two calls with different firstMs therefore differ on one CPU, which is what the
// comparison needs.
Measurement PerCore(std::int32_t firstMs = 56) {
    Measurement m = ResultOf("per_core");
    auto& cpu = std::get<measure::PerCoreResult>(m.result).cpus.front().series;
    cpu = fixtures::Observed(TenRuns(firstMs));
    return m;
}

// Against PerCore(): faster on CPU 0, the same on CPU 1, and taken on a
// newer kernel by a differently built engine.
SavedResult Tuned() {
    // 54 ms against PerCore()'s default of 56 ms makes CPU 0 the faster one.
    SavedResult tuned{.id = 4, .label = "tuned", .measurement = PerCore(54)};
    tuned.measurement.system.kernel.release = "6.1.0-29-amd64";
    tuned.measurement.build.engineDigest = "fedcba9876543210";
    return tuned;
}

using Render = std::function<void(const report::Format&, std::ostream&)>;

struct Golden {
    const char* name;
    Render render;
};

// Every mode's result, the history of two of them, and two compared.
std::vector<Golden> Goldens() {
    std::vector<Golden> goldens{
        {"history",
         [](const auto& format, auto& out) {
             // The comma in the second label makes the CSV golden file cover a quoted field as
             // well as plain ones.
             format.history({{.id = 1, .label = "stock", .measurement = ResultOf("series")},
                             {.id = 2, .label = "after, tuned", .measurement = ResultOf("stress")}},
                            report::TextColumns, out);
         }},
        {"comparison",
         [](const auto& format, auto& out) {
             const SavedResult stock{.id = 3, .label = "stock", .measurement = PerCore()};
             const SavedResult tuned = Tuned();
             format.comparison(
                 analysis::Compare(stock, tuned, analysis::VariationFor(stock.measurement),
                                   analysis::VariationFor(tuned.measurement)),
                 out);
         }},
    };
    for (const fixtures::NamedResult& result : fixtures::ResultOfEveryMode()) {
        // Each lambda keeps its own copy of the measurement, because it is called long after this
        // loop and its list of results are gone.
        goldens.push_back({result.name, [m = result.measurement](const auto& format, auto& out) {
                               format.measurement(m, out);
                           }});
    }
    return goldens;
}

struct FormatFile {
    const char* format;
    const char* extension;
};

// Numbers the German way, 56.750,5: a renderer that let the stream format
// its numbers would write them so.
struct GermanNumbers : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The character with value 3, not the digit '3': numpunct reads each char as a group size, so
    // digits are grouped by thousands.
    std::string do_grouping() const override { return "\3"; }
};

std::string Rendered(const char* format, const Render& render) {
    std::ostringstream out;
    // The locale takes ownership of the facet and deletes it with its last reference, so the bare
    // new needs no delete. Only this stream is imbued; the global locale stays as it is.
    out.imbue(std::locale(std::locale::classic(), new GermanNumbers));
    render(report::FormatNamed(format), out);
    return out.str();
}

class Rendering : public testing::TestWithParam<std::tuple<Golden, FormatFile>> {};

TEST_P(Rendering, WritesTheGoldenFileWhateverTheStreamsLocale) {
    const auto& [result, file] = GetParam();
    // The stem is the result's name and the extension the format's, so the history is held against
    // "history.md" and "history.csv".
    golden::ExpectFile(Rendered(file.format, result.render),
                       std::string(result.name) + file.extension);
}

// Combine pairs every golden result with both formats. The generated name joins the two, as in
// "history_markdown", since the result's name alone would occur twice and test names must be
// unique within a suite.
INSTANTIATE_TEST_SUITE_P(Results, Rendering,
                         testing::Combine(testing::ValuesIn(Goldens()),
                                          testing::Values(FormatFile{"markdown", ".md"},
                                                          FormatFile{"csv", ".csv"})),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).format;
                         });

struct OutsideText {
    const char* name;
    std::string text;
    std::string markdown;  // as a table cell holds it
    std::string csv;       // as a field holds it
};

class OutsideTexts : public testing::TestWithParam<OutsideText> {};

// The host name and the label come from whoever saved the result; between
// them in both formats is the mode, "series".
TEST_P(OutsideTexts, StayInTheirCell) {
    // The same text goes in as label and as host name, so one row shows it on both sides of the
    // mode.
    const SavedResult saved{.id = 1,
                            .label = GetParam().text,
                            .measurement = OnHost(ResultOf("series"), GetParam().text)};
    const Render history = [&](const auto& format, auto& out) {
        format.history({saved}, report::TextColumns, out);
    };
    const std::string& cell = GetParam().markdown;
    const std::string& field = GetParam().csv;
    const std::string markdown = Rendered("markdown", history);
    const std::string csv = Rendered("csv", history);
    // The delimiters are part of what is searched for. For "a|b" the row must hold "| a\|b |
    // series | a\|b |"; a pipe left bare or a cell shifted by one would not match.
    EXPECT_NE(markdown.find("| " + cell + " | series | " + cell + " |"), std::string::npos)
        << markdown;
    EXPECT_NE(csv.find("," + field + ",series," + field + ","), std::string::npos) << csv;
}

// Markdown puts a backslash before the text's own backslash as well as before the pipe, so a\|b
// becomes a\\\|b and the first cannot be taken for the escape of the second. CSV quotes a field
// for a comma, a quote or a line break, and puts an apostrophe before a leading = or -. The two
// are independent: '-2 is guarded but not quoted, while the HYPERLINK text needs both, with the
// apostrophe inside the quotes.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutsideTexts,
    testing::Values(
        OutsideText{"pipe", "a|b", R"(a\|b)", "a|b"},
        OutsideText{"comma", "tuned, eco", "tuned, eco", R"("tuned, eco")"},
        OutsideText{"quote", R"(the "eco" mode)", R"(the "eco" mode)", R"("the ""eco"" mode")"},
        OutsideText{"line_break", "two\nlines", R"(two\\x0Alines)", "\"two\nlines\""},
        OutsideText{"backslash_before_pipe", R"(a\|b)", R"(a\\\|b)", R"(a\|b)"},
        OutsideText{"html", "<img src=x>", R"(\<img src=x>)", "<img src=x>"},
        OutsideText{"formula", R"-(=HYPERLINK("http://x","y"))-", R"-(=HYPERLINK("http://x","y"))-",
                    R"-("'=HYPERLINK(""http://x"",""y"")")-"},
        OutsideText{"minus_sign", "-2", "-2", "'-2"},
        OutsideText{"bidi_override", "exe.\u202Etxt", R"(exe.\\u202Etxt)", "exe.\u202Etxt"},
        OutsideText{"not_utf8", "a\xff\xfe", R"(a\\xFF\\xFE)", "a\xff\xfe"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every CSV field from outside is guarded, not only the host name and
// label: a CPU's kind from the topology, a stored result's date.
TEST(CsvFields, NoFieldFromOutsideStartsAFormula) {
    // It holds no comma, double quote or line break, so the guarded field is written without
    // quotes and can be searched for exactly, between its two commas.
    const std::string formula = R"(=cmd|' /C calc'!A0)";
    Measurement perCore = PerCore();
    std::get<measure::PerCoreResult>(perCore.result).cpus.front().place.kind = formula;
    Measurement dated = ResultOf("series");
    dated.measuredAt = formula;
    const std::vector<std::pair<const char*, Render>> documents{
        {"kind", [&](const auto& format, auto& out) { format.measurement(perCore, out); }},
        {"measured_at",
         [&](const auto& format, auto& out) {
             format.history({{.id = 1, .label = "stock", .measurement = dated}},
                            report::TextColumns, out);
         }},
    };
    for (const auto& [field, render] : documents) {
        const std::string csv = Rendered("csv", render);
        EXPECT_NE(csv.find(R"(,'=cmd|' /C calc'!A0,)"), std::string::npos) << field << '\n' << csv;
        // The three places where a field can begin: after a comma, at the start of a line, and
        // after a comma and an opening quote. An equals sign at one of them would be the field's
        // first character.
        for (const std::string bare : {",=", "\n=", ",\"="}) {
            EXPECT_EQ(csv.find(bare), std::string::npos) << field << '\n' << csv;
        }
    }
}

}  // namespace
