// AES-256-GCM through OpenSSL, as real programs encrypt: the library picks
// its code when it starts (AES-NI with carry-less multiplies, their AVX-512
// forms, or plain x86-64), so the kernel loads whichever of them this
// processor runs. Each unit encrypts a generated buffer several times over
// and decrypts it again: every tag and a digest of every ciphertext are
// checked against known answers that the tests derive with another
// library, and every decrypted byte against the plaintext.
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

inline constexpr std::size_t AesGcmBytes = 4 << 20;
inline constexpr std::uint64_t AesGcmSeed = 0x4145532D47434D21;
// Test data, not secrets: every pass encrypts the same buffer with the
// same key and nonce, which is what makes its answers known.
inline constexpr std::array<std::uint8_t, 32> AesGcmKey{
    0x60, 0x3D, 0xEB, 0x10, 0x15, 0xCA, 0x71, 0xBE, 0x2B, 0x73, 0xAE, 0xF0, 0x85, 0x7D, 0x77, 0x81,
    0x1F, 0x35, 0x2C, 0x07, 0x3B, 0x61, 0x08, 0xD7, 0x2D, 0x98, 0x10, 0xA3, 0x09, 0x14, 0xDF, 0xF4};
inline constexpr std::array<std::uint8_t, 12> AesGcmNonce{0xCA, 0xFE, 0xBA, 0xBE, 0xFA, 0xCE,
                                                          0xDB, 0xAD, 0xDE, 0xCA, 0xF8, 0x88};
// The tag, in words of eight bytes as it is printed, and the XXH3 (64-bit)
// of the ciphertext.
inline constexpr std::array<std::uint64_t, 2> AesGcmKnownTag{0xB64364B399D5A0A9,
                                                             0x5B3614F38D48E372};
inline constexpr std::uint64_t AesGcmKnownCiphertextDigest = 0xFD0B1FFE559A07E4;

// Where a test makes a processor compute wrongly: what it did to the bytes
// of one step of a pass, before they are checked. Decryption compares the
// tag it computes with the known one inside the library, so a wrong tag of
// its own is made by disturbing the known one that it is given.
enum class GcmStep { Encrypted, Tagged, Authenticating, Decrypted };
using GcmDisturbance = void (*)(GcmStep step, std::span<std::uint8_t> bytes);

std::optional<std::string> WhyAesGcmUnavailable(const sys::CpuFeatures& features);
std::unique_ptr<Kernel> MakeAesGcmKernel(const sys::CpuFeatures& features);
std::unique_ptr<Kernel> MakeAesGcmKernel(std::size_t passesPerUnit,
                                         GcmDisturbance disturbance = nullptr);

}  // namespace measure::kernels
