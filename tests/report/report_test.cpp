// The text renderer on fixed results of every mode: its output is the
// golden file's, and a result read back from its JSON renders the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/compare.h"
#include "analysis/outliers.h"
#include "analysis/rankings.h"
#include "record/result_json.h"
#include "report/figures.h"
#include "report/figures/cells.h"
#include "report/formats.h"
#include "report/html.h"
#include "report/prometheus.h"
#include "report/text.h"
#include "tests/support/golden.h"
#include "tests/support/report_fixtures.h"

namespace {

using fixtures::TenRuns;
using measure::CpuSeries;
using measure::Measurement;
using measure::Series;
using namespace std::string_literals;

// Goes through the format's name, as the Markdown tests do, so the lookup in FormatNamed is
// exercised along with the renderer.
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
    // The comparison is of rendered text, not of the structures: a field lost on the way through
    // JSON shows up here if the text output depends on it.
    const Measurement read = record::FromJson(record::ToJson(original));
    EXPECT_EQ(Rendered("text", read), Rendered("text", original));
}

INSTANTIATE_TEST_SUITE_P(Modes, Renderers, testing::ValuesIn(fixtures::ResultOfEveryMode()),
                         [](const auto& info) { return std::string(info.param.name); });

// Returns a copy, since the list it searches is local and ends with the call. The mode must name
// an existing fixture; the iterator found is dereferenced unchecked.
Measurement FixtureOfMode(std::string_view mode) {
    const auto results = fixtures::ResultOfEveryMode();
    return std::ranges::find_if(
               results, [&](const auto& named) { return std::string_view(named.name) == mode; })
        ->measurement;
}

