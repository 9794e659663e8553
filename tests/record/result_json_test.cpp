// Results in the published format: each mode's JSON is its golden file's, a
// result read back renders the same, and what is not a result says why.
#include <gtest/gtest.h>

#include <string>

#include "record/result_json.h"
#include "tests/support/golden.h"
#include "tests/support/report_fixtures.h"

namespace {

using fixtures::NamedResult;

std::string Written(const measure::Measurement& measurement) {
    return record::JsonLine(record::ToJson(measurement)) + '\n';
}

class ResultJson : public testing::TestWithParam<NamedResult> {};

TEST_P(ResultJson, IsTheGoldenFile) {
    golden::ExpectFile(Written(GetParam().measurement), std::string(GetParam().name) + ".json");
}

TEST_P(ResultJson, ReadsBackToTheSameResult) {
    const measure::Measurement& original = GetParam().measurement;
    EXPECT_EQ(Written(record::FromJson(record::ToJson(original))), Written(original));
}

INSTANTIATE_TEST_SUITE_P(Modes, ResultJson, testing::ValuesIn(fixtures::ResultOfEveryMode()),
                         [](const auto& info) { return std::string(info.param.name); });

struct Unreadable {
    const char* name;
    const char* json;
    const char* reason;
};

class UnreadableJson : public testing::TestWithParam<Unreadable> {};

TEST_P(UnreadableJson, IsAFormatErrorThatSaysWhy) {
    const auto json = record::Json::parse(GetParam().json);
    try {
        record::FromJson(json);
        FAIL() << "read without complaint";
    } catch (const record::FormatError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().reason), std::string::npos)
            << error.what();
    }
}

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

TEST(JsonLine, KeepsAProcessorNameThatIsNotUtf8Valid) {
    const auto line = record::JsonLine({{"processor", "CPU \xC3\x28 X"}});
    EXPECT_EQ(record::Json::parse(line)["processor"], "CPU \xEF\xBF\xBD( X");
}

}  // namespace
