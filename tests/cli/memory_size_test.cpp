/*
 * Checks the parser of memory sizes against a table of texts: a row with a size must come back as
 * exactly that many bytes, and a row with zero must come back as a message that holds the row's
 * reason. The rows sit on both sides of the smallest and largest sizes taken.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cli/memory_size.h"

namespace {

struct SizeCase {
    const char* name;
    const char* text;
    std::uint64_t bytes;  // 0: refused
    const char* reason = "";
};

class MemorySize : public testing::TestWithParam<SizeCase> {};

TEST_P(MemorySize, IsReadOrRefusedWithItsReason) {
    const auto parsed = cli::ParseMemorySize(GetParam().text);
    if (GetParam().bytes > 0) {
        ASSERT_TRUE(std::holds_alternative<std::uint64_t>(parsed)) << std::get<std::string>(parsed);
        EXPECT_EQ(std::get<std::uint64_t>(parsed), GetParam().bytes);
    } else {
        // The reason is looked for inside the message, so the wording around it is free to change.
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
        EXPECT_NE(std::get<std::string>(parsed).find(GetParam().reason), std::string::npos)
            << std::get<std::string>(parsed);
    }
}

// 64 bits wide, as the table needs: 4096 * MiB is 2^32 and MiB << 30 is 2^50, both past what 32
// bits hold.
constexpr std::uint64_t MiB = 1 << 20;
// The bounds are inclusive: 1024K, one mebibyte, is taken and 1023K is not; 1024T is taken and
// 1025T is not. A number too long for 64 bits is refused as no size, not as too much memory.
INSTANTIATE_TEST_SUITE_P(
    Texts, MemorySize,
    testing::Values(SizeCase{"mebibytes", "512M", 512 * MiB},
                    SizeCase{"gibibytes_lower_case", "4g", 4096 * MiB},
                    SizeCase{"kibibytes", "1024K", MiB}, SizeCase{"tebibytes", "1T", MiB << 20},
                    SizeCase{"largest", "1024T", MiB << 30},
                    SizeCase{"bare_number", "512", 0, "is not a size of memory"},
                    SizeCase{"unknown_unit", "512X", 0, "is not a size of memory"},
                    SizeCase{"fraction", "1.5G", 0, "is not a size of memory"},
                    SizeCase{"negative", "-4G", 0, "is not a size of memory"},
                    SizeCase{"unit_alone", "G", 0, "is not a size of memory"},
                    SizeCase{"empty", "", 0, "is not a size of memory"},
                    SizeCase{"a_unit_of_two_letters", "4GB", 0, "is not a size of memory"},
                    SizeCase{"zero", "0M", 0, "too little memory"},
                    SizeCase{"under_a_mebibyte", "1023K", 0, "too little memory"},
                    SizeCase{"beyond_any_machine", "1025T", 0, "more memory than any machine has"},
                    SizeCase{"beyond_64_bits", "99999999999999999999G", 0,
                             "is not a size of memory"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
