// The kernels' known-good ends, derived again without the units that the
// kernels load: a scalar fma from the C library for the vector lanes;
// shift-and-add multiplication, bit-by-bit deposit, extract, population
// count and CRC32C, and AES from its definition, for the integer parts.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "measure/kernels/integer.h"
#include "measure/kernels/vector_fma.h"

namespace reference {

using measure::kernels::IntegerStart;

// Follows one lane alone: each step feeds x back through x * multiplier + addend with a single
// rounding, as a vector FMA does per lane. The end is returned as bits so that it can be compared
// exactly.
inline std::uint64_t FmaLaneEnd(std::size_t lane) {
    double x = measure::kernels::FmaLaneStart(lane);
    for (std::size_t step = 0; step < measure::kernels::FmaBlockSteps; ++step) {
        x = std::fma(x, measure::kernels::FmaMultiplier, measure::kernels::FmaAddend);
    }
    return std::bit_cast<std::uint64_t>(x);
}

// Adds a shifted copy of a for each set bit of b, modulo 2^64: for b = 5, bits 0 and 2 give a +
// 4a.
inline std::uint64_t MultiplyByAdding(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    for (int bit = 0; bit < 64; ++bit) {
        if ((b >> bit) & 1) {
            product += a << bit;
        }
    }
    return product;
}

// `by` must be from 1 to 63, since a shift by 64 is undefined.
inline std::uint64_t RotateLeft(std::uint64_t x, int by) {
    return (x << by) | (x >> (64 - by));
}

// The low bits of source go, in order, to the places set in mask: source 0b101 with mask 0b11010
// fills bits 1, 3 and 4 with 1, 0 and 1, giving 0b10010.
inline std::uint64_t Deposit(std::uint64_t source, std::uint64_t mask) {
    std::uint64_t result = 0;
    int next = 0;
    for (int bit = 0; bit < 64; ++bit) {
        if ((mask >> bit) & 1) {
            result |= ((source >> next++) & 1) << bit;
        }
    }
    return result;
}

// The reverse of Deposit: 0b10010 under mask 0b11010 packs back to 0b101.
inline std::uint64_t Extract(std::uint64_t source, std::uint64_t mask) {
    std::uint64_t result = 0;
    int next = 0;
    for (int bit = 0; bit < 64; ++bit) {
        if ((mask >> bit) & 1) {
            result |= ((source >> bit) & 1) << next++;
        }
    }
    return result;
}

// Reflected, polynomial 0x1EDC6F41, no inversion: as the CRC32 instruction.
inline std::uint64_t Crc32c(std::uint64_t crc, std::uint64_t data) {
    // The upper half of crc is dropped, and the result comes back with its upper half zero.
    auto c = static_cast<std::uint32_t>(crc);
    for (int bit = 0; bit < 64; ++bit) {
        // Data enters from bit 0 upwards, which is the reflected order; the constant below is the
        // polynomial with its 32 bits reversed.
        const std::uint32_t low = (c ^ static_cast<std::uint32_t>(data >> bit)) & 1;
        c = (c >> 1) ^ (low ? 0x82F63B78u : 0u);
    }
    return c;
}

// Doubling in the AES field: a bit pushed out of the byte is folded back by 0x1B, so 0x80 becomes
// 0x1B.
inline std::uint8_t Times2(std::uint8_t x) {
    return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
}

// Multiplication without carries: 3 times 3 is 3 ^ 6 = 5.
inline std::uint8_t GfMultiply(std::uint8_t a, std::uint8_t b) {
    std::uint8_t product = 0;
    for (; b != 0; b >>= 1, a = Times2(a)) {
        if (b & 1) {
            product ^= a;
        }
    }
    return product;
}

// The inverse in GF(2^8) (x^254), then the affine map.
inline std::array<std::uint8_t, 256> SubstitutionBox() {
    std::array<std::uint8_t, 256> box{};
    for (int x = 0; x < 256; ++x) {
        // For x other than 0, x^255 is 1, so x^254 is the inverse. Zero has none; the product
        // falls to 0 and the box holds 0x63 there.
        std::uint8_t inverse = 1;
        for (int i = 0; i < 254; ++i) {
            inverse = GfMultiply(inverse, static_cast<std::uint8_t>(x));
        }
        const auto rotate = [&](int by) {
            return static_cast<std::uint8_t>((inverse << by) | (inverse >> (8 - by)));
        };
        box[x] = inverse ^ rotate(1) ^ rotate(2) ^ rotate(3) ^ rotate(4) ^ 0x63;
    }
    return box;
}

// One AESENC: ShiftRows, SubBytes, MixColumns, then the round key; byte
// 4c + r of the state is row r of column c.
inline std::array<std::uint8_t, 16> AesRound(const std::array<std::uint8_t, 16>& state,
                                             const std::array<std::uint8_t, 16>& key,
                                             const std::array<std::uint8_t, 256>& box) {
    std::array<std::uint8_t, 16> shifted{};
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            // Row r moves left by r columns: for c = 3 and r = 1 the byte comes from column 0. A
            // second array is filled, since shifting in place would overwrite bytes still to be
            // read. Substituting here is the same as doing it afterwards, as it treats each byte
            // alone.
            shifted[4 * c + r] = box[state[4 * ((c + r) % 4) + r]];
        }
    }
    std::array<std::uint8_t, 16> out{};
    for (int c = 0; c < 4; ++c) {
        const std::uint8_t* a = &shifted[4 * c];
        for (int r = 0; r < 4; ++r) {
            // Times2(b) ^ b is three times b, so the column's factors are 2, 3, 1 and 1.
            const std::uint8_t mixed = Times2(a[r]) ^ Times2(a[(r + 1) % 4]) ^ a[(r + 1) % 4] ^
                                       a[(r + 2) % 4] ^ a[(r + 3) % 4];
            out[4 * c + r] = mixed ^ key[4 * c + r];
        }
    }
    return out;
}

