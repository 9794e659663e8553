// The data that the library kernels work on: made by a generator simple
// enough that a test derives the same bytes again without the kernel,
// and different in every word, so that no two blocks of it look alike.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

namespace measure::kernels {

// Word `word` of the data is splitmix64's output for state seed + word + 1,
// stored little-endian.
constexpr std::uint64_t GeneratedWord(std::uint64_t seed, std::uint64_t word) {
    std::uint64_t z = seed + (word + 1) * 0x9E3779B97F4A7C15;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
}

// Whole words only: the kernels' buffers are whole words long.
inline void FillGenerated(std::span<std::uint8_t> bytes, std::uint64_t seed) {
    for (std::size_t word = 0; word < bytes.size() / sizeof(std::uint64_t); ++word) {
        const std::uint64_t value = GeneratedWord(seed, word);
        std::memcpy(bytes.data() + word * sizeof value, &value, sizeof value);
    }
}

// Word `word` of a digest or tag read as its bytes are printed, first byte
// highest, so that a mismatch shows the digits one would compare.
inline std::uint64_t PrintedWord(std::span<const std::uint8_t> bytes, std::size_t word) {
    std::uint64_t value = 0;
    for (std::size_t byte = 0; byte < sizeof value; ++byte) {
        value = (value << 8) | bytes[word * sizeof value + byte];
    }
    return value;
}

}  // namespace measure::kernels
