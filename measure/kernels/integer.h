// The integer units: 64-bit multiply and rotate chains on every processor;
// and where the processor has them, pdep and pext (BMI2), CRC32C (SSE4.2)
// and AES rounds (AES-NI). Each part is chains of
// its own, more of them than its instruction's latency times its units
// need, run a block of steps at a time from fixed starts and checked word
// by word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "measure/kernels/kernel.h"

namespace measure::kernels {

inline constexpr std::size_t IntegerBlockSteps = 1 << 16;

// The constants of the steps, as the tests' own derivation uses them too.
// Odd, so each multiplication is one-to-one and a wrong bit is never lost;
// 32-bit, so each is an immediate and every chain keeps its own register.
inline constexpr std::uint64_t AluMultipliers[4] = {0x6C8E9CF5, 0x5BD1E995, 0x2545F491, 0x4F1BBCDD};
inline constexpr int AluRotation = 23;
inline constexpr std::uint64_t DepositMask = 0xF0F0A5A50FF03C96;
inline constexpr std::uint64_t ExtractMask = 0x3C3C5AA5C30F69E1;
inline constexpr std::uint64_t CrcKey = 0x8F3A71C56E0B92D4;
// The data words of the CRC steps: step s takes word (s - 1) mod CrcDataWords.
inline constexpr std::size_t CrcDataWords = 16;
inline constexpr std::uint64_t AesRoundKey[2] = {0x0F1E2D3C4B5A6978, 0x8796A5B4C3D2E1F0};

// Word `word` of every part starts here.
constexpr std::uint64_t IntegerStart(std::size_t word) {
    return (word + 1) * 0x9E3779B97F4A7C15;
}

struct IntegerPart {
    std::string_view name;
    sys::CpuFeatures needs;
    std::size_t chains;
    std::size_t wordsPerChain;  // two for a 128-bit AES state, low word first
    // The instructions of the part's own unit in one step of one chain.
    std::size_t operationsPerStep;
    // Runs `steps` steps of every chain over the words in place.
    void (*block)(std::uint64_t* words, std::size_t steps);
    std::span<const std::uint64_t> knownGoodEnds;  // after IntegerBlockSteps steps

    std::size_t Words() const { return chains * wordsPerChain; }
};

// x <- rotl(x * each of AluMultipliers in turn, AluRotation): four
//      multiplies to a rotation, so that the multipliers set the pace.
// y <- pdep(pext(x, ExtractMask), DepositMask);
// x <- x + pdep(pext(y, ~ExtractMask), ~DepositMask): two pexts and two
//      pdeps to one addition, which keeps what they lose of x.
// c <- crc32c(c, ((step - 1) mod CrcDataWords + 1) * CrcKey), the 64-bit
//      form, step counting from 1: one CRC32. For given data it maps the
//      32-bit c one to one, so no two chains ever merge.
// s <- aesenc(s, AesRoundKey): one AES round.
std::span<const IntegerPart> IntegerParts();

// The first word of `ends` that is not the part's known-good end.
std::optional<Mismatch> CheckIntegerPart(const IntegerPart& part,
                                         std::span<const std::uint64_t> ends);

std::optional<std::string> WhyIntegerUnavailable(const sys::CpuFeatures& features);
std::unique_ptr<Kernel> MakeIntegerKernel(const sys::CpuFeatures& features);
// Of `parts`, those that `features` allow, `blocksPerUnit` blocks of each.
std::unique_ptr<Kernel> MakeIntegerKernel(const sys::CpuFeatures& features,
                                          std::span<const IntegerPart> parts,
                                          std::size_t blocksPerUnit);

}  // namespace measure::kernels
