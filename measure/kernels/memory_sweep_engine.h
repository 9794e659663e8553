// The sweeps of memory_sweeps.h over a vector type `V`, for the files that
// build them for one instruction set each and for nothing else. All of it
// is internal to the file that includes it, so each keeps its own copy,
// compiled for its own instructions; it uses nothing of the standard
// library, whose inline functions the linker could take from either file.
//
// `V` has: Type, Lanes (words a vector), Broadcast, Sequence (the lanes
// first, first + step…), Add, Load, Store, Stream (past the caches), Xor,
// Or, IsZero and Fence (after streamed stores, before the words are read).
#pragma once

#include <cstddef>
#include <cstdint>

#include "measure/kernels/memory_sweeps.h"

namespace measure::kernels {
namespace {

template <typename V>
class Sweeps {
    static constexpr std::size_t PerLine = MemorySweepWords / V::Lanes;
    using Line = typename V::Type[PerLine];

    static std::uint64_t At(WordSequence sequence, std::size_t word) {
        return sequence.start + word * sequence.step;
    }

    // The line's words of `sequence`, from `word` on.
    static void Start(Line& line, WordSequence sequence, std::size_t word) {
        for (std::size_t i = 0; i < PerLine; ++i) {
            line[i] = V::Sequence(At(sequence, word + i * V::Lanes), sequence.step);
        }
    }

    // To the next line's words, `lines` lines on (-1: the line below).
    static typename V::Type LineStep(WordSequence sequence, std::ptrdiff_t lines) {
        return V::Broadcast(sequence.step * MemorySweepWords * static_cast<std::uint64_t>(lines));
    }

    static void Advance(Line& line, typename V::Type step) {
        for (std::size_t i = 0; i < PerLine; ++i) {
            line[i] = V::Add(line[i], step);
        }
    }

    static void Load(Line& line, const std::uint64_t* words) {
        for (std::size_t i = 0; i < PerLine; ++i) {
            line[i] = V::Load(words + i * V::Lanes);
        }
    }

    static bool Differs(const Line& read, const Line& expected) {
        typename V::Type differences = V::Xor(read[0], expected[0]);
        for (std::size_t i = 1; i < PerLine; ++i) {
            differences = V::Or(differences, V::Xor(read[i], expected[i]));
        }
        return !V::IsZero(differences);
    }

    // The first wrong word of a line that was read wrong, in the sweep's
    // order, from what was read rather than from a second look.
    static WrongWord FirstWrong(const Line& read, std::size_t line, WordSequence expected,
                                bool downwards) {
        alignas(64) std::uint64_t words[MemorySweepWords];
        for (std::size_t i = 0; i < PerLine; ++i) {
            V::Store(words + i * V::Lanes, read[i]);
        }
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < MemorySweepWords; ++i) {
            wrong = downwards ? MemorySweepWords - 1 - i : i;
            if (words[wrong] != At(expected, line + wrong)) {
                break;
            }
        }
        return {line + wrong, words[wrong]};
    }

    static void Write(std::uint64_t* words, std::size_t count, WordSequence written) {
        Line values;
        Start(values, written, 0);
        const typename V::Type step = LineStep(written, 1);
        for (std::size_t line = 0; line < count; line += MemorySweepWords) {
            for (std::size_t i = 0; i < PerLine; ++i) {
                V::Stream(words + line + i * V::Lanes, values[i]);
            }
            Advance(values, step);
        }
        V::Fence();
    }

    static WrongWord Replace(std::uint64_t* words, std::size_t count, WordSequence expected,
                             WordSequence written, bool downwards) {
        const std::ptrdiff_t direction = downwards ? -1 : 1;
        std::size_t line = downwards ? count - MemorySweepWords : 0;
        Line expecting;
        Line values;
        Line read;
        Start(expecting, expected, line);
        Start(values, written, line);
        const typename V::Type expectedStep = LineStep(expected, direction);
        const typename V::Type writtenStep = LineStep(written, direction);
        for (std::size_t lines = count / MemorySweepWords; lines > 0; --lines) {
            Load(read, words + line);
            if (Differs(read, expecting)) {
                return FirstWrong(read, line, expected, downwards);
            }
            for (std::size_t i = 0; i < PerLine; ++i) {
                V::Store(words + line + i * V::Lanes, values[i]);
            }
            Advance(expecting, expectedStep);
            Advance(values, writtenStep);
            line +=
                static_cast<std::size_t>(direction * static_cast<std::ptrdiff_t>(MemorySweepWords));
        }
        return {count, 0};
    }

    // Words [from, to) alone, from the lowest up.
    static WrongWord CheckLines(const std::uint64_t* words, std::size_t from, std::size_t to,
                                WordSequence expected) {
        Line expecting;
        Line read;
        Start(expecting, expected, from);
        const typename V::Type step = LineStep(expected, 1);
        for (std::size_t line = from; line < to; line += MemorySweepWords) {
            Load(read, words + line);
            if (Differs(read, expecting)) {
                return FirstWrong(read, line, expected, false);
            }
            Advance(expecting, step);
        }
        return {to, 0};
    }

    // The two halves at once, since memory serves two streams of reads
    // faster than one; where the upper half is wrong first, the rest of the
    // lower is checked before it is named.
    static WrongWord Check(const std::uint64_t* words, std::size_t count, WordSequence expected) {
        const std::size_t half = count / 2 / MemorySweepWords * MemorySweepWords;
        Line lower;
        Line upper;
        Line readLower;
        Line readUpper;
        Start(lower, expected, 0);
        Start(upper, expected, half);
        const typename V::Type step = LineStep(expected, 1);
        for (std::size_t line = 0; line < half; line += MemorySweepWords) {
            Load(readLower, words + line);
            Load(readUpper, words + half + line);
            if (Differs(readLower, lower)) {
                return FirstWrong(readLower, line, expected, false);
            }
            if (Differs(readUpper, upper)) {
                const WrongWord below = CheckLines(words, line + MemorySweepWords, half, expected);
                return below.word < half ? below
                                         : FirstWrong(readUpper, half + line, expected, false);
            }
            Advance(lower, step);
            Advance(upper, step);
        }
        const WrongWord last = CheckLines(words, 2 * half, count, expected);
        return last.word < count ? last : WrongWord{count, 0};
    }

public:
    static constexpr MemorySweeps Table{Write, Replace, Check};
};

}  // namespace
}  // namespace measure::kernels
