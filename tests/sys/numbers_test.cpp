// Whole numbers in text, as the kernel's files and a command line give them:
// one table of texts, each read as an int, as a 64-bit count and as a signed
// int.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sys/numbers.h"

namespace {

// One text and what each of the three readings makes of it; an empty optional means that the
// reading refuses the text.
struct NumberCase {
    const char* name;
    std::string_view text;
    std::optional<int> wholeInt;
    std::optional<std::uint64_t> wholeCount;
    std::optional<int> integer;
};

class Numbers : public testing::TestWithParam<NumberCase> {};

// WholeNumber takes digits alone, so it refuses even "-0", while Integer also takes a leading
// minus. Neither takes a plus sign, blanks or anything after the digits, so a caller has to strip
// a line's end first.
TEST_P(Numbers, AreTakenOnlyWhenTheTextIsExactlyOne) {
    const auto& number = GetParam();
    EXPECT_EQ(sys::WholeNumber<int>(number.text), number.wholeInt);
    EXPECT_EQ(sys::WholeNumber<std::uint64_t>(number.text), number.wholeCount);
    EXPECT_EQ(sys::Integer<int>(number.text), number.integer);
}

// Converts to an empty optional of either type, so one short name serves the int and the 64-bit
// columns.
constexpr std::nullopt_t None = std::nullopt;

// The limits are tested on both sides. 2147483647 fits all three readings, and one more fits only
// the 64-bit count. 18446744073709551615 is the largest 64-bit count, and one more is refused
// instead of wrapping to 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, Numbers,
    testing::Values(NumberCase{"digits", "3", 3, 3u, 3}, NumberCase{"zero", "0", 0, 0u, 0},
                    NumberCase{"leading_zeros", "007", 7, 7u, 7},
                    NumberCase{"negative", "-3", None, None, -3},
                    NumberCase{"negative_zero", "-0", None, None, 0},
                    NumberCase{"empty", "", None, None, None},
                    NumberCase{"a_dash", "-", None, None, None},
                    NumberCase{"plus_sign", "+3", None, None, None},
                    NumberCase{"a_unit_after_it", "3x", None, None, None},
                    NumberCase{"blank_before", " 3", None, None, None},
                    NumberCase{"blank_after", "3 ", None, None, None},
                    NumberCase{"hexadecimal", "0x10", None, None, None},
                    NumberCase{"largest_int", "2147483647", 2147483647, 2147483647u, 2147483647},
                    NumberCase{"beyond_int", "2147483648", None, 2147483648u, None},
                    NumberCase{"below_int", "-2147483649", None, None, None},
                    NumberCase{"largest_count", "18446744073709551615", None, UINT64_MAX, None},
                    NumberCase{"beyond_every_type", "18446744073709551616", None, None, None}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
