// SHA-256 through OpenSSL, as real programs hash: the library picks its
// code when it starts (the SHA extensions, AVX2, SSSE3 or plain x86-64),
// so the kernel loads whichever of them this processor runs. Each unit
// hashes a generated buffer several times over and checks every digest
// against the known one, derived by the tests with another library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "measure/kernels/kernel.h"

namespace measure::kernels {

inline constexpr std::size_t Sha256Bytes = 4 << 20;
inline constexpr std::uint64_t Sha256Seed = 0x5348412D32353621;
// The digest of the buffer, in words of eight bytes as it is printed.
inline constexpr std::array<std::uint64_t, 4> Sha256KnownDigest{
    0x162A76BE0929AD42, 0x5CAE624D4BFCB072, 0x04D1A3C852F9C6A0, 0x2FCB5A1677C517F6};

// What a test does to each digest before it is checked: a processor that
// computed it wrongly.
using DigestDisturbance = void (*)(std::span<std::uint8_t> digest);

std::optional<std::string> WhySha256Unavailable(const sys::CpuFeatures& features);
std::unique_ptr<Kernel> MakeSha256Kernel(const sys::CpuFeatures& features);
std::unique_ptr<Kernel> MakeSha256Kernel(std::size_t passesPerUnit,
                                         DigestDisturbance disturbance = nullptr);

}  // namespace measure::kernels
