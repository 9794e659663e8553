#include "measure/kernels/cache.h"

#include <algorithm>
#include <random>
#include <vector>

namespace measure::kernels {
namespace {

constexpr std::size_t LineBytes = 64;
// Each buffer moves about this much a unit, a few tens of milliseconds.
constexpr std::size_t UnitBytesPerBuffer = std::size_t{256} << 20;
// Odd, so that no two words of a pass hold the same value.
constexpr std::uint64_t Stride = 0x9E3779B97F4A7C15;

// An addition a word, so that writing and checking run at the speed of the
// caches rather than of the arithmetic.
constexpr std::uint64_t PatternWord(std::uint64_t seed, std::size_t word) {
    return seed + word * Stride;
}

std::size_t BufferBytes(std::uint64_t share) {
    const std::uint64_t bytes = share / 4 * 3 / LineBytes * LineBytes;
    return static_cast<std::size_t>(std::max<std::uint64_t>(bytes, LineBytes));
}

class CacheKernel final : public Kernel {
public:
    CacheKernel(const CacheBuffers& buffers, CacheDisturbance disturbance)
        : l2_(buffers.l2Bytes / sizeof(std::uint64_t)),
          l3_(buffers.l3Bytes / sizeof(std::uint64_t)),
          disturbance_(disturbance),
          seeds_(std::random_device{}()) {}

    UnitResult RunUnit() override {
        UnitResult result;
        for (const auto& [level, words] : {std::pair{CacheLevel::L2, std::span(l2_)},
                                           std::pair{CacheLevel::L3, std::span(l3_)}}) {
            const std::size_t passes = std::max<std::size_t>(
                1, UnitBytesPerBuffer / (words.size() * sizeof(std::uint64_t)));
            // Each word written and read once a pass.
            result.operations += 2 * passes * words.size_bytes();
            for (std::size_t pass = 0; pass < passes && result.Correct(); ++pass) {
                result.mismatch = WriteAndCheck(level, words, seeds_());
            }
            if (!result.Correct()) {
                break;
            }
        }
        return result;
    }

private:
    // Ordinary stores, not non-temporal ones: those would go around the
    // cache that the reads are meant to come from.
    std::optional<Mismatch> WriteAndCheck(CacheLevel level, std::span<std::uint64_t> words,
                                          std::uint64_t seed) const {
        for (std::size_t word = 0; word < words.size(); ++word) {
            words[word] = PatternWord(seed, word);
        }
        // Reads come from the cache, not from what the compiler remembers writing.
        asm volatile("" : : "r"(words.data()) : "memory");
        if (disturbance_ != nullptr) {
            disturbance_(words, level);
        }
        // Every word is read; only a wrong one costs a second look.
        std::uint64_t differing = 0;
        for (std::size_t word = 0; word < words.size(); ++word) {
            differing |= words[word] ^ PatternWord(seed, word);
        }
        if (differing == 0) {
            return std::nullopt;
        }
        return FirstWrong(level, words, seed);
    }

    static Mismatch FirstWrong(CacheLevel level, std::span<const std::uint64_t> words,
                               std::uint64_t seed) {
        std::size_t word = 0;
        while (words[word] == PatternWord(seed, word)) {
            ++word;
        }
        return {.part = level == CacheLevel::L2 ? "l2" : "l3",
                .word = word,
                .address = reinterpret_cast<std::uintptr_t>(&words[word]),
                .expected = PatternWord(seed, word),
                .actual = words[word]};
    }

    std::vector<std::uint64_t> l2_;
    std::vector<std::uint64_t> l3_;
    CacheDisturbance disturbance_;
    std::mt19937_64 seeds_;
};

}  // namespace

CacheBuffers CacheBuffersFor(const KernelSizes& sizes) {
    return {
        .l2Bytes = BufferBytes(sizes.l2Share.value_or(DefaultL2Share)),
        .l3Bytes = BufferBytes(std::min(sizes.l3Share.value_or(DefaultL3Share), LargestL3Share))};
}

std::optional<std::string> WhyCacheUnavailable(const sys::CpuFeatures&) {
    return std::nullopt;
}

std::unique_ptr<Kernel> MakeCacheKernel(const sys::CpuFeatures&, const KernelSizes& sizes) {
    return MakeCacheKernel(CacheBuffersFor(sizes));
}

std::unique_ptr<Kernel> MakeCacheKernel(const CacheBuffers& buffers, CacheDisturbance disturbance) {
    return std::make_unique<CacheKernel>(buffers, disturbance);
}

}  // namespace measure::kernels
