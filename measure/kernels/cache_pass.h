// One pass of the cache kernel over a buffer, written once for any vector
// width: each instruction set's file instantiates it with its own vectors,
// built with its own flags. Nothing here is a function of its own, so that
// no code built for one instruction set can stand in for another's at link
// time.
//
// Word i of a buffer holds first + i * CacheStride before a pass. A pass
// that loads checks every word against that; one that stores leaves each
// word holding what the word one vector further held, first + (i + W) *
// CacheStride, so that the values it stores are those it has just compared
// against: the pattern moves by a vector a pass at no cost beyond the loads,
// the stores and one addition a vector.
#pragma once

#include <cstddef>
#include <cstdint>

namespace measure::kernels {

// Odd, so that no two words of a pass hold the same value.
inline constexpr std::uint64_t CacheStride = 0x9E3779B97F4A7C15;
// The words a pass takes at a time on any instruction set: a buffer holds a
// whole number of them.
inline constexpr std::size_t CacheBlockWords = 64;

// What a pass that loads saw: the first word that did not hold its pattern
// and what it held; `word` is the buffer's size where every word did.
struct CacheSeen {
    std::size_t word = 0;
    std::uint64_t held = 0;
};

using CachePassFn = CacheSeen (*)(std::uint64_t* words, std::size_t count, std::uint64_t first);

// One instruction set's passes.
struct CachePasses {
    std::size_t vectorWords = 0;  // how far a storing pass moves the pattern
    CachePassFn fill;             // stores only: what it would have checked is not looked at
    CachePassFn sweep;            // checks every word, then moves the pattern on
    CachePassFn check;            // loads only
};

// `V` names the vector (Vector), its words (Words), how many a block takes
// (Unroll), and Load, Store, Add, Broadcast, Lanes (first, first + stride,
// ...) and AnyDiffers over a block's vectors.
template <class V, bool Loads, bool Stores>
CacheSeen CachePassOf(std::uint64_t* words, std::size_t count, std::uint64_t first) {
    using Vector = typename V::Vector;
    constexpr std::size_t BlockWords = V::Words * V::Unroll;
    static_assert(CacheBlockWords % BlockWords == 0);
    Vector expected[V::Unroll];
#pragma GCC unroll 8
    for (std::size_t j = 0; j < V::Unroll; ++j) {
        expected[j] = V::Lanes(first + j * V::Words * CacheStride, CacheStride);
    }
    const Vector step = V::Broadcast(BlockWords * CacheStride);
    for (std::size_t block = 0; block < count; block += BlockWords) {
        std::uint64_t* const at = words + block;
        if constexpr (Loads) {
            Vector seen[V::Unroll];
#pragma GCC unroll 8
            for (std::size_t j = 0; j < V::Unroll; ++j) {
                seen[j] = V::Load(at + j * V::Words);
            }
            if (V::AnyDiffers(seen, expected)) [[unlikely]] {
                // What the loads saw, not what a second look might.
                alignas(64) std::uint64_t held[BlockWords];
                for (std::size_t j = 0; j < V::Unroll; ++j) {
                    V::Store(held + j * V::Words, seen[j]);
                }
                std::size_t word = 0;
                while (held[word] == first + (block + word) * CacheStride) {
                    ++word;
                }
                return {.word = block + word, .held = held[word]};
            }
        }
        // The block's first vector one block on is the pattern its last one
        // is to hold; the others take their neighbours'.
        expected[0] = V::Add(expected[0], step);
        if constexpr (Stores) {
#pragma GCC unroll 8
            for (std::size_t j = 0; j + 1 < V::Unroll; ++j) {
                V::Store(at + j * V::Words, expected[j + 1]);
            }
            V::Store(at + (V::Unroll - 1) * V::Words, expected[0]);
        }
#pragma GCC unroll 8
        for (std::size_t j = 1; j < V::Unroll; ++j) {
            expected[j] = V::Add(expected[j], step);
        }
    }
    return {.word = count};
}

template <class V>
CachePasses CachePassesOf() {
    return {.vectorWords = V::Words,
            .fill = CachePassOf<V, false, true>,
            .sweep = CachePassOf<V, true, true>,
            .check = CachePassOf<V, true, false>};
}

// Each instruction set's, from its own file; only called where the
// processor has it.
CachePasses Sse2CachePasses();
CachePasses Avx2CachePasses();
CachePasses Avx512CachePasses();

}  // namespace measure::kernels
