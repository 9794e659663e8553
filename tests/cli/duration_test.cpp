/*
 * Runs the duration parser over a table of texts, expecting either an exact number of seconds or a
 * refusal whose message holds a given phrase, and then checks how reports print a length of time
 * as a clock. Each table row becomes a test of its own, and its expected seconds decide which
 * alternative of the parser's variant the test asks for.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cli/duration.h"
#include "report/text.h"

namespace {

using std::chrono::seconds;

struct DurationCase {
    // Becomes the end of the test's name, so it must be unique in the table and hold just letters,
    // digits and underscores.
    const char* name;
    const char* text;
    long long seconds;  // 0: refused
    const char* reason = "";
};

class Duration : public testing::TestWithParam<DurationCase> {};

TEST_P(Duration, IsReadOrRefusedWithItsReason) {
    const auto parsed = cli::ParseDuration(GetParam().text);
    if (GetParam().seconds > 0) {
        // Asserted, since the std::get below would throw on a refusal; the message reads the
        // refusal's text when the assertion has failed.
        ASSERT_TRUE(std::holds_alternative<seconds>(parsed)) << std::get<std::string>(parsed);
        EXPECT_EQ(std::get<seconds>(parsed), seconds(GetParam().seconds));
    } else {
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
        EXPECT_NE(std::get<std::string>(parsed).find(GetParam().reason), std::string::npos)
            << std::get<std::string>(parsed);
    }
}

// 1h2m3s is 3600 + 120 + 3 = 3723 seconds. 8780h600m comes to 8790 hours, past the 8784 of 366
// days, though 8780 alone is not: the limit has to be put to the sum.
INSTANTIATE_TEST_SUITE_P(
    Texts, Duration,
    testing::Values(
        DurationCase{"bare_seconds", "90", 90}, DurationCase{"seconds", "90s", 90},
        DurationCase{"minutes", "15m", 900}, DurationCase{"hours", "2h", 7200},
        DurationCase{"hours_and_minutes", "1h30m", 5400}, DurationCase{"all_three", "1h2m3s", 3723},
        DurationCase{"zero", "0", 0, "is zero"}, DurationCase{"zero_minutes", "0m", 0, "is zero"},
        DurationCase{"negative", "-5", 0, "is negative"},
        DurationCase{"empty", "", 0, "is not a duration"},
        DurationCase{"unknown_unit", "5x", 0, "is not a duration"},
        DurationCase{"units_out_of_order", "30m1h", 0, "is not a duration"},
        DurationCase{"a_unit_twice", "1h1h", 0, "is not a duration"},
        DurationCase{"bare_number_after_a_unit", "1h30", 0, "is not a duration"},
        DurationCase{"fraction", "1.5h", 0, "is not a duration"},
        DurationCase{"longer_than_a_year", "9000h", 0, "is too long"},
        DurationCase{"beyond_64_bits", "99999999999999999999", 0, "is too long"},
        DurationCase{"negative_later_part", "1h-7200s", 0, "is not a duration"},
        DurationCase{"negative_later_part_past_the_cap", "0m-27021597764222976s", 0,
                     "is not a duration"},
        DurationCase{"plus_sign", "1m+5s", 0, "is not a duration"},
        DurationCase{"each_part_within_a_year_but_not_the_sum", "8780h600m", 0, "is too long"}),
    [](const auto& info) { return std::string(info.param.name); });

// 83 seconds are 1:23; with an hour present the minutes are padded to two digits, so 3723 gives
// 1:02:03.
TEST(FormatClock, ShowsHoursOnlyWhenThereAreAny) {
    EXPECT_EQ(report::FormatClock(seconds(0)), "0:00");
    EXPECT_EQ(report::FormatClock(seconds(83)), "1:23");
    EXPECT_EQ(report::FormatClock(seconds(3723)), "1:02:03");
}

}  // namespace
