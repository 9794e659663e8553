// The memory kernel's passes over its buffer, each written once per
// instruction set in a translation unit of its own built for it (SSE2, which
// every x86-64 processor has, and AVX2). Nothing here has code of its own,
// and what the sweeps share is an internal copy in each unit: an inline
// function compiled for AVX2 could otherwise be the copy that the linker
// keeps for the whole program, and run where the instructions are missing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace measure::kernels {

// A sweep works a cache line at a time: its words' count is a multiple of
// this, and the buffer starts on a line.
inline constexpr std::size_t MemorySweepWords = 8;

// The words start + i × step, for i from 0: every pattern of the memory
// kernel is one, a constant (step 0), the words' own addresses (step 8) or
// their complements, or a sequence unique to each word and to each unit;
// a vector keeps the next words and makes them with one addition.
struct WordSequence {
    std::uint64_t start;
    std::uint64_t step;
};

// The first word a sweep read wrong, and what it read there: memory that
// errs now and then may read right when it is looked at again. A sweep
// that found every word right gives the words' count.
struct WrongWord {
    std::size_t word;
    std::uint64_t read;
};

struct MemorySweeps {
    // Writes `written` over words[0, count), past the caches.
    void (*write)(std::uint64_t* words, std::size_t count, WordSequence written);
    // Checks each word against `expected` and writes `written` in its place,
    // from the lowest line up or from the highest down (memory writes a
    // line whole, whatever the order of its words), up to the first wrong
    // word, the rest then left unwritten.
    WrongWord (*replace)(std::uint64_t* words, std::size_t count, WordSequence expected,
                         WordSequence written, bool downwards);
    // Checks each word against `expected`: the lowest that is wrong.
    WrongWord (*check)(const std::uint64_t* words, std::size_t count, WordSequence expected);
};

extern const MemorySweeps Sse2MemorySweeps;
extern const MemorySweeps Avx2MemorySweeps;  // only where the processor has AVX2

}  // namespace measure::kernels
