/*
 * Stores a moving pattern in one buffer for each cache level and checks it on the way back, timing
 * each level separately. The shares of the caches become buffer sizes, and the processor's
 * features choose one set of passes, which serves all three levels. A unit takes the levels from
 * L1 to L3 and stops at the first wrong word. Within a level, the starting value handed to each
 * pass must match what the pass before it left, so the fill, the sweeps and the final check depend
 * on their order.
 */
#include "measure/kernels/cache.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <new>
#include <random>
#include <string_view>

#include "measure/kernels/cache_pass.h"

namespace measure::kernels {
namespace {

// 64 words of 8 bytes: 512 bytes, both the unit of size and the alignment of the buffers.
constexpr std::size_t BlockBytes = CacheBlockWords * sizeof(std::uint64_t);
// Each level moves about this much a unit, loads and stores: some ten
// milliseconds at a current core's L3 pace, a few tens for the unit.
constexpr std::uint64_t UnitBytesPerLevel = std::uint64_t{1} << 30;

constexpr std::array<std::string_view, 3> LevelNames{"L1", "L2", "L3"};

// The level's value is the index, so LevelNames must keep the order of CacheLevel.
std::string_view NameOf(CacheLevel level) {
    return LevelNames[static_cast<std::size_t>(level)];
}

// Rounds down, but never to nothing: 1000 bytes and 100 bytes both give 512.
std::size_t WholeBlocks(std::uint64_t bytes) {
    return static_cast<std::size_t>(
        std::max<std::uint64_t>(bytes / BlockBytes * BlockBytes, BlockBytes));
}

// Divides first, so that no share can overflow: 16384 / 4 * 3 = 12288 bytes, which is 24 blocks.
std::size_t BufferBytes(std::uint64_t share) {
    return WholeBlocks(share / 4 * 3);
}

bool HasAvx512(const sys::CpuFeatures& features) {
    return features.Has(sys::CpuFeature::Avx512F) && features.Has(sys::CpuFeature::Avx512State);
}

// Goes from the widest to the narrowest, and calls into a file built for an instruction set only
// after its feature has been seen.
CachePasses WidestPasses(const sys::CpuFeatures& features) {
    if (HasAvx512(features)) {
        return Avx512CachePasses();
    }
    if (features.Has(sys::CpuFeature::Avx2)) {
        return Avx2CachePasses();
    }
    return Sse2CachePasses();
}

// Memory from aligned_alloc must go back through free, not through the delete[] that unique_ptr
// would use by default.
struct FreeWords {
    void operator()(std::uint64_t* words) const { std::free(words); }
};

// Whole blocks, aligned to one, so that no vector straddles two lines.
class LevelBuffer {
public:
    // Rounds again, since the sizes may come straight from a caller's CacheBuffers and
    // aligned_alloc wants a multiple of the alignment. The words hold nothing defined until the
    // first fill.
    LevelBuffer(CacheLevel level, std::size_t bytes)
        : level_(level),
          words_(static_cast<std::uint64_t*>(std::aligned_alloc(BlockBytes, WholeBlocks(bytes)))),
          count_(WholeBlocks(bytes) / sizeof(std::uint64_t)) {
        if (words_ == nullptr) {
            throw std::bad_alloc();
        }
    }

    CacheLevel Level() const { return level_; }
    std::span<std::uint64_t> Words() const { return {words_.get(), count_}; }

private:
    CacheLevel level_;
    std::unique_ptr<std::uint64_t[], FreeWords> words_;
    std::size_t count_;
};

class CacheKernel final : public Kernel {
public:
    CacheKernel(const CachePasses& passes, const CacheBuffers& buffers,
                CacheDisturbance disturbance)
        : passes_(passes), disturbance_(disturbance), seeds_(std::random_device{}()) {
        levels_.emplace_back(CacheLevel::L1, buffers.l1Bytes);
        levels_.emplace_back(CacheLevel::L2, buffers.l2Bytes);
        levels_.emplace_back(CacheLevel::L3, buffers.l3Bytes);
    }