// Lowest byte first, low word before high, as x86 lays out a 128-bit register in memory.
inline std::array<std::uint8_t, 16> Bytes(std::uint64_t low, std::uint64_t high) {
    std::array<std::uint8_t, 16> bytes{};
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<std::uint8_t>(low >> (8 * i));
        bytes[8 + i] = static_cast<std::uint8_t>(high >> (8 * i));
    }
    return bytes;
}

// Undoes Bytes for one half: 0 gives the low word, 1 the high.
inline std::uint64_t Word(const std::array<std::uint8_t, 16>& bytes, int half) {
    std::uint64_t word = 0;
    for (int i = 7; i >= 0; --i) {
        word = (word << 8) | bytes[8 * half + i];
    }
    return word;
}

// Every word of the part `name` after IntegerBlockSteps steps.
inline std::vector<std::uint64_t> IntegerEnds(std::string_view name, std::size_t words) {
    namespace k = measure::kernels;
    std::vector<std::uint64_t> ends(words);
    for (std::size_t word = 0; word < words; ++word) {
        ends[word] = IntegerStart(word);
    }
    if (name == "aes") {
        const auto box = SubstitutionBox();
        const auto key = Bytes(k::AesRoundKey[0], k::AesRoundKey[1]);
        // Two neighbouring words make one AES state, so chain 5 is words 10 and 11; this is why
        // AES cannot share the word-by-word loop below.
        for (std::size_t chain = 0; chain < words / 2; ++chain) {
            auto state = Bytes(ends[2 * chain], ends[2 * chain + 1]);
            for (std::size_t step = 0; step < k::IntegerBlockSteps; ++step) {
                state = AesRound(state, key, box);
            }
            ends[2 * chain] = Word(state, 0);
            ends[2 * chain + 1] = Word(state, 1);
        }
        return ends;
    }
    for (std::uint64_t& x : ends) {
        for (std::size_t step = 1; step <= k::IntegerBlockSteps; ++step) {
            if (name == "alu") {
                for (const std::uint64_t multiplier : k::AluMultipliers) {
                    x = MultiplyByAdding(x, multiplier);
                }
                x = RotateLeft(x, k::AluRotation);
            } else if (name == "bits") {
                // The second pass takes the complements of both masks. Its result is added to x,
                // so the old value carries on into the next step.
                const std::uint64_t first = Deposit(Extract(x, k::ExtractMask), k::DepositMask);
                x += Deposit(Extract(first, ~k::ExtractMask), ~k::DepositMask);
            } else {
                // Reached for a name that is none of the others. Steps count from 1, so the factor
                // runs from 1 to CrcDataWords and starts over.
                x = Crc32c(x, MultiplyByAdding((step - 1) % k::CrcDataWords + 1, k::CrcKey));
            }
        }
    }
    return ends;
}

}  // namespace reference
