/*
 * Feeds hand-made register values to the decoder and compares the resulting feature sets. The
 * values are built up by processor generation, each adding bits to the one before, and the
 * expected sets grow alongside them in the same way. Some cases then take away what the operating
 * system must save, which has to remove the vector features while leaving the others. A last test
 * checks the set type's own masking.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "sys/cpu_features.h"

namespace {

using sys::CpuFeature;
using sys::CpuFeatures;

constexpr std::uint32_t Bit(int n) {
    return 1u << n;
}

// Leaf 1 ECX: SSE4.2 20, POPCNT 23, AES 25, FMA 12, OSXSAVE 27, AVX 28.
// Leaf 7 EBX: AVX2 5, BMI2 8, AVX512F 16.
constexpr std::uint32_t Westmere = Bit(20) | Bit(23) | Bit(25);
constexpr std::uint32_t Haswell = Westmere | Bit(12) | Bit(27) | Bit(28);
constexpr std::uint32_t Leaf7Avx2 = Bit(5) | Bit(8);
constexpr std::uint32_t Leaf7Avx512 = Leaf7Avx2 | Bit(16);

constexpr CpuFeatures WestmereFeatures =
    CpuFeatures().With(CpuFeature::Sse42).With(CpuFeature::Popcnt).With(CpuFeature::Aes);
constexpr CpuFeatures HaswellFeatures =
    WestmereFeatures.With(CpuFeature::Bmi2).With(CpuFeature::Avx2).With(CpuFeature::Fma);

// The registers stand in the order leaf 1 ECX, leaf 7 EBX, then the mask of the register state
// that the system saves.
struct DecodeCase {
    const char* name;
    sys::CpuidRegisters registers;
    CpuFeatures expected;
};

// GoogleTest finds this by argument type and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const DecodeCase& decode, std::ostream* out) {
    *out << decode.name;
}

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, UsesOnlyWhatTheSystemSaves) {
    EXPECT_EQ(sys::DecodeCpuFeatures(GetParam().registers), GetParam().expected);
}

// The mask 0x03 is 0x07 without bit 2: AVX2 and FMA go, while BMI2 stays. Likewise 0xC7 is 0xE7
// without bit 5: Avx512F is still reported but Avx512State is not.
INSTANTIATE_TEST_SUITE_P(
    Processors, Decode,
    testing::Values(DecodeCase{"Westmere", {Westmere, 0, 0}, WestmereFeatures},
                    DecodeCase{"Haswell", {Haswell, Leaf7Avx2, 0x07}, HaswellFeatures},
                    // A kernel that never enabled XSAVE: the vector registers are not saved.
                    DecodeCase{"HaswellWithoutOsxsave",
                               {Haswell & ~Bit(27), Leaf7Avx2, 0x07},
                               WestmereFeatures.With(CpuFeature::Bmi2)},
                    DecodeCase{"HaswellWithoutYmmState",
                               {Haswell, Leaf7Avx2, 0x03},
                               WestmereFeatures.With(CpuFeature::Bmi2)},
                    DecodeCase{
                        "Avx512Saved",
                        {Haswell, Leaf7Avx512, 0xE7},
                        HaswellFeatures.With(CpuFeature::Avx512F).With(CpuFeature::Avx512State)},
                    // The processor has AVX-512F but the system does not save the opmask.
                    DecodeCase{"Avx512WithoutOpmaskState",
                               {Haswell, Leaf7Avx512, 0xC7},
                               HaswellFeatures.With(CpuFeature::Avx512F)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CpuFeatures, WithoutMasksOnlyThatFeature) {
    const CpuFeatures masked = HaswellFeatures.Without(CpuFeature::Avx2);
    EXPECT_FALSE(masked.Has(CpuFeature::Avx2));
    EXPECT_TRUE(masked.HasAll(WestmereFeatures.With(CpuFeature::Fma)));
}

}  // namespace
