// The renderers on fixed results of every mode: each format's output is the
// golden file's, and a result read back from its JSON renders the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "report/formats.h"
#include "report/html.h"
#include "report/json.h"
#include "report/text.h"
#include "tests/report_fixtures.h"

#ifndef PELLUCOR_FIXTURES
#error "PELLUCOR_FIXTURES must name the folder of the test fixtures"
#endif

namespace {

using measure::CpuSeries;
using measure::Measurement;
using measure::Series;
using fixtures::TenRuns;

// Neighbouring numbers share a core: CPUs 0 and 1 both get core 0 from cpu / 2, and cpu ^ 1 makes
// each the other's sibling, as CPUs 2 and 3 would be on core 1. The kind goes in as given,
// whatever the core.
sys::LogicalCpu Place(int cpu, const char* kind) {
    return {.cpu = cpu,
            .package = 0,
            .core = cpu / 2,
            .siblings = {cpu ^ 1},
            .kind = kind,
            .coreType = "IntelCore",
            .efficiency = 1};
}

// Wraps the result of a mode in fixed facts about system, build and time. Nothing here is read
// from the machine or the clock, which is what lets the output be compared with a stored file byte
// for byte.
Measurement Taken(measure::ModeResult result) {
    Measurement m;
    // The result goes in before Mode() is asked below, since nothing else set here tells one mode
    // from another.
    m.result = std::move(result);
    m.system.kernel = {"Linux", "6.1.0-28-amd64", "#1 SMP Debian", "x86_64"};
    m.system.processor = "Fixture CPU @ 3.00GHz";
    m.system.allowedCpus = {0, 1};
    m.system.onlineCpus = {0, 1, 2, 3};
    m.system.smt = true;
    m.system.frequency = sys::FrequencyScaling{
        .driver = "intel_pstate",
        .governors = {"powersave"},
        .boost = true,
        .cpus = {{.cpu = 0, .governor = "powersave", .currentKhz = 800000, .maxKhz = 4700000},
                 {.cpu = 1, .governor = "powersave"}}};
    m.build = {"1.3.0", "GNU 12.2.0", "-O2 -march=x86-64", "0123456789abcdef"};
    m.measuredAt = "2026-12-01T10:00:00Z";
    // A mode that measures nothing keeps realtime, conditions and elapsed as a new Measurement has
    // them, so its output shows how the renderers treat their absence.
    if (m.Mode().measures) {
        // Left empty for a mode that does not ask for real-time scheduling, which is a different
        // answer from false, asked for and not granted.
        m.realtime = m.Mode().asksForRealtime ? std::optional<bool>(true) : std::nullopt;
        m.conditions = measure::Conditions{
            .othersShare = {{0, 0.0123}, {1, 0.5}}, .throttled = false, .runSpread = 0.0456};
        m.elapsed = std::chrono::milliseconds(1250);
    }
    m.warnings = {{"governor", "the frequency governor is powersave"}};
    return m;
}

// Takes its own copy, adds the host and hands it back, so it can wrap a call to Taken. Among the
// golden cases the series alone passes through here; the others are rendered without a host.
Measurement Hosted(Measurement m) {
    m.host = sys::Host{.name = "node17",
                       .machineId = std::string(64, 'a'),
                       .microcode = "0xa201030",
                       .boardVendor = "Fixture Boards",
                       .boardName = "X570",
                       .biosVersion = "F37"};
    return m;
}

// One case of the suite. The name serves twice, as the stem of the golden files and as the end of
// the test's name, so it must be unique and made of letters, digits and underscores.
struct Golden {
    const char* name;
    Measurement measurement;
};

// What a well-instrumented machine tells of a series: a real processor
// with its hardware cycle counter, sensors and power counters.
measure::Series Observed(measure::Series series) {
    series.observed = fixtures::Instrumented();
    return series;
}

// The verdict for CPU 1 of the per-core case. Its texts agree with the numbers set there by hand:
// run 2 is the wrong one, and the retest has 3 series. Change them together.
measure::CpuVerdict Faulty() {
    return {.verdict = measure::Verdict::Faulty,
            .reasons = {"computed wrongly in run 2", "seen once: 3 more series computed correctly"}};
}

// One result for each mode, with optional parts filled in one place and left out in another, so
// that both ways of rendering them are covered. A changed value here changes the golden files too.
std::vector<Golden> Goldens() {
    // A test of 120 s that was interrupted after 61.5 s. CPU 0 verified 11 runs and went wrong in
    // the 12th, at 60.95 s; CPU 1 finished none, so its mean, observations and verdict stay unset.
    // The second timeline sample leaves out watts, clock and temperature, which the first has.
    measure::StressResult stress{
        .duration = std::chrono::milliseconds(61'500),
        .planned = std::chrono::seconds(120),
        .interruptedBy = 2,
        .cycle = std::chrono::seconds(30),
        .cpus = {{.cpu = 0,
                  .runsVerified = 11,
                  .wrongRuns = {12},
                  .wrongRunsAt = {std::chrono::milliseconds(60'950)},
                  .meanUs = 55'100,
                  .observed = Observed({}).observed,
                  .verdict = measure::CpuVerdict{measure::Verdict::Faulty,
                                                 {"computed wrongly in run 12"}}},
                 {.cpu = 1, .runsVerified = 0}},
        .timeline = {{.at = std::chrono::milliseconds(1'000),
                      .packageWatts = 64.5,
                      .cpus = {{.cpu = 0, .runsVerified = 1, .lastRunUs = 55'125, .ghz = 4.8,
                                .temperatureC = 70.0},
                               {.cpu = 1}}},
                     {.at = std::chrono::milliseconds(2'000),
                      .cpus = {{.cpu = 0, .runsVerified = 3, .lastRunUs = 55'250},
                               {.cpu = 1}}}}};
    Measurement stressed = Taken(stress);
    // Reaching through conditions needs the stress mode to be one that measures, as Taken fills
    // them for no other. Clearing the share and the spread leaves the throttling answer as the
    // condition still given.
    stressed.conditions->othersShare.clear();
    stressed.conditions->runSpread.reset();
    // Means, spread and ratio are written in by hand rather than computed from the series beside
    // them, so a renderer that worked them out anew could print something else than the golden
    // file.
    return {
        {"series",
         Hosted(Taken(measure::SeriesResult{.pinnedCpu = 1,
                                            .series = TenRuns(56, {4, 7}),
                                            .rounds = {TenRuns(56, {4, 7}), TenRuns(57),
                                                       TenRuns(55)}}))},
        {"per_core",
         Taken(measure::PerCoreResult{
             .cpus = {{Place(0, "performance"), Observed(TenRuns(56)), {}, std::nullopt,
                       measure::CpuVerdict{}},
                      {Place(1, "efficiency"), TenRuns(80, {2}), {}, measure::Retest{.series = 3}, Faulty()}},
             .meanSpread = 0.4283})},
        {"all_cores", Taken(measure::AllCoresResult{.singleCpu = 0,
                                                    .single = TenRuns(55),
                                                    .cpus = {{Place(0, "uniform"), TenRuns(58)},
                                                             {Place(1, "uniform"), TenRuns(60)}},
                                                    .allCoreMeanMs = 59,
                                                    .allCoreMeanUs = 59'250,
                                                    .multiCoreRatio = 1.87})},
        {"stress", stressed},
        {"system", Taken(measure::SystemOnlyResult{})},
    };
}

std::string Rendered(const char* format, const Measurement& measurement) {
    std::ostringstream out;
    report::FormatNamed(format).measurement(measurement, out);
    return out.str();
}

// The format is compared as a std::string because == on two char pointers would compare addresses.
// "per_core" gives report/per_core.json for "json" and report/per_core.txt for "text".
std::filesystem::path GoldenFile(const std::string& name, const char* format) {
    return std::filesystem::path(PELLUCOR_FIXTURES) / "report" /
           (name + (format == std::string("json") ? ".json" : ".txt"));
}

// Read in binary so that line ends are compared as they are stored. A file that cannot be opened
// gives an empty string, and the comparison then fails with the path beside it.
std::string Contents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class Renderers : public testing::TestWithParam<Golden> {};

// PELLUCOR_UPDATE_GOLDEN=1 writes the files anew, for a change of format
// that is meant; the diff then shows it for review.
TEST_P(Renderers, WriteTheGoldenFile) {
    for (const char* format : {"text", "json"}) {
        SCOPED_TRACE(format);
        const std::string rendered = Rendered(format, GetParam().measurement);
        const auto path = GoldenFile(GetParam().name, format);
        // Any value counts, even an empty one, as the variable is merely checked for being set.
        if (std::getenv("PELLUCOR_UPDATE_GOLDEN") != nullptr) {
            // The temporary stream closes at the end of this statement, so the file is complete
            // before Contents reads it. The folder must exist already: opening a stream creates
            // the file but no folder.
            std::ofstream(path, std::ios::binary) << rendered;
        }
        EXPECT_EQ(rendered, Contents(path)) << path;
    }
}

// Compares renderings instead of fields. A field that ToJson or FromJson loses shows up here as
// soon as either format prints it.
TEST_P(Renderers, ReadBackFromJsonRenderTheSame) {
    const Measurement& original = GetParam().measurement;
    const Measurement read = report::FromJson(report::ToJson(original));
    for (const char* format : {"text", "json"}) {
        EXPECT_EQ(Rendered(format, read), Rendered(format, original)) << format;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Renderers, testing::ValuesIn(Goldens()),
                         [](const auto& info) { return std::string(info.param.name); });

struct Unreadable {
    const char* name;
    const char* json;
    const char* reason;
};

class UnreadableJson : public testing::TestWithParam<Unreadable> {};

// Each text is valid JSON, so parsing succeeds outside the try block and the complaint has to come
// from FromJson. The reason need only occur somewhere in the message.
TEST_P(UnreadableJson, IsAFormatErrorThatSaysWhy) {
    const auto json = report::Json::parse(GetParam().json);
    try {
        report::FromJson(json);
        FAIL() << "read without complaint";
    } catch (const report::FormatError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().reason), std::string::npos)
            << error.what();
    }
}

// The first case lacks the runs as well, so its reason also shows that the version is checked
// before the fields are read. The last has a known version and mode and gets as far as the missing
// key.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableJson,
    testing::Values(Unreadable{"newer_format", R"({"format_version": 2, "mode": "series"})",
                               "written in result format 2 by a newer Pellucor"},
                    Unreadable{"unknown_mode", R"({"format_version": 1, "mode": "turbo"})",
                               "an unknown mode 'turbo'"},
                    Unreadable{"not_an_object", R"([1, 2])", "not a JSON object"},
                    Unreadable{"field_missing", R"({"format_version": 1, "mode": "series"})",
                               "key 'runs_ms' not found"}),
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

// Some literals are split because a hex escape swallows all hex digits that follow: "\x9b31m"
// would be read as one escape, 9b31. The bytes C2 9B are U+009B, a control character, and C2 A0
// are U+00A0, which is text, so the first byte alone cannot decide.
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

TEST(JsonLine, KeepsAProcessorNameThatIsNotUtf8Valid) {
    // C3 announces a second byte between 80 and BF, but 28 is an opening bracket. The stray C3
    // becomes U+FFFD, which is EF BF BD in UTF-8, and the bracket stays.
    const auto line = report::JsonLine({{"processor", "CPU \xC3\x28 X"}});
    EXPECT_EQ(report::Json::parse(line)["processor"], "CPU \xEF\xBF\xBD( X");
}

// The page inlines the chart library (200 kB) and a decimated timeline.
TEST(Page, OfAnHourOn192CpusStaysUnderTwoMegabytes) {
    // Only the length of the library matters here. It leaves 1.8 MB for the rest, while 3600
    // samples of 192 CPUs are 691,200 readings, too many to write out at even three bytes each.
    const report::PageContext context{.chartLibrary = std::string(200'000, ' ')};
    std::ostringstream page;
    report::WriteHtml(Taken(fixtures::HourOn192Cpus()), context, page);
    EXPECT_LT(page.str().size(), 2'000'000u);
    // Finding both charts rules out a page that is small because it left them out.
    EXPECT_NE(page.str().find("id=\"run-times\""), std::string::npos);
    EXPECT_NE(page.str().find("id=\"temperature\""), std::string::npos);
}

}  // namespace