    // The part of a failing level is still recorded, with its time and bytes, before the loop
    // ends.
    UnitResult RunUnit() override {
        UnitResult result;
        for (const LevelBuffer& level : levels_) {
            PartWork work{.part = std::string(NameOf(level.Level()))};
            const auto start = std::chrono::steady_clock::now();
            result.mismatch = Exercise(level, work.operations);
            work.ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
            result.operations += work.operations;
            result.parts.push_back(std::move(work));
            if (!result.Correct()) {
                break;
            }
        }
        return result;
    }

private:
    // A fill, sweeps that check each word and store the next pattern, and a
    // last pass that checks what the last sweep stored; `bytes` counts the
    // loads and the stores.
    std::optional<Mismatch> Exercise(const LevelBuffer& level, std::uint64_t& bytes) {
        const std::span<std::uint64_t> words = level.Words();
        const std::uint64_t size = words.size_bytes();
        // A sweep loads and stores the whole buffer, hence twice its size: 12288 bytes take 2^30 /
        // 24576 = 43690 sweeps. A buffer above 512 MiB still gets one.
        const std::uint64_t sweeps = std::max<std::uint64_t>(1, UnitBytesPerLevel / (2 * size));
        // How far a storing pass moves the pattern. This and the sums below wrap modulo 2^64, as
        // the vector additions do.
        const std::uint64_t moved = passes_.vectorWords * CacheStride;
        std::uint64_t first = seeds_();
        // A fill leaves the pattern one vector further than the value it is given, so starting at
        // first - moved leaves word i holding first + i * CacheStride, as the first sweep expects.
        passes_.fill(words.data(), words.size(), first - moved);
        bytes += size;
        Disturb(level);
        for (std::uint64_t sweep = 0; sweep < sweeps; ++sweep) {
            bytes += 2 * size;
            if (auto wrong = Pass(level, passes_.sweep, first)) {
                return wrong;
            }
            // The sweep has stored the pattern one vector on, so the next pass must expect it
            // there.
            first += moved;
            Disturb(level);
        }
        bytes += size;
        return Pass(level, passes_.check, first);
    }

    static std::optional<Mismatch> Pass(const LevelBuffer& level, CachePassFn pass,
                                        std::uint64_t first) {
        const std::span<std::uint64_t> words = level.Words();
        const CacheSeen seen = pass(words.data(), words.size(), first);
        // A pass returns the buffer's size as the word when every word was right.
        if (seen.word == words.size()) {
            return std::nullopt;
        }
        // The expected value is worked out again from the word's index, while the actual one is
        // what the pass loaded, since the memory may read differently by now.
        return Mismatch{.part = NameOf(level.Level()),
                        .word = seen.word,
                        .address = reinterpret_cast<std::uintptr_t>(&words[seen.word]),
                        .expected = first + seen.word * CacheStride,
                        .actual = seen.held};
    }

    void Disturb(const LevelBuffer& level) const {
        if (disturbance_ != nullptr) {
            disturbance_(level.Words(), level.Level());
        }
    }

    CachePasses passes_;
    std::vector<LevelBuffer> levels_;
    CacheDisturbance disturbance_;
    std::mt19937_64 seeds_;
};

}  // namespace

// The cap applies to the L3 share before the three quarters are taken: a reported 508 MiB becomes
// 16 MiB and then a buffer of 12 MiB.
CacheBuffers CacheBuffersFor(const KernelSizes& sizes) {
    return {
        .l1Bytes = BufferBytes(sizes.l1Share.value_or(DefaultL1Share)),
        .l2Bytes = BufferBytes(sizes.l2Share.value_or(DefaultL2Share)),
        .l3Bytes = BufferBytes(std::min(sizes.l3Share.value_or(DefaultL3Share), LargestL3Share))};
}

int CacheVectorBits(const sys::CpuFeatures& features) {
    return static_cast<int>(WidestPasses(features).vectorWords * 64);
}

// SSE2 belongs to every x86-64 processor, so WidestPasses has something to fall back on.
std::optional<std::string> WhyCacheUnavailable(const sys::CpuFeatures&) {
    return std::nullopt;
}

std::unique_ptr<Kernel> MakeCacheKernel(const sys::CpuFeatures& features,
                                        const KernelSizes& sizes) {
    return MakeCacheKernel(features, CacheBuffersFor(sizes));
}

std::unique_ptr<Kernel> MakeCacheKernel(const sys::CpuFeatures& features,
                                        const CacheBuffers& buffers, CacheDisturbance disturbance) {
    return std::make_unique<CacheKernel>(WidestPasses(features), buffers, disturbance);
}

}  // namespace measure::kernels