// Each number serves both as a position in the result's list of CPUs and as the key of its steal
// share, so it has to be valid as both; at() throws for a position outside the list. The share of
// 0.125 is what the report prints as 12.5 %.
Measurement PerCoreDisturbedOn(const std::vector<int>& disturbed) {
    Measurement measurement = FixtureOfMode("per_core");
    for (const int cpu : disturbed) {
        std::get<measure::PerCoreResult>(measurement.result).cpus.at(cpu).verdict =
            measure::CpuVerdict{measure::Verdict::Disturbed,
                                {"other tasks took 40.0 % of its time while it was measured"}};
        measurement.conditions->stealShare[cpu] = 0.125;
    }
    return measurement;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search resumes one character after the last hit, not after its end, so overlapping
    // occurrences count too: "aa" is found twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// One CPU disturbed is that CPU's finding; every CPU disturbed is the
// machine's, said once with what to do.
TEST(Disturbed, IsSaidOfTheCpuOrOnceOfTheMachine) {
    const std::string one = Rendered("text", PerCoreDisturbedOn({1}));
    EXPECT_EQ(Count(one, "CPU 1 disturbed: other tasks took 40.0 %"), 1u) << one;
    EXPECT_EQ(Count(one, "Taken by the virtual machine's host: up to 12.5 % of a used CPU"), 1u)
        << one;
    const std::string every = Rendered("text", PerCoreDisturbedOn({0, 1}));
    // "Every CPU disturbed: " itself contains "disturbed:", so a total of one means that no line
    // for a single CPU stands beside it.
    EXPECT_EQ(Count(every, "disturbed:"), 1u) << every;
    EXPECT_EQ(Count(every, "Every CPU disturbed: "), 1u) << every;
    EXPECT_NE(every.find("measure again"), std::string::npos) << every;
}

// A test carried on from its journal says so wherever it is shown: its
// duration and runs include the test that ended abruptly.
TEST(StressHeader, SaysATestWasCarriedOn) {
    Measurement measurement = FixtureOfMode("stress");
    // The fixture is otherwise unchanged, so the words searched for below can come from this flag
    // alone.
    std::get<measure::StressResult>(measurement.result).resumed = true;
    std::ostringstream page;
    report::WriteHtml(measurement, {}, page);
    // The searched text starts with " each", the end of the phrase on the runs, and closes the
    // bracket, so the remark has to stand in the header's own parenthesis and not elsewhere in the
    // output.
    for (const std::string& shown :
         {Rendered("text", measurement), Rendered("markdown", measurement), page.str()}) {
        EXPECT_NE(shown.find(" each, carried on after an abrupt end)"), std::string::npos) << shown;
    }
}

// The CPUs and the interruption go into the result as they stand, and the headline is the sentence
// that text, Markdown and HTML must all contain.
struct StressVerdictCase {
    const char* name;
    std::vector<measure::StressCpuResult> cpus;
    std::optional<int> interruptedBy;
    std::string headline;
};

class StressVerdict : public testing::TestWithParam<StressVerdictCase> {};

// Whether the processor passed is said plainly in every output, before
// the note on timings that a machine disturbed throughout spoils, and the
// note says that it is of timings.
TEST_P(StressVerdict, IsSaidPlainlyBeforeAnyWordOnDisturbedTimings) {
    // Half the planned time has run, which is where "0:05 it ran of 0:10" in the interrupted case
    // comes from. The other cases keep the same durations and do not mention them.
    measure::StressResult result{.duration = std::chrono::seconds(5),
                                 .planned = std::chrono::seconds(10),
                                 .interruptedBy = GetParam().interruptedBy,
                                 .cpus = GetParam().cpus};
    // Every CPU is marked disturbed, whatever the case, because the note on timings appears for a
    // machine disturbed throughout. Without it there would be no second text to compare the
    // headline's position with.
    for (measure::StressCpuResult& cpu : result.cpus) {
        cpu.verdict = measure::CpuVerdict{measure::Verdict::Disturbed, {"others took 40 %"}};
    }
    const Measurement measurement = fixtures::Taken(result);
    std::ostringstream page;
    report::WriteHtml(measurement, {}, page);
    for (const std::string& shown :
         {Rendered("text", measurement), Rendered("markdown", measurement), page.str()}) {
        const auto headline = shown.find(GetParam().headline);
        const auto timings = shown.find("Timings only: every CPU disturbed");
        // Both positions are asserted before they are compared: npos is the largest value of its
        // type, so a note that was not found would otherwise pass as standing after the headline.
        ASSERT_NE(headline, std::string::npos) << shown;
        ASSERT_NE(timings, std::string::npos) << shown;
        EXPECT_LT(headline, timings) << shown;
        EXPECT_EQ(shown.find("tell nothing of the hardware; close busy"), std::string::npos);
    }
}

// A wrong run outranks the rest: with one on CPU 0, the interrupted test is still "Not stable".
// Without one, an interruption withholds the verdict even though both CPUs verified runs. CPU 3
// with no runs at all counts as not reached, which narrows "Stable" to the CPUs that were.
INSTANTIATE_TEST_SUITE_P(
    Cases, StressVerdict,
    testing::Values(
        StressVerdictCase{"stable",
                          {{.cpu = 0, .runsVerified = 4}, {.cpu = 3, .runsVerified = 5}},
                          std::nullopt,
                          "Stable: every CPU computed every unit right."},
        StressVerdictCase{
            "not_stable",
            {{.cpu = 0, .runsVerified = 4}, {.cpu = 3, .runsVerified = 5, .wrongRuns = {6}}},
            std::nullopt,
            "Not stable: CPU 3 computed wrongly."},
        StressVerdictCase{"interrupted_is_no_pass",
                          {{.cpu = 0, .runsVerified = 4}, {.cpu = 3, .runsVerified = 5}},
                          2,
                          "Interrupted: no CPU failed in the 0:05 it ran of 0:10, too short a "
                          "test to call the processor stable."},
        StressVerdictCase{
            "interrupted_after_a_failure_is_not_stable",
            {{.cpu = 0, .runsVerified = 4, .wrongRuns = {5}}, {.cpu = 3, .runsVerified = 5}},
            2,
            "Not stable: CPU 0 computed wrongly."},
        StressVerdictCase{"some_cpus_not_reached",
                          {{.cpu = 0, .runsVerified = 4}, {.cpu = 3}},
                          std::nullopt,
                          "Stable on the CPUs it reached: none computed wrongly."}),
    [](const auto& info) { return std::string(info.param.name); });

// The order is part of the contract: text, Markdown and HTML come first, the Prometheus metrics
// last. KernelRates takes the first three as prose for people and index 3 as the metrics, so a new
// output must not be put in between.
std::vector<std::string> ShownEveryWay(const Measurement& measurement) {
    std::ostringstream page;
    report::WriteHtml(measurement, {}, page);
    std::ostringstream metrics;
    report::WritePrometheus(measurement, metrics);
    return {Rendered("text", measurement), Rendered("markdown", measurement), page.str(),
            metrics.str()};
}

// Each kernel's rate in its unit, and its parts', wherever a result is
// shown; none where the kernels kept no work, as in results saved before.
TEST(KernelRates, AreShownWhereTheKernelsKeptTheirWork) {
    const Measurement kept = FixtureOfMode("stress");
    const std::vector<std::string> shown = ShownEveryWay(kept);
    // The metrics are left out of this loop because they carry plain bytes per second instead of
    // rounded units: 21474836336.8 there is the 21.5 GB/s looked for here, and 17895696867.8 the
    // 17.9 GB/s of the L3 part.
    for (std::size_t way = 0; way < 3; ++way) {
        for (const char* rate : {"1.00 Gop/s", "21.5 GB/s", "26.8 GB/s", "17.9 GB/s"}) {
            EXPECT_NE(shown[way].find(rate), std::string::npos) << rate << " in " << shown[way];
        }
    }
    // The labels are searched for together with the value, so the mode, the CPU and the kernel
    // must be right and in this order, not just the number.
    EXPECT_NE(shown[3].find(R"(pellucor_stress_kernel_bytes_per_second{mode="stress",cpu="0",)"
                            R"(kernel="cache"} 21474836336.8)"),
              std::string::npos)
        << shown[3];
    EXPECT_NE(shown[3].find(R"(pellucor_stress_kernel_part_bytes_per_second{mode="stress",)"
                            R"(cpu="0",kernel="cache",part="L3"} 17895696867.8)"),
              std::string::npos)
        << shown[3];

    Measurement older = kept;
    // Each kernel is rebuilt from its name and its counts; whatever the initializer does not list
    // falls back to its default, the record of work included. That is the shape of a result saved
    // before kernels kept it.
    for (auto& kernel : std::get<measure::StressResult>(older.result).cpus[0].kernels) {
        kernel = {.name = kernel.name,
                  .unitsVerified = kernel.unitsVerified,
                  .wrongUnits = kernel.wrongUnits,
                  .firstMismatch = kernel.firstMismatch};
    }
    // All four outputs are searched, the metrics too, where "per_second" would give away a rate
    // metric written without a value to report.
    for (const std::string& without : ShownEveryWay(older)) {
        for (const char* rate : {"GB/s", "Gop/s", "per_second"}) {
            EXPECT_EQ(without.find(rate), std::string::npos) << rate << " in " << without;
        }
    }
}

// Pairs raw bytes with what the terminal is to receive; equal strings mean that the text passes
// through untouched.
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
                                "b"},
                    ControlCase{"four_bytes_are_text", "\U0001F600", "\U0001F600"},
                    ControlCase{"c1_control_as_a_lone_byte",
                                "\x9b"
                                "31m",
                                "\\x9B31m"},
                    ControlCase{"bidi_override", "exe.\u202Etxt", "exe.\\u202Etxt"},
                    ControlCase{"bidi_isolates_and_marks", "\u2066\u2069\u200F\u061C",
                                "\\u2066\\u2069\\u200F\\u061C"},
                    ControlCase{"line_separator", "a\u2028b", "a\\u2028b"},
                    ControlCase{"not_utf8", "\xff\xfe", "\\xFF\\xFE"},
                    ControlCase{"cut_short_before_text",
                                "\xe2\x82"
                                "A",
                                "\\xE2\\x82A"},
                    ControlCase{"overlong_slash", "\xc0\xaf", "\\xC0\\xAF"},
                    ControlCase{"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every byte a terminal would act on, text that a bidirectional control
// would reorder and bytes that are not UTF-8: what any string of a stored
// result may hold, and how each is shown.
const std::string Hostile = "x\x1b]0;owned\x07\u202E\xff\0y"s;
// A raw string, so these backslashes are characters of the output. The \x00 near its end is there
// because Hostile is a std::string literal: its s suffix keeps the text after the embedded null,
// which a plain C string would drop.
const std::string HostileShown = R"(x\x1B]0;owned\x07\u202E\xFF\x00y)";

// The second fixture has to be a per-core result with at least two CPUs, the second of them with a
// verdict: std::get throws for another kind of result, and the verdict is reached through without
// a check.
Measurement HostileResult() {
    Measurement m = fixtures::ResultOfEveryMode()[1].measurement;
    auto& cpus = std::get<measure::PerCoreResult>(m.result).cpus;
    // One hostile string in several unrelated fields, so that a field printed without escaping
    // shows up in the output whichever of these it is.
    cpus[0].place.kind = Hostile;
    cpus[1].verdict->reasons = {Hostile};
    m.build.version = Hostile;
    m.measuredAt = Hostile;
    m.host = sys::Host{.name = Hostile};
    m.warnings = {{measure::WarningCode::Governor, Hostile}};
    return m;
}

// Wraps printers with different arguments behind one signature, so that a single test body can
// check them all.
struct TextReport {
    const char* name;
    std::function<void(std::ostream&)> print;
};

class HostileText : public testing::TestWithParam<TextReport> {};

TEST_P(HostileText, ReachesTheTerminalShownAsText) {
    std::ostringstream out;
    GetParam().print(out);
    const std::string text = out.str();
    // The s suffix matters here too: it puts the null byte into the set of characters searched
    // for. The byte FF can be looked for on its own because it does not occur in valid UTF-8.
    EXPECT_EQ(text.find_first_of("\x1b\x07\xff\0"s), std::string::npos) << text;
    // Searched for as a whole sequence, not byte by byte, since its bytes are also parts of
    // harmless characters.
    EXPECT_EQ(text.find("\u202E"), std::string::npos) << text;
    // Guards against passing by omission: a report that dropped the text would satisfy the two
    // checks above.
    EXPECT_NE(text.find(HostileShown), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Reports, HostileText,
    testing::Values(
        TextReport{"result", [](auto& out) { report::PrintText(HostileResult(), out); }},
        TextReport{"warnings",
                   [](auto& out) {
                       report::PrintWarnings(HostileResult().warnings, "pellucor-cli", out);
                   }},
        TextReport{"history",
                   [](auto& out) {
                       report::PrintText(
                           std::vector<record::SavedResult>{
                               {.id = 1, .label = Hostile, .measurement = HostileResult()}},
                           // Wide enough that no cell is cut short.
                           200, out);
                   }},
        TextReport{"comparison",
                   [](auto& out) {
                       // The result is compared with itself, so both sides of the comparison carry
                       // the hostile text, and the figures have nothing to add to the outcome.
                       const record::SavedResult saved{.id = 1, .measurement = HostileResult()};
                       const auto variation = analysis::VariationFor(saved.measurement);
                       report::PrintText(analysis::Compare(saved, saved, variation, variation),
                                         out);
                   }},
        TextReport{"machines",
                   [](auto& out) {
                       report::PrintText(
                           std::vector<analysis::ProcessorModel>{
                               {.processor = Hostile,
                                .machines =
                                    {{.key = Hostile, .name = Hostile, .modes = {{Hostile, {}}}}}}},
                           report::TextColumns, out);
                   }},
        TextReport{
            "outliers",
            [](auto& out) {
                report::PrintText(
                    analysis::Outliers{
                        .slowCpus = {{.machine = Hostile, .processor = Hostile, .kind = Hostile}},
                        .wrongRuns = {{.machine = Hostile, .takenAt = Hostile, .mode = Hostile}},
                        .disturbed = {{.machine = Hostile}}},
                    report::TextColumns, out);
            }}),
    [](const auto& info) { return std::string(info.param.name); });

// The charts' data as the page holds it for JSON.parse.
std::string ChartData(const std::string& page) {
    // The search for the end starts behind the opening tag, so closing tags of earlier scripts are
    // passed over. It stops at the first one after that, as an HTML parser does, so a name that
    // closed the element early would cut the data short here too.
    const std::string start = "<script type=\"application/json\" id=\"pellucor-charts\">";
    const std::size_t from = page.find(start) + start.size();
    return page.substr(from, page.find("</script>", from) - from);
}

// A CPU of rounds whose runs each take `roundsMs` milliseconds.
measure::CpuSeries CpuOfRounds(int cpu, const std::vector<std::int32_t>& roundsMs) {
    // The CPU's own series is that of the first round. Rounds are filled in only when there are
    // several, and then include the first again: {62, 63, 62} gives three rounds, {56} gives none.
    // The list must not be empty.
    measure::CpuSeries series{fixtures::Place(cpu, "uniform"), TenRuns(roundsMs.front())};
    if (roundsMs.size() > 1) {
        for (const std::int32_t ms : roundsMs) {
            series.rounds.push_back(TenRuns(ms));
        }
    }
    return series;
}

// The expected labels are the complete list in chart order, marks included, so a CPU without a
// mark is checked as strictly as one with.
struct MarkedCpus {
    const char* name;
    Measurement measurement;
    std::vector<std::string> labels;  // the CPU chart's, grouped by kind
};

class CpuMarks : public testing::TestWithParam<MarkedCpus> {};

// The fastest and the slowest CPU are marked where their intervals stand
// apart, and only there; a CPU not ok, by its verdict.
TEST_P(CpuMarks, FollowWhatTheStatisticsTell) {
    std::ostringstream page;
    report::WriteHtml(GetParam().measurement, {}, page);
    const record::Json charts = record::Json::parse(ChartData(page.str()));
    // Finds the chart by its id, since a page holds several and their number and order are no
    // concern of this test.
    const auto cpus = std::ranges::find(charts, record::Json("cpus"),
                                        [](const record::Json& chart) { return chart.at("id"); });
    ASSERT_NE(cpus, charts.end()) << charts;
    // Compares whole arrays, so the order counts: the efficiency CPU 1 comes before the
    // performance CPU 0 because the chart groups by kind.
    EXPECT_EQ(cpus->at("config").at("data").at("labels"), record::Json(GetParam().labels));
}

// The first case has a single round for each CPU, so the performance CPU gets no "fastest" and the
// other shows its verdict. In the second, rounds of 62 to 63 ms stand clear of rounds of 56 to 57
// ms and both ends are marked. In the third, equal runs leave nothing to mark.
INSTANTIATE_TEST_SUITE_P(
    Page, CpuMarks,
    testing::Values(MarkedCpus{"one_round_apart",
                               fixtures::ResultOfEveryMode()[1].measurement,
                               {"CPU 1 (efficiency): faulty", "CPU 0 (performance)"}},
                    MarkedCpus{
                        "rounds_apart",
                        fixtures::Taken(measure::PerCoreResult{
                            .cpus = {CpuOfRounds(0, {62, 63, 62}), CpuOfRounds(1, {56, 57, 56})}}),
                        {"CPU 0 (uniform): slowest", "CPU 1 (uniform): fastest"}},
                    MarkedCpus{"overlapping",
                               fixtures::Taken(measure::PerCoreResult{
                                   .cpus = {{fixtures::Place(0, "uniform"), TenRuns(56)},
                                            {fixtures::Place(1, "uniform"), TenRuns(56)}}}),
                               {"CPU 0 (uniform)", "CPU 1 (uniform)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The HTML parser reads a page's chart data before JSON.parse does: a
// machine's name there can neither end the element nor make it swallow the
// rest of the page, and JSON reads it back as it was.
TEST(Page, ChartDataHoldsNamesAsJsonEscapes) {
    // "<!--<script>" puts an HTML parser into a state where the next "</script>" no longer ends
    // the element, and a bare "</script>" would end it early. The ampersand and the two Unicode
    // separators are the other characters expected as escapes.
    const std::string name = "<!--<script></script>&\u2028\u2029";
    const report::PageContext context{
        .machines = {
            {.processor = "Fixture CPU",
             .machines = {{.key = "theirs",
                           .name = name,
                           .modes = {{"series", {.bestUs = 50'000, .medianUs = 50'000}}}}}}}};
    std::ostringstream page;
    report::WriteHtml(fixtures::ResultOfEveryMode().front().measurement, context, page);
    const std::string data = ChartData(page.str());
    // Checked on the raw text, before parsing, because after parsing an escaped character and a
    // bare one look the same.
    EXPECT_EQ(data.find_first_of("<>&"), std::string::npos) << data;
    EXPECT_EQ(data.find("\u2028"), std::string::npos) << data;
    EXPECT_EQ(data.find("\u2029"), std::string::npos) << data;
    const record::Json labels =
        record::Json::parse(data).at(0).at("config").at("data").at("labels");
    // The other half of the promise: once parsed, the name equals the original, so escaping has
    // altered nothing that the reader sees.
    EXPECT_NE(std::ranges::find(labels, record::Json(name)), labels.end()) << data;
}

// The page inlines the chart library (200 kB) and a decimated timeline.
TEST(Page, OfAnHourOn192CpusStaysUnderTwoMegabytes) {
    // Blanks of the library's approximate size stand in its place, so the limit below covers the
    // whole page without the test needing the real script.
    const report::PageContext context{.chartLibrary = std::string(200'000, ' ')};
    std::ostringstream page;
    report::WriteHtml(fixtures::Taken(fixtures::HourOn192Cpus()), context, page);
    EXPECT_LT(page.str().size(), 2'000'000u);
    // The two ids make sure that the page is small because its data was thinned out, not because
    // the charts were left off.
    EXPECT_NE(page.str().find("id=\"run-times-0\""), std::string::npos);
    EXPECT_NE(page.str().find("id=\"temperature\""), std::string::npos);
}

// Units of the memory kernel take ten times the workload's: each kernel
// has its own chart, and a wrong run is marked on its kernel's at the
// height of that kernel's last unit.
TEST(Page, DrawsEachKernelsUnitTimesOnItsOwnChart) {
    // The wrong run falls at 2.5 s, between the samples at 2 s and 3 s. The latest sample before
    // it shows a memory unit of 550 ms, so the mark belongs on the memory chart at 550, although
    // x87 is the kernel of the next sample.
    measure::StressResult result{
        .duration = std::chrono::seconds(3),
        .planned = std::chrono::seconds(3),
        .cpus = {{.cpu = 2,
                  .runsVerified = 3,
                  .wrongRuns = {4},
                  .wrongRunsAt = {std::chrono::milliseconds(2'500)},
                  .kernels = {{.name = "x87", .unitsVerified = 2},
                              {.name = "memory", .unitsVerified = 1, .wrongUnits = 1}}}}};
    const std::array<std::pair<std::int64_t, const char*>, 3> lastRuns{
        {{55'000, "x87"}, {550'000, "memory"}, {56'000, "x87"}}};
    // Samples lie one second apart, starting at 1 s, and each names the kernel of its last unit:
    // x87, memory, x87.
    for (std::size_t i = 0; i < lastRuns.size(); ++i) {
        result.timeline.push_back(
            {.at = std::chrono::seconds(static_cast<int>(i) + 1),
             .cpus = {
                 {.cpu = 2, .lastRunUs = lastRuns[i].first, .lastRunKernel = lastRuns[i].second}}});
    }
    std::ostringstream page;
    report::WriteHtml(fixtures::Taken(result), {}, page);
    std::map<std::string, std::vector<double>> lines, marks;
    for (const record::Json& chart : record::Json::parse(ChartData(page.str()))) {
        const std::string id = chart.at("id").get<std::string>();
        if (!id.starts_with("run-times-")) {
            continue;
        }
        const record::Json& config = chart.at("config");
        // The title of the y axis names the kernel and so serves as the key; the chart's id
        // carries just a number.
        const std::string axis = config.at("options").at("scales").at("y").at("title").at("text");
        for (const record::Json& set : config.at("data").at("datasets")) {
            // Indexing creates the entry even if no point follows. An empty "wrong run" set on the
            // x87 chart would therefore add a key to the marks and fail the comparison at the end.
            auto& kept = set.at("label") == "wrong run" ? marks[axis] : lines[axis];
            for (const record::Json& point : set.at("data")) {
                // A null is a gap in the line, where the sample belongs to another kernel; only
                // drawn heights are collected.
                if (!point.at("y").is_null()) {
                    kept.push_back(point.at("y").get<double>());
                }
            }
        }
    }
    // Microseconds become milliseconds: 55'000 and 56'000 are drawn as 55 and 56 on the x87 chart,
    // 550'000 as 550 on the memory chart.
    EXPECT_EQ(lines,
              (std::map<std::string, std::vector<double>>{{"memory: last unit, ms", {550.0}},
                                                          {"x87: last unit, ms", {55.0, 56.0}}}));
    EXPECT_EQ(marks,
              (std::map<std::string, std::vector<double>>{{"memory: last unit, ms", {550.0}}}));
}

// A timeline saved before its last runs' kernels were named is of the
// workload where nothing else ran; else of any kernel, and says so.
TEST(Page, NamesTheKernelOfATimelineSavedBeforeKernelsWereNamed) {
    // The first case lists no kernels, so the units can be attributed to the workload, x87. The
    // second lists two, and a sample that names neither could be of either.
    for (const auto& [kernels, axis] :
         {std::pair{std::vector<measure::StressKernelResult>{}, "x87: last unit, ms"},
          std::pair{std::vector<measure::StressKernelResult>{{.name = "x87"}, {.name = "avx2"}},
                    "last unit of any kernel, ms"}}) {
        // The sample leaves lastRunKernel at its default, as a timeline from before that field
        // does.
        measure::StressResult result{.cpus = {{.cpu = 0, .runsVerified = 1, .kernels = kernels}},
                                     .timeline = {{.at = std::chrono::seconds(1),
                                                   .cpus = {{.cpu = 0, .lastRunUs = 55'000}}}}};
        std::ostringstream page;
        report::WriteHtml(fixtures::Taken(result), {}, page);
        // Matches the JSON as it is written, without a blank after the colon; the quotes on both
        // sides make it the whole title and not a part of one.
        EXPECT_NE(ChartData(page.str()).find("\"text\":\"" + std::string(axis) + "\""),
                  std::string::npos)
            << axis;
    }
}

// Which CPU is fastest is said only where rounds measured at different
// moments agree on it; one round's runs never say it.
struct ExtremesCase {
    // Both CPUs get their rounds in the same order, so entries at the same position in the two
    // lists are compared as one round.
    const char* name;
    std::vector<std::int32_t> firstMs;  // a round each
    std::vector<std::int32_t> secondMs;
    const char* said;
};

class PerCoreWords : public testing::TestWithParam<ExtremesCase> {};

TEST_P(PerCoreWords, NameTheFastestOnlyWhereTheRoundsAgree) {
    measure::PerCoreResult result{
        .cpus = {CpuOfRounds(0, GetParam().firstMs), CpuOfRounds(1, GetParam().secondMs)}};
    // The spread between rounds is computed from the CPUs just filled in, so it has to follow the
    // initializer; a later change to the rounds would leave it out of date.
    result.meanSpread = result.SpreadOfMeans();
    const std::string text = Rendered("text", fixtures::Taken(result));
    EXPECT_NE(text.find(GetParam().said), std::string::npos) << text;
}

// TenRuns(56) averages 56.8 ms, so rounds of 56, 57 and 56 average 56.8, 57.8 and 56.8, or 57.1 ms
// together; 62, 63 and 62 give 63.1 ms in the same way. In the last case CPU 0 wins the first
// round by 6 ms and loses the second by 6 ms, so no order holds across rounds.
INSTANTIATE_TEST_SUITE_P(
    TwoCpus, PerCoreWords,
    testing::Values(
        // 10 % apart, runs tight: still one round, taken at one moment each.
        ExtremesCase{
            "one_round", {56}, {62}, "one round cannot tell the fastest CPU from the slowest"},
        ExtremesCase{"rounds_that_agree",
                     {56, 57, 56},
                     {62, 63, 62},
                     "Fastest: CPU 0 (57.1 ms); slowest: CPU 1 (63.1 ms)"},
        ExtremesCase{"rounds_that_disagree",
                     {56, 62, 58},
                     {62, 56, 57},
                     "The CPUs are indistinguishable within the noise between rounds"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StandingOut, NamesEachRunWithItsDirection) {
    Series series = TenRuns(56);
    // Indexes count from zero and the report from one: positions 2, 6 and 8 are runs 3, 7 and 9.
    // Two lie above the rest and one below, so the sentence has to group them by direction instead
    // of listing them in order.
    series.runsUs[2] = 70'000;
    series.runsUs[6] = 40'000;
    series.runsUs[8] = 71'000;
    const auto lines = report::StatisticsLines(series, std::nullopt);
    // Fatal, because the next check reads the second line. Without a variation there are exactly
    // two: the median and the runs that stand out.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text,
              "Standing out (beyond 3 scaled MAD of the median): runs 3, 9 slower than the rest; "
              "run 7 faster than the rest");
}

// The bounds are percentages and negative means faster. The cell is the form used in tables, the
// sentence the one used in prose.
struct IntervalCase {
    const char* name;
    double low, high;
    bool significant;
    const char* cell;
    const char* sentence;
};

class IntervalWords : public testing::TestWithParam<IntervalCase> {};

// Every bound is printed at the decimals that keep it on its side of zero;
// a difference that is not real is never called faster or slower.
TEST_P(IntervalWords, KeepEachBoundsSignAndSayOnlyWhatTheTestFound) {
    const IntervalCase& c = GetParam();
    // The estimate is set to the middle of the interval, which gives the figures in the sentences:
    // 0.04 and 2.5 make 1.27 % slower, -3.2 and -0.004 make 1.602 % faster.
    const measure::Difference difference{(c.low + c.high) / 2.0, {c.low, c.high}, c.significant};
    EXPECT_EQ(report::TestedCell(difference), c.cell);
    EXPECT_EQ(report::DifferenceText(difference, report::Hosts::One), c.sentence);
}

// The bound nearest zero sets the decimals for both. At one decimal -0.03 would read -0.0, so two
// are used and 1.25 follows; -0.004 needs three. Three is the limit, so -0.0004 becomes -0.000 and
// keeps just its sign. An exact zero asks for no more than one decimal. Where the difference is
// not significant, the sentence gives half the interval's width instead: from -1.14 to 5.26 that
// is 3.2 %.
INSTANTIATE_TEST_SUITE_P(
    Intervals, IntervalWords,
    testing::Values(IntervalCase{"tenths", -1.14, 5.26, false, "-1.1 to +5.3 % (not significant)",
                                 "no difference beyond this host's variation (± 3.2 %)"},
                    IntervalCase{"hundredths_below_zero", -0.03, 1.25, false,
                                 "-0.03 to +1.25 % (not significant)",
                                 "no difference beyond this host's variation (± 0.6 %)"},
                    IntervalCase{"hundredths_above_zero", 0.04, 2.5, true, "+0.04 to +2.50 %",
                                 "1.27 % slower (95 % CI 0.04 to 2.50 %)"},
                    IntervalCase{"thousandths_faster", -3.2, -0.004, true, "-3.200 to -0.004 %",
                                 "1.602 % faster (95 % CI 0.004 to 3.200 %)"},
                    IntervalCase{"a_zero_bound_is_zero", 0.0, 4.0, false,
                                 "+0.0 to +4.0 % (not significant)",
                                 "no difference beyond this host's variation (± 2.0 %)"},
                    IntervalCase{"beyond_thousandths_the_sign_stays", -0.0004, 0.2, false,
                                 "-0.000 to +0.200 % (not significant)",
                                 "no difference beyond this host's variation (± 0.1 %)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the variation behind a long-run interval came from, as a person
// reads it beside the interval.
TEST(LongRun, SaysWhereItsVariationCameFrom) {
    // A history of a single measurement, to check the singular "result" against the plural of the
    // twelve in the fixture.
    const measure::HostVariation once{.relative = 0.02,
                                      .source = measure::VariationSource::History,
                                      .measurements = 1,
                                      .degrees = 1.0};
    // The first entry spells out std::pair and so fixes the type; the braced entries after it are
    // converted to that type.
    for (const auto& [variation, said] :
         {std::pair{fixtures::FromHistory(), "from 12 earlier results of this host"},
          {once, "from 1 earlier result of this host"},
          {fixtures::FromCalibration(), "from a calibration of 8 series"},
          {measure::DefaultVariation(true), "stated default for a virtual machine"},
          {measure::DefaultVariation(false), "stated default for a physical machine"}}) {
        EXPECT_EQ(report::VariationSourceText(variation), said);
    }
}

// The long-run interval leads, and the runs' own follows, named as theirs;
// a result without a variation shows the runs' alone.
TEST(LongRun, LeadsTheSeriesStatistics) {
    const Series series = TenRuns(70);
    const auto lines = report::StatisticsLines(series, measure::DefaultVariation(true));
    // Two lines are needed before the checks below may index them, so a shorter list ends the test
    // here.
    ASSERT_GE(lines.size(), 2u);
    // The text is checked at its beginning and its end, leaving out the interval's bounds in
    // between. The mean of 70.8 ms is that of TenRuns(70), and the ±3.0 % is the default stated
    // for a virtual machine.
    EXPECT_TRUE(lines[0].text.starts_with("Mean 70.8 ms (95 % for this host's long run: "))
        << lines[0].text;
    EXPECT_TRUE(lines[0].text.ends_with(
        " ms; between measurements ±3.0 %, stated default for a virtual machine)"))
        << lines[0].text;
    EXPECT_NE(lines[1].text.find("from this series' runs alone"), std::string::npos);
    // Without a variation no long-run line is put in front, and the list opens with the median of
    // the runs.
    EXPECT_TRUE(report::StatisticsLines(series, std::nullopt)[0].text.starts_with("Median: "));
}

}  // namespace
