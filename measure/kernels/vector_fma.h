// What the vector FMA kernels share. Every lane runs x <- x * m + a, one
// fused multiply-add a step, from a start of its own. m is a little above
// one, so a wrong bit is carried and grows instead of fading, and has a
// full significand, so the multiplier's every column works. The kernels
// differ only in the vector width that runs the lanes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "measure/kernels/kernel.h"

namespace measure::kernels {

inline constexpr double FmaMultiplier = 0x1.0001f2e3d4c5bp+0;
inline constexpr double FmaAddend = 0x1.5a3c96e1f0b27p-3;
// The steps of one block; a unit is a number of blocks, each from the
// same starts and each checked.
inline constexpr std::size_t FmaBlockSteps = 1 << 16;
inline constexpr std::size_t FmaMaxLanes = 128;

// Exactly representable: 1 + lane / 128.
constexpr double FmaLaneStart(std::size_t lane) {
    return 1.0 + static_cast<double>(lane) * 0x1p-7;
}

// Runs `steps` steps of every lane from `starts` and leaves them in `ends`.
// The multiplier and addend come in as arguments, so that no compiler sees
// them as constants and precomputes the chain.
using FmaBlock = void (*)(const double* starts, double* ends, double multiplier, double addend,
                          std::size_t steps);

// Where each lane ends after FmaBlockSteps steps on a correct processor.
extern const std::array<std::uint64_t, FmaMaxLanes> FmaKnownGoodEnds;

// The first of `ends` that is not its known-good end.
std::optional<Mismatch> CheckFmaLanes(std::span<const double> ends, std::string_view part);

// A kernel of `blocksPerUnit` blocks over `lanes` lanes; operations are
// flops, two for the fused multiply-add of each lane and step.
std::unique_ptr<Kernel> MakeVectorFmaKernel(FmaBlock block, std::size_t lanes,
                                            std::size_t blocksPerUnit, std::string_view part);

}  // namespace measure::kernels
