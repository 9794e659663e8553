// The Markdown and CSV renderers on fixed results: each output is its golden
// file's, and text from outside can neither break a table nor run as a
// spreadsheet formula.
#include <gtest/gtest.h>

#include <functional>
#include <locale>
#include <sstream>
#include <string>
#include <tuple>

#include "analysis/compare.h"
#include "record/saved_result.h"
#include "report/formats.h"
#include "tests/support/golden.h"
#include "tests/support/report_fixtures.h"

namespace {

using measure::Measurement;
using record::SavedResult;
using measure::Series;
using fixtures::Instrumented;
using fixtures::TenRuns;

Series Observed(Series series) {
    series.observed = Instrumented();
    return series;
}

sys::LogicalCpu Place(int cpu, const char* kind) {
    return {.cpu = cpu, .package = 0, .core = cpu / 2, .siblings = {cpu ^ 1}, .kind = kind};
}

Measurement Taken(measure::ModeResult result) {
    Measurement m;
    m.result = std::move(result);
    m.system.kernel = {"Linux", "6.1.0-28-amd64", "#1 SMP Debian", "x86_64"};
    m.system.processor = "Fixture CPU @ 3.00GHz";
    m.system.allowedCpus = {0, 1};
    m.system.onlineCpus = {0, 1, 2, 3};
    m.system.smt = true;
    m.system.frequency =
        sys::FrequencyScaling{.driver = "intel_pstate", .governors = {"powersave"}, .boost = true};
    m.build = {"1.3.0", "GNU 12.2.0", "-O2 -march=x86-64", "0123456789abcdef"};
    m.measuredAt = "2026-12-01T10:00:00Z";
    m.warnings = {{measure::WarningCode::Governor,
                   "the frequency governor of CPU 0 is powersave, not performance"}};
    return m;
}

Measurement OnHost(Measurement m, std::string name) {
    m.host = sys::Host{.name = std::move(name)};
    return m;
}

Measurement PinnedSeries() {
    return OnHost(Taken(measure::SeriesResult{.pinnedCpu = 1, .series = TenRuns(56, {4, 7})}),
                  "node17");
}

// One fast CPU that is fine, one slow one that computed wrongly once.
Measurement PerCore(std::int32_t firstMs = 56) {
    measure::CpuVerdict faulty{
        .verdict = measure::Verdict::Faulty,
        .reasons = {"computed wrongly in run 2", "seen once: 3 more series computed correctly"}};
    return Taken(measure::PerCoreResult{
        .cpus = {{Place(0, "performance"),
                  Observed(TenRuns(firstMs)),
                  {},
                  std::nullopt,
                  measure::CpuVerdict{}},
                 {Place(1, "efficiency"), TenRuns(80, {2}), {}, std::nullopt, faulty}},
        .meanSpread = 0.4283});
}

// Interrupted halfway: CPU 0 failed, CPU 1 never had its turn.
Measurement InterruptedStress() {
    return Taken(measure::StressResult{
        .duration = std::chrono::milliseconds(61'500),
        .planned = std::chrono::seconds(120),
        .interruptedBy = 2,
        .cycle = std::chrono::seconds(30),
        .cpus = {{.cpu = 0,
                  .runsVerified = 11,
                  .wrongRuns = {12},
                  .meanUs = 55'100,
                  .observed = Instrumented(),
                  .verdict = measure::CpuVerdict{measure::Verdict::Faulty,
                                                 {"computed wrongly in run 12"}}},
                 {.cpu = 1, .runsVerified = 0}}});
}

// Against PerCore(): faster on CPU 0, the same on CPU 1, and taken on a
// newer kernel by a differently built engine.
SavedResult Tuned() {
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

std::vector<Golden> Goldens() {
    return {
        {"series", [](const auto& format, auto& out) { format.measurement(PinnedSeries(), out); }},
        {"per_core", [](const auto& format, auto& out) { format.measurement(PerCore(), out); }},
        {"stress",
         [](const auto& format, auto& out) { format.measurement(InterruptedStress(), out); }},
        {"history",
         [](const auto& format, auto& out) {
             format.history(
                 {{.id = 1, .label = "stock", .measurement = PinnedSeries()},
                  {.id = 2, .label = "after, tuned", .measurement = InterruptedStress()}},
                 out);
         }},
        {"comparison",
         [](const auto& format, auto& out) {
             const SavedResult stock{.id = 3, .label = "stock", .measurement = PerCore()};
             const SavedResult tuned = Tuned();
             format.comparison(analysis::Compare(stock, tuned), out);
         }},
    };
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
    std::string do_grouping() const override { return "\3"; }
};

std::string Rendered(const char* format, const Render& render) {
    std::ostringstream out;
    out.imbue(std::locale(std::locale::classic(), new GermanNumbers));
    render(report::FormatNamed(format), out);
    return out.str();
}

class Rendering : public testing::TestWithParam<std::tuple<Golden, FormatFile>> {};

TEST_P(Rendering, WritesTheGoldenFileWhateverTheStreamsLocale) {
    const auto& [result, file] = GetParam();
    golden::ExpectFile(Rendered(file.format, result.render),
                       std::string(result.name) + file.extension);
}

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
    const SavedResult saved{
        .id = 1, .label = GetParam().text, .measurement = OnHost(PinnedSeries(), GetParam().text)};
    const Render history = [&](const auto& format, auto& out) { format.history({saved}, out); };
    const std::string& cell = GetParam().markdown;
    const std::string& field = GetParam().csv;
    const std::string markdown = Rendered("markdown", history);
    const std::string csv = Rendered("csv", history);
    EXPECT_NE(markdown.find("| " + cell + " | series | " + cell + " |"), std::string::npos)
        << markdown;
    EXPECT_NE(csv.find("," + field + ",series," + field + ","), std::string::npos) << csv;
}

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
        OutsideText{"minus_sign", "-2", "-2", "'-2"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
