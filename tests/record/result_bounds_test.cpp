// The bounds a result from outside is held to, as import and upload read
// it: a line of each mode's golden result is taken, and each field put
// beyond its bound is refused with a reason that names it and the bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <numeric>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "record/export_line.h"
#include "record/result_bounds.h"
#include "record/result_json.h"
#include "sys/translation.h"
#include "tests/support/report_fixtures.h"

namespace {

using fixtures::NamedResult;

// The mode has to be the name of one of the fixtures' results, since the search result is used
// directly. The results are held in a local because the iterator points into them.
record::Json GoldenJson(std::string_view mode) {
    const auto results = fixtures::ResultOfEveryMode();
    const auto result = std::ranges::find_if(
        results, [mode](const NamedResult& named) { return std::string_view(named.name) == mode; });
    record::Json json = record::ToJson(result->measurement);
    // Added by hand, beside the measurement's own fields: the label is checked by CheckLabel,
    // apart from CheckBounds.
    json["label"] = "stock clocks";
    return json;
}

// Why import and upload refuse the line, or nothing where they take it.
std::string Refusal(const record::Json& json) {
    // The JSON goes through text and is parsed again, so a case takes the same way as a line that
    // comes from outside. The variant holds a string when the line is refused.
    const auto read = record::ReadExportLine(record::JsonLine(json));
    const auto* why = std::get_if<std::string>(&read);
    return why ? *why : std::string();
}

// What the program writes is within every bound. (The golden results'
// figures are made up, and would not pass the checks that work them out.)
TEST(ResultBounds, EveryModesGoldenResultIsWithinThem) {
    for (const NamedResult& result : fixtures::ResultOfEveryMode()) {
        EXPECT_NO_THROW(record::CheckBounds(result.measurement)) << result.name;
    }
}

// "Ж" is two bytes: a name is as long as its characters.
std::string Cyrillic(std::size_t letters) {
    // 200 letters make 400 bytes, so a bound that counted bytes would refuse a name this test
    // suite wants accepted, and would report 402 instead of 201 for the one just beyond.
    std::string text;
    for (std::size_t i = 0; i < letters; ++i) {
        text += "Ж";
    }
    return text;
}

TEST(ResultBounds, NamesAndLabelsAtTheirBoundsAreWithinThem) {
    measure::Measurement measurement = fixtures::ResultOfEveryMode().front().measurement;
    measurement.system.processor = Cyrillic(200);
    // Set afresh, so that the date lies in the range allowed at the time the test runs.
    measurement.measuredAt = measure::FormatUtc(std::chrono::system_clock::now());
    EXPECT_NO_THROW(record::CheckBounds(measurement));
    EXPECT_NO_THROW(record::CheckLabel(Cyrillic(200)));
}

// A clock may run a little ahead, not days.
TEST(ResultBounds, AResultMeasuredDaysAheadIsRefused) {
    measure::Measurement measurement = fixtures::ResultOfEveryMode().front().measurement;
    // The latest time accepted is a day from now; two days leave a wide margin, so the test
    // doesn't hang on the exact moment of the check.
    measurement.measuredAt =
        measure::FormatUtc(std::chrono::system_clock::now() + std::chrono::hours(48));
    EXPECT_THROW(record::CheckBounds(measurement), record::FormatError);
}

// The reason is read by a person, in the window's language too.
class ResultBoundsInRussian : public testing::Test {
protected:
    void SetUp() override { translation::SpeakRussian(); }
    // The language and the locale belong to the whole process. Left in Russian, they would
    // translate the reasons that the other tests compare with English text.
    void TearDown() override {
        unsetenv("LANGUAGE");
        std::setlocale(LC_ALL, "C");
    }
};

TEST_F(ResultBoundsInRussian, NameTheFieldAndTheBound) {
    record::Json json = GoldenJson("series");
    json["system"]["processor"] = std::string(300, 'X');
    // The field's path stays as it is written in the JSON; only the words around it are
    // translated. The whole reason is compared, not a part of it.
    EXPECT_EQ(Refusal(json), "system.processor: длина 300 символов, больше 200");
}

// A stress test's units add up to its CPU's runs; more than one a
// microsecond of the test is more than any kernel runs.
TEST(ResultBounds, StressRunsBeyondTheTestAreRefused) {
    record::Json json = GoldenJson("stress");
    // A reference into json, so the changes below land in the document that is then refused.
    record::Json& cpu = json["cpus"][1];
    cpu["runs_verified"] = 1'000'000'000'000;
    // Units left in place would still add up to the old number of runs and be at odds with the new
    // one.
    cpu["kernels"] = record::Json::array();
    json["resumed"] = true;
    EXPECT_NE(Refusal(json).find("cpus[1].runs_verified counts 1000000000000 runs, more than one a "
                                 "microsecond of the test"),
              std::string::npos)
        << Refusal(json);
}

// One field of a golden result, the value put in its place, and the refusal expected.
struct Beyond {
    const char* name;
    const char* mode;
    // A JSON pointer: steps are parted by slashes and list positions count from 0, so
    // "/cpus/1/cpu" is the second CPU's number.
    const char* pointer;  // the field put beyond its bound
    // Held as JSON because the cases need strings, numbers, lists and an object.
    record::Json value;
    // A part of the refusal is enough; some cases give only its beginning.
    const char* reason;
};

class BeyondABound : public testing::TestWithParam<Beyond> {};

TEST_P(BeyondABound, IsRefusedNamingTheFieldAndTheBound) {
    record::Json json = GoldenJson(GetParam().mode);
    // Indexing by pointer creates an object key that is missing. That lets a case set a field the
    // golden result lacks, but it also means that a misspelt key adds a new field instead of
    // failing here; the check of the reason then has to catch it.
    json[record::Json::json_pointer(GetParam().pointer)] = GetParam().value;
    const std::string why = Refusal(json);
    EXPECT_NE(why.find(GetParam().reason), std::string::npos) << why;
}

// Numbers from 0 to count - 1. At 100,000 the list also holds CPU numbers beyond the bound, yet
// the reason expected is the length of the list, so that is checked before its members.
std::vector<int> CpusUpTo(int count) {
    std::vector<int> cpus(static_cast<std::size_t>(count));
    std::iota(cpus.begin(), cpus.end(), 0);
    return cpus;
}

// Works on its own copy. The list must hold at least one warning to repeat.
record::Json Twice(record::Json warnings) {
    warnings.push_back(warnings.front());
    return warnings;
}

// CPU numbers meet two rules: they lie below 8192, so 8191 is the highest, and a CPU that was
// measured on must also be among the allowed ones, which is why a plain 3 is refused. A processor
// of spaces counts as empty. The bytes c2 9b are UTF-8 for the control character U+009B; neither
// is a control character in ASCII, so a check of single bytes for those would miss it. Reasons
// give the position in the result's own list of CPUs, as in cpus[1], but not inside timeline,
// warnings or system.
INSTANTIATE_TEST_SUITE_P(
    Cases, BeyondABound,
    testing::Values(
        Beyond{"processor_of_a_page", "series", "/system/processor", std::string(100'000, 'X'),
               "system.processor is 100000 characters long, longer than 200"},
        Beyond{"processor_in_characters", "series", "/system/processor", Cyrillic(201),
               "system.processor is 201 characters long, longer than 200"},
        Beyond{"empty_processor", "series", "/system/processor", "",
               "system.processor is empty: a processor model is named or left out"},
        Beyond{"blank_processor", "per_core", "/system/processor", "   ",
               "system.processor is empty"},
        Beyond{"processor_over_two_lines", "series", "/system/processor", "Fixture\nCPU",
               "system.processor holds a control character"},
        Beyond{"processor_with_an_escape", "series", "/system/processor", "Fixture \x1b[2J CPU",
               "system.processor holds a control character"},
        Beyond{"processor_with_a_c1_control", "series", "/system/processor", "Fixture \xc2\x9b CPU",
               "system.processor holds a control character"},
        Beyond{"pinned_to_a_billionth_cpu", "series", "/pinned_cpu", 1'000'000'000,
               "pinned_cpu is 1000000000, not one of system.allowed_cpus"},
        Beyond{"pinned_outside_the_allowed", "series", "/pinned_cpu", 3,
               "pinned_cpu is 3, not one of system.allowed_cpus"},
        Beyond{"per_core_cpu_outside_the_allowed", "per_core", "/cpus/1/cpu", 2,
               "cpus[1].cpu is 2, not one of system.allowed_cpus"},
        Beyond{"single_cpu_outside_the_allowed", "all_cores", "/single/cpu", 3,
               "single.cpu is 3, not one of system.allowed_cpus"},
        Beyond{"stress_cpu_outside_the_allowed", "stress", "/cpus/0/cpu", 7,
               "cpus[0].cpu is 7, not one of system.allowed_cpus"},
        Beyond{"sibling_beyond_any_cpu", "per_core", "/cpus/0/siblings", record::Json{9000},
               "cpus[0].siblings is 9000, not below 8192"},
        Beyond{"a_hundred_thousand_allowed_cpus", "system", "/system/allowed_cpus",
               CpusUpTo(100'000), "system.allowed_cpus holds 100000 CPUs, more than 8192"},
        Beyond{"allowed_cpu_beyond_any", "series", "/system/allowed_cpus", record::Json{0, 1, 8192},
               "system.allowed_cpus is 8192, not below 8192"},
        Beyond{"busy_cpu_beyond_any", "per_core", "/conditions/others_cpu_share",
               record::Json{{"9000", 0.01}}, "conditions.others_cpu_share is 9000, not below 8192"},
        Beyond{"measured_in_year_0", "series", "/system/measured_at", "0000-01-01T00:00:00Z",
               "system.measured_at is '0000-01-01T00:00:00Z', not from 2000 to a day from now"},
        Beyond{"measured_in_1999", "series", "/system/measured_at", "1999-12-31T23:59:59Z",
               "system.measured_at is '1999-12-31T23:59:59Z', not from 2000"},
        Beyond{"measured_in_9999", "stress", "/system/measured_at", "9999-12-31T23:59:59Z",
               "system.measured_at is '9999-12-31T23:59:59Z', not from 2000 to a day from now"},
        Beyond{"clock_of_1e300_ghz", "per_core", "/cpus/0/observed/clock_ghz", 1e300,
               "cpus[0].observed.clock_ghz is 1e+300, not from 0.01 to 20"},
        Beyond{"clock_stopped", "stress", "/cpus/0/observed/clock_ghz", 0.001,
               "cpus[0].observed.clock_ghz is 0.001, not from 0.01 to 20"},
        Beyond{"timeline_clock", "stress", "/timeline/cpus/0/clock_ghz/0", 50.0,
               "timeline.cpus.clock_ghz is 50, not from 0.01 to 20"},
        Beyond{"frequency_of_a_terahertz", "series", "/system/cpufreq/cpus/0/max_khz",
               1'000'000'000, "system.cpufreq.cpus.max_khz is 1000000000, not from 0 to 20000000"},
        Beyond{"below_absolute_zero", "per_core", "/cpus/0/observed/max_temperature_c", -500.0,
               "cpus[0].observed.max_temperature_c is -500, not from -50 to 150"},
        Beyond{"critical_of_a_furnace", "stress", "/cpus/0/observed/critical_temperature_c", 1000.0,
               "cpus[0].observed.critical_temperature_c is 1000, not from -50 to 150"},
        Beyond{"timeline_temperature", "stress", "/timeline/cpus/0/temperature_c/0", 151.0,
               "timeline.cpus.temperature_c is 151, not from -50 to 150"},
        Beyond{"a_gigawatt", "per_core", "/cpus/0/observed/package_watts", 1e9,
               "cpus[0].observed.package_watts is 1000000000, not from 0 to 100000"},
        Beyond{"timeline_gigawatt", "stress", "/timeline/package_watts/0", 1e9,
               "timeline.package_watts is 1000000000, not from 0 to 100000"},
        Beyond{"warning_twice", "series", "/warnings", Twice(GoldenJson("series")["warnings"]),
               "warnings names 'governor' twice"},
        Beyond{"warning_of_a_page", "series", "/warnings/0/text", std::string(20'000, 'w'),
               "warnings.text is 20000 characters long, longer than 1160"},
        Beyond{"label_of_a_page", "series", "/label", std::string(100'000, 'L'),
               "label is 100000 characters long, longer than 200"},
        Beyond{"label_over_two_lines", "stress", "/label", "stock\r\nclocks",
               "label holds a control character"},
        Beyond{"kernel_of_a_page", "system", "/system/kernel/release", std::string(201, 'k'),
               "system.kernel.release is 201 characters long, longer than 200"},
        Beyond{"board_over_two_lines", "series", "/host/board_name", "X570\nX",
               "host.board_name holds a control character"},
        Beyond{"stress_kernel_of_a_page", "stress", "/cpus/0/kernels/0/name", std::string(300, 'x'),
               "cpus[0].kernels.name is 300 characters long"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
