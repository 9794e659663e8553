/*
 * Works out which instruction set extensions this processor and its operating system let the
 * program use. ReadCpuid runs the instructions and leaves zero for what it cannot read;
 * DecodeCpuFeatures depends on those register values alone, so it can be run on made-up ones.
 * ThisProcessorFeatures joins the two and keeps the answer.
 */
#include "sys/cpu_features.h"

#include <cpuid.h>

namespace sys {
namespace {

constexpr std::uint32_t Bit(int n) {
    return 1u << n;
}

// CPUID leaf 1, ECX
constexpr std::uint32_t Sse42Bit = Bit(20);
constexpr std::uint32_t PopcntBit = Bit(23);
constexpr std::uint32_t AesBit = Bit(25);
constexpr std::uint32_t FmaBit = Bit(12);
constexpr std::uint32_t OsxsaveBit = Bit(27);
constexpr std::uint32_t AvxBit = Bit(28);
// CPUID leaf 7, EBX
constexpr std::uint32_t Avx2Bit = Bit(5);
constexpr std::uint32_t Bmi2Bit = Bit(8);
constexpr std::uint32_t Avx512FBit = Bit(16);
// XCR0: SSE and AVX state (bits 1-2); opmask, upper ZMM0-15, ZMM16-31 (5-7)
constexpr std::uint64_t YmmState = 0x06;
// Contains the YmmState bits, so a processor that passes this mask passes that one too.
constexpr std::uint64_t ZmmState = 0xE6;

bool Set(std::uint64_t value, std::uint64_t mask) {
    // Every bit of the mask must be set: an XCR0 of 0x03 has only one of the two YmmState bits and
    // fails.
    return (value & mask) == mask;
}

CpuidRegisters ReadCpuid() {
    CpuidRegisters registers;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Zero means the leaf is not supported; the field then stays zero and its features read as
    // absent.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
        registers.leaf1Ecx = ecx;
    }
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
        registers.leaf7Ebx = ebx;
    }
    // Has to follow the leaf 1 read, which supplies the bit tested here.
    if (Set(registers.leaf1Ecx, OsxsaveBit)) {
        unsigned low = 0, high = 0;
        // ECX = 0 selects XCR0, which comes back in two 32-bit halves.
        asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        registers.xcr0 = (static_cast<std::uint64_t>(high) << 32) | low;
    }
    return registers;
}

}  // namespace

CpuFeatures DecodeCpuFeatures(const CpuidRegisters& registers) {
    const std::uint32_t ecx = registers.leaf1Ecx;
    const std::uint32_t ebx = registers.leaf7Ebx;
    const bool osSaves = Set(ecx, OsxsaveBit);
    const bool ymmUsable = osSaves && Set(ecx, AvxBit) && Set(registers.xcr0, YmmState);
    // Avx2 and Fma already include the saved YMM state, but Avx512F is the CPUID bit alone, so
    // code using ZMM registers must ask for Avx512State as well.
    const struct {
        bool present;
        CpuFeature feature;
    } decoded[] = {
        {Set(ecx, PopcntBit), CpuFeature::Popcnt},
        {Set(ecx, Sse42Bit), CpuFeature::Sse42},
        {Set(ecx, AesBit), CpuFeature::Aes},
        {Set(ebx, Bmi2Bit), CpuFeature::Bmi2},
        {ymmUsable && Set(ebx, Avx2Bit), CpuFeature::Avx2},
        {ymmUsable && Set(ecx, FmaBit), CpuFeature::Fma},
        {Set(ebx, Avx512FBit), CpuFeature::Avx512F},
        {osSaves && Set(registers.xcr0, ZmmState), CpuFeature::Avx512State},
    };
    CpuFeatures features;
    for (const auto& [present, feature] : decoded) {
        if (present) {
            // With returns a new set and leaves the old one unchanged, hence the assignment.
            features = features.With(feature);
        }
    }
    return features;
}

const CpuFeatures& ThisProcessorFeatures() {
    // Initialized once even when several threads make the first call together.
    static const CpuFeatures features = DecodeCpuFeatures(ReadCpuid());
    return features;
}

}  // namespace sys
