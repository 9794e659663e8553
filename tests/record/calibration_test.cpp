// The calibrations kept in the state directory: each machine and build its
// own, replaced whole, and a file that is not one this program wrote said to
// be so rather than taken.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "record/calibration.h"
#include "tests/support/temp_folder.h"

namespace {

// Only the key and the relative variation differ between calls, so the variation read back tells
// which calibration was kept.
record::Calibration Of(const std::string& machine, const std::string& engine, double relative) {
    return {.key = {machine, engine},
            .variation = {.relative = relative,
                          .source = measure::VariationSource::Calibration,
                          .measurements = 8,
                          .degrees = 7.0},
            .cpu = 2,
            .over = std::chrono::seconds(180),
            .calibratedAt = "2026-12-01T10:00:00Z"};
}

// The stream is a temporary: it is flushed and closed at the end of the statement, before anything
// reads the file. It does not create folders.
void Write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(Calibration, IsReadBackForItsMachineAndBuildAlone) {
    TempFolder folder("calibration");
    // The test never makes the "state" folder itself; keeping the first calibration has to work
    // without it.
    const auto path = folder / "state" / "calibration.json";
    // A file that isn't there means "not calibrated yet" and is no error, unlike a damaged one.
    EXPECT_FALSE(record::ReadCalibration(path, {"m1", "e1"}).has_value());
    record::KeepCalibration(path, Of("m1", "e1", 0.02));
    record::KeepCalibration(path, Of("m2", "e1", 0.05));
    record::KeepCalibration(path, Of("m1", "e1", 0.03));  // calibrated again: replaces
    const auto kept = record::ReadCalibration(path, {"m1", "e1"});
    ASSERT_TRUE(kept.has_value());
    EXPECT_DOUBLE_EQ(kept->variation.relative, 0.03);
    EXPECT_EQ(kept->variation.source, measure::VariationSource::Calibration);
    EXPECT_EQ(kept->variation.measurements, 8);
    EXPECT_EQ(kept->cpu, 2);
    EXPECT_DOUBLE_EQ(record::ReadCalibration(path, {"m2", "e1"})->variation.relative, 0.05);
    // Both halves of the key must match: m1 is known here, but not with engine e2.
    EXPECT_FALSE(record::ReadCalibration(path, {"m1", "e2"}).has_value());
}

struct Damaged {
    const char* name;
    std::string text;
};

class DamagedCalibration : public testing::TestWithParam<Damaged> {};

// Reading refuses the file, while keeping a new calibration doesn't depend on the old content, so
// one more calibration is enough to recover.
TEST_P(DamagedCalibration, IsAnErrorAndIsReplacedByTheNextOne) {
    TempFolder folder("calibration");
    const auto path = folder / "calibration.json";
    Write(path, GetParam().text);
    EXPECT_THROW(record::ReadCalibration(path, {"m1", "e1"}), record::CalibrationError);
    record::KeepCalibration(path, Of("m1", "e1", 0.02));
    EXPECT_DOUBLE_EQ(record::ReadCalibration(path, {"m1", "e1"})->variation.relative, 0.02);
}

// Stops right after the last key, so that a case can append its value and the closing brackets.
// The rest of the entry is complete, which leaves the value as the thing refused.
const std::string Entry = R"({"machine_key": "m1", "engine_digest": "e1", "measurements": 8,
    "degrees": 7, "cpu": 0, "over_s": 180, "calibrated_at": "x", "between_measurements": )";

// The last two entries are well formed and fail on the figure alone: a variation can't be below
// zero, nor as large as 5, five times the result. The too large file is 2 MiB of spaces.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedCalibration,
    testing::Values(Damaged{"not_json", "garbage"}, Damaged{"empty", ""},
                    Damaged{"not_a_list", R"({"calibrations": 3})"},
                    Damaged{"a_field_missing", R"({"calibrations": [{"machine_key": "m1"}]})"},
                    Damaged{"negative", R"({"calibrations": [)" + Entry + "-0.1}]}"},
                    Damaged{"everything", R"({"calibrations": [)" + Entry + "5}]}"},
                    Damaged{"too_large", std::string(2 << 20, ' ')}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
