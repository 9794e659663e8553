// What this processor offers beyond the x86-64 baseline, for the stress
// kernels that need it. CPUID says what the processor has; XGETBV says
// which register state the operating system saves on a task switch, and a
// vector register it does not save cannot be used, whatever CPUID says.
#pragma once

#include <cstdint>

namespace sys {

enum class CpuFeature : std::uint32_t {
    Popcnt = 1u << 0,
    Sse42 = 1u << 1,
    Aes = 1u << 2,
    Bmi2 = 1u << 3,
    Avx2 = 1u << 4,  // with the YMM state saved
    Fma = 1u << 5,   // with the YMM state saved
    Avx512F = 1u << 6,
    Avx512State = 1u << 7,  // ZMM, the upper ZMM and the opmask registers saved
};

class CpuFeatures {
public:
    constexpr CpuFeatures() = default;

    constexpr bool Has(CpuFeature feature) const {
        return (bits_ & static_cast<std::uint32_t>(feature)) != 0;
    }
    constexpr bool HasAll(CpuFeatures needed) const {
        return (bits_ & needed.bits_) == needed.bits_;
    }
    constexpr CpuFeatures With(CpuFeature feature) const {
        return CpuFeatures(bits_ | static_cast<std::uint32_t>(feature));
    }
    // The same processor as an older one without `feature` would be: how a
    // test makes this machine stand in for one that lacks it.
    constexpr CpuFeatures Without(CpuFeature feature) const {
        return CpuFeatures(bits_ & ~static_cast<std::uint32_t>(feature));
    }
    constexpr bool operator==(const CpuFeatures&) const = default;

private:
    constexpr explicit CpuFeatures(std::uint32_t bits) : bits_(bits) {}
    std::uint32_t bits_ = 0;
};

// The registers that decide the features: CPUID leaf 1's ECX, leaf 7
// (sub-leaf 0)'s EBX, and XCR0 (zero where OSXSAVE is clear, as XGETBV
// then faults and is not executed).
struct CpuidRegisters {
    std::uint32_t leaf1Ecx = 0;
    std::uint32_t leaf7Ebx = 0;
    std::uint64_t xcr0 = 0;
};

CpuFeatures DecodeCpuFeatures(const CpuidRegisters& registers);

// This processor's, read the first time it is asked and kept: every thread
// of a stress test dispatches on the same answer.
const CpuFeatures& ThisProcessorFeatures();

}  // namespace sys
