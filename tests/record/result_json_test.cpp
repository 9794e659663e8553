// Results in the published format: each mode's JSON is its golden file's, a
// result read back renders the same, and what is not a result says why.
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "record/result_json.h"
#include "sys/translation.h"
#include "tests/support/golden.h"
#include "tests/support/report_fixtures.h"

namespace {

using fixtures::NamedResult;

// Results are compared as their written text, so a difference in any written field shows. The line
// break is added because the golden files end with one.
std::string Written(const measure::Measurement& measurement) {
    return record::JsonLine(record::ToJson(measurement)) + '\n';
}

class ResultJson : public testing::TestWithParam<NamedResult> {};

TEST_P(ResultJson, IsTheGoldenFile) {
    golden::ExpectFile(Written(GetParam().measurement), std::string(GetParam().name) + ".json");
}

// The result goes to JSON, back and to JSON again, and the two texts must match. A field that
// ToJson leaves out would be absent from both sides, so this test cannot notice it; the golden
// files show what is written.
TEST_P(ResultJson, ReadsBackToTheSameResult) {
    const measure::Measurement& original = GetParam().measurement;
    EXPECT_EQ(Written(record::FromJson(record::ToJson(original))), Written(original));
}

INSTANTIATE_TEST_SUITE_P(Modes, ResultJson, testing::ValuesIn(fixtures::ResultOfEveryMode()),
                         [](const auto& info) { return std::string(info.param.name); });

const measure::Measurement& ResultOfMode(const std::vector<NamedResult>& results,
                                         std::string_view mode) {
    return std::ranges::find_if(results,
                                [mode](const NamedResult& named) { return named.name == mode; })
        ->measurement;
}

// The variation a result took is kept beside it, and each series' long-run
// interval from it, worded by its source; read back, it is the same.
TEST(Variation, IsKeptWithEachSeriesLongRunInterval) {
    const auto results = fixtures::ResultOfEveryMode();
    const record::Json series = record::ToJson(ResultOfMode(results, "series"));
    EXPECT_EQ(series["variation"], record::Json::parse(R"({"between_measurements_percent": 2.4,
        "source": "history", "measurements": 12, "degrees": 11.0})"));
    const record::Json& statistics = series["statistics"];
    EXPECT_EQ(statistics["long_run_source"], "history");
    EXPECT_EQ(statistics["between_measurements_percent"], 2.4);
    const auto longRun = statistics["long_run_ci95_us"].get<std::vector<double>>();
    const auto runs = statistics["mean_ci95_us"].get<std::vector<double>>();
    ASSERT_EQ(longRun.size(), 2u);
    // Wider than the runs' own, on both sides of the same mean.
    EXPECT_LT(longRun[0], runs[0]);
    EXPECT_GT(longRun[1], runs[1]);
    EXPECT_NEAR((longRun[0] + longRun[1]) / 2, series["mean_us"].get<double>(), 0.1);
    EXPECT_TRUE(series["rounds"]["long_run_ci95_us"].is_array());

    const measure::Measurement read = record::FromJson(series);
    ASSERT_TRUE(read.variation.has_value());
    EXPECT_DOUBLE_EQ(read.variation->relative, 0.024);
    EXPECT_EQ(read.variation->source, measure::VariationSource::History);
    EXPECT_EQ(read.variation->measurements, 12);
    EXPECT_DOUBLE_EQ(read.variation->degrees, 11.0);
}

// The default is taken as known: its degrees are infinite, null in JSON.
TEST(Variation, OfTheDefaultHasNoDegrees) {
    const auto results = fixtures::ResultOfEveryMode();
    const record::Json json = record::ToJson(ResultOfMode(results, "all_cores"));
    EXPECT_TRUE(json["variation"]["degrees"].is_null());
    EXPECT_EQ(json["cpus"][0]["statistics"]["long_run_source"], "default");
    EXPECT_TRUE(std::isinf(record::FromJson(json).variation->degrees));
}

// A result saved before the variation was kept reads as one without it,
// and its long-run figures are null rather than made up.
// A result saved before the variation was kept reads back to exactly the
// JSON it was stored as: its content digest, which tells an import that it
// is stored already, stays the same.
TEST(Variation, IsNothingInResultsSavedBeforeItWasKept) {
    const auto results = fixtures::ResultOfEveryMode();
    record::Json older = record::ToJson(ResultOfMode(results, "per_core"));
    const std::function<void(record::Json&)> withoutVariation = [&](record::Json& json) {
        if (json.is_object()) {
            for (const char* field : {"variation", "long_run_ci95_us", "long_run_source",
                                      "between_measurements_percent"}) {
                json.erase(field);
            }
        }
        if (json.is_structured()) {
            for (record::Json& inner : json) {
                withoutVariation(inner);
            }
        }
    };
    withoutVariation(older);
    const measure::Measurement read = record::FromJson(older);
    EXPECT_FALSE(read.variation.has_value());
    EXPECT_EQ(record::ToJson(read), older);
}

// A timeline saved before each last run's kernel was kept reads back to
// exactly the JSON it was stored as, its kernels not named.
TEST(Timeline, SavedBeforeItsKernelsWereNamedReadsBackAsItWas) {
    record::Json older = record::ToJson(ResultOfMode(fixtures::ResultOfEveryMode(), "stress"));
    ASSERT_EQ(older["timeline"]["kernels"], record::Json::array({"x87"}));
    older["timeline"].erase("kernels");
    for (record::Json& cpu : older["timeline"]["cpus"]) {
        cpu.erase("last_run_kernel");
    }
    const measure::Measurement read = record::FromJson(older);
    for (const auto& sample : std::get<measure::StressResult>(read.result).timeline) {
        for (const auto& cpu : sample.cpus) {
            EXPECT_EQ(cpu.lastRunKernel, "");
        }
    }
    EXPECT_EQ(record::ToJson(read), older);
}

measure::StressResult& StressOf(measure::Measurement& measurement) {
    return std::get<measure::StressResult>(measurement.result);
}

// A kernel's work reads back to the nanosecond it was timed in, however long
// the test, so that its rate is the same again and so is the digest.
TEST(Rates, WorkReadsBackToTheNanosecond) {
    for (const std::int64_t workNs : {std::int64_t{1}, std::int64_t{440'812'345},
                                      std::int64_t{7} * 86'400 * 1'000'000'000 + 1}) {
        measure::Measurement measurement = ResultOfMode(fixtures::ResultOfEveryMode(), "stress");
        StressOf(measurement).cpus[0].kernels[0].workNs = workNs;
        measure::Measurement read = record::FromJson(record::ToJson(measurement));
        EXPECT_EQ(StressOf(read).cpus[0].kernels[0].workNs, workNs);
    }
}

// Each kernel's rate in its registry unit: an FMA kernel's in GFLOP/s, the
// caches' in GB/s, the workload's in operations a second.
TEST(Rates, AreInTheKernelsUnit) {
    const record::Json json = record::ToJson(ResultOfMode(fixtures::ResultOfEveryMode(), "stress"));
    const record::Json& kernels = json["cpus"][0]["kernels"];
    EXPECT_EQ(kernels[0]["rate_unit"], "operations/s");
    EXPECT_DOUBLE_EQ(kernels[0]["rate"].get<double>(), 440'640'000 / 0.440812345);
    EXPECT_EQ(kernels[1]["rate_unit"], "GB/s");
    EXPECT_DOUBLE_EQ(kernels[1]["parts"][0]["rate"].get<double>(), 1.610612736 / 0.06);
    EXPECT_FALSE(kernels[2].contains("rate"));
    measure::StressKernelResult fma{
        .name = "avx512", .operations = 64'000'000'000, .workNs = 2'000'000'000};
    EXPECT_EQ(measure::RateUnitName(fma.RateUnit()), "GFLOP/s");
    EXPECT_DOUBLE_EQ(*measure::RateOf(fma.RateUnit(), fma.operations, fma.workNs), 32.0);
}

// A result saved before kernels kept their work reads back to the JSON it
// was stored as, and so to the same content digest.
TEST(Rates, AreNothingInResultsSavedBeforeTheyWereKept) {
    record::Json older = record::ToJson(ResultOfMode(fixtures::ResultOfEveryMode(), "stress"));
    for (record::Json& kernel : older["cpus"][0]["kernels"]) {
        for (const char* field : {"operations", "work_s", "rate", "rate_unit", "parts"}) {
            kernel.erase(field);
        }
    }
    EXPECT_EQ(record::ToJson(record::FromJson(older)), older);
}

// What the host of a virtual machine took, and the verdict it led to, are
// kept where there are any.
TEST(Interference, IsKeptWithTheHostsShareAndADisturbedCpu) {
    const auto results = fixtures::ResultOfEveryMode();
    const auto perCore = std::ranges::find_if(results, [](const NamedResult& named) {
        return std::string_view(named.name) == "per_core";
    });
    ASSERT_NE(perCore, results.end());
    // A copy is changed, since the results found are const. The per_core fixture must have
    // conditions and at least two CPUs for the lines below to be valid.
    measure::Measurement measurement = perCore->measurement;
    measurement.conditions->stealShare = {{1, 0.25}};
    std::get<measure::PerCoreResult>(measurement.result).cpus[1].verdict = measure::CpuVerdict{
        measure::Verdict::Disturbed, {"other tasks took 50.0 % of its time while it was measured"}};
    const record::Json json = record::ToJson(measurement);
    // JSON object keys are strings, so CPU 1 becomes "1" here, whereas the "cpus" list is indexed
    // by position.
    EXPECT_EQ(json["conditions"]["steal_cpu_share"], record::Json::parse(R"({"1": 0.25})"));
    EXPECT_EQ(json["cpus"][1]["verdict"]["verdict"], "disturbed");
    EXPECT_EQ(Written(record::FromJson(json)), Written(measurement));
}

// The reason is a part of the expected message, not the whole of it. The name ends up in the
// test's name, which googletest limits to letters, digits and underscores.
struct Unreadable {
    const char* name;
    const char* json;
    const char* reason;
};

class UnreadableJson : public testing::TestWithParam<Unreadable> {};

// Only a FormatError is caught. Any other exception, such as the JSON library's own, leaves the
// function and fails the test, so FromJson has to translate those. FAIL() returns from the
// function, which must therefore return void.
void ExpectFormatError(const record::Json& json, std::string_view reason) {
    try {
        record::FromJson(json);
        FAIL() << "read without complaint";
    } catch (const record::FormatError& error) {
        EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
    }
}

TEST_P(UnreadableJson, IsAFormatErrorThatSaysWhy) {
    // Parsing happens before the check, so each case has to be valid JSON that merely is not a
    // result.
    ExpectFormatError(record::Json::parse(GetParam().json), GetParam().reason);
}

// The newer format comes with a mode that is known, so its version number alone must be the ground
// for refusal.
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

// Why a result is refused is read by a person, in the window's language too;
// the library says it only in English.
class UnreadableJsonInRussian : public testing::TestWithParam<Unreadable> {
protected:
    void SetUp() override { translation::SpeakRussian(); }
    // The environment and the locale belong to the whole process. Without this reset, tests that
    // run later in it would get Russian messages and fail their comparison with English ones.
    void TearDown() override {
        unsetenv("LANGUAGE");
        std::setlocale(LC_ALL, "C");
    }
};

TEST_P(UnreadableJsonInRussian, IsAFormatErrorThatSaysWhy) {
    ExpectFormatError(record::Json::parse(GetParam().json), GetParam().reason);
}

// The last case gives a string where a list is needed, and checks that the names of the JSON types
// are translated along with the sentence around them.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableJsonInRussian,
    testing::Values(Unreadable{"unknown_mode", R"({"format_version": 1, "mode": "turbo"})",
                               "неизвестный режим 'turbo'"},
                    Unreadable{"field_missing", R"({"format_version": 1, "mode": "series"})",
                               "ключ 'runs_ms' не найден"},
                    Unreadable{"field_of_another_type",
                               R"({"format_version": 1, "mode": "series", "runs_ms": "fast"})",
                               "нужен тип «массив», а дан «строка»"}),
    [](const auto& info) { return std::string(info.param.name); });

// A figure that the library's get<> would cut off, wrap or overflow, put
// into a result of a mode that is otherwise read back whole.
struct Misread {
    const char* name;
    const char* mode;
    const char* pointer;  // where the figure goes
    const char* value;
    const char* reason;
};

class MisreadJson : public testing::TestWithParam<Misread> {};

// Starting from a complete result, with a single value replaced, makes sure that the refusal comes
// from that value and not from some other field that is absent.
TEST_P(MisreadJson, IsAFormatErrorThatSaysWhy) {
    const auto results = fixtures::ResultOfEveryMode();
    const auto result = std::ranges::find_if(results, [](const NamedResult& named) {
        return std::string_view(named.name) == GetParam().mode;
    });
    ASSERT_NE(result, results.end());
    record::Json json = record::ToJson(result->measurement);
    // The value is parsed as JSON text, so a case can put in an object, a fraction or a number too
    // large for the field's type.
    json[record::Json::json_pointer(GetParam().pointer)] = record::Json::parse(GetParam().value);
    ExpectFormatError(json, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MisreadJson,
    testing::Values(
        Misread{"cpu_key_not_a_number", "per_core", "/conditions/others_cpu_share",
                R"({"abc": 0.1})", "others_cpu_share has the key 'abc', which is no CPU number"},
        Misread{"cpu_key_beyond_any_cpu", "per_core", "/conditions/others_cpu_share",
                R"({"99999999999": 0.1})", "the key '99999999999', which is no CPU number"},
        Misread{"cpu_signed", "per_core", "/conditions/others_cpu_share", R"({"-1": 0.1})",
                "the key '-1', which is no CPU number"},
        Misread{"steal_key_not_a_number", "per_core", "/conditions/steal_cpu_share",
                R"({"abc": 0.1})", "steal_cpu_share has the key 'abc', which is no CPU number"},
        Misread{"fractional_run", "series", "/runs_us/0", "50000.5",
                "runs_us is 50000.5, not a whole number"},
        Misread{"cpu_beyond_an_int", "per_core", "/cpus/0/cpu", "99999999999",
                "cpu is 99999999999, not a whole number"},
        Misread{"run_beyond_32_bits", "series", "/runs_ms/0", "4294967296",
                "runs_ms is 4294967296, not a whole number"},
        Misread{"negative_frequency", "series", "/system/cpufreq/cpus/0/max_khz", "-1",
                "max_khz is -1, not a whole number"},
        Misread{"endless_test", "stress", "/duration_s", "1e300",
                "duration_s is 1e+300, out of range"},
        Misread{"unknown_variation_source", "series", "/variation/source", R"("guessed")",
                "an unknown variation source 'guessed'"},
        Misread{"timeline_kernel_not_listed", "stress", "/timeline/cpus/0/last_run_kernel/0", "1",
                "a timeline names a kernel it does not list"},
        Misread{"endless_kernel_work", "stress", "/cpus/0/kernels/0/work_s", "1e300",
                "work_s is 1e+300, out of range"},
        Misread{"negative_kernel_work", "stress", "/cpus/0/kernels/1/parts/0/work_s", "-0.5",
                "work_s is -0.5, out of range"},
        Misread{"fractional_operations", "stress", "/cpus/0/kernels/1/operations", "1.5",
                "operations is 1.5, not a whole number"}),
    [](const auto& info) { return std::string(info.param.name); });

// The byte C3 opens a two-byte UTF-8 sequence, but 28, an opening bracket, cannot continue it.
// Only the C3 is replaced, by U+FFFD (EF BF BD), and the bracket is kept. A strict dump by the
// library would throw instead, and the result would be lost over a name.
TEST(JsonLine, KeepsAProcessorNameThatIsNotUtf8Valid) {
    const auto line = record::JsonLine({{"processor", "CPU \xC3\x28 X"}});
    EXPECT_EQ(record::Json::parse(line)["processor"], "CPU \xEF\xBF\xBD( X");
}

}  // namespace
