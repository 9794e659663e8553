#include "measure/kernels/memory.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "sys/memory.h"
#include "sys/translation.h"

namespace measure::kernels {
namespace {

constexpr std::string_view Part = "memory";
constexpr std::size_t LineBytes = 64;

// SplitMix64's finaliser: every unit's pattern and every word of the
// random pass, from a counter, so a check recomputes what was written.
constexpr std::uint64_t Mixed(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EB;
    return x ^ (x >> 31);
}

class MemoryKernel final : public Kernel {
public:
    MemoryKernel(std::size_t bytes, MemoryDisturbance disturbance)
        : words_(bytes / sizeof(std::uint64_t)),
          disturbance_(disturbance),
          locked_(sys::LockInMemory(words_.data(), words_.size() * sizeof(std::uint64_t))) {}

    std::optional<std::string> Shortfall() const override {
        if (locked_) {
            return std::nullopt;
        }
        return fmt::format(
            fmt::runtime(_("its {} MiB are not locked in memory: the limit on locked memory "
                           "(ulimit -l) is lower")),
            words_.size() * sizeof(std::uint64_t) >> 20);
    }

    UnitResult RunUnit() override {
        const std::uint64_t pattern = Mixed(2 * unit_);
        const std::uint64_t seed = Mixed(2 * unit_ + 1);
        ++unit_;
        // Bytes written and read: four passes of each.
        const std::uint64_t operations = 8 * words_.size() * sizeof(std::uint64_t);
        if (auto mismatch = MovingInversions(pattern)) {
            return {.operations = operations, .mismatch = mismatch};
        }
        return {.operations = operations, .mismatch = RandomPattern(seed)};
    }

private:
    std::optional<Mismatch> MovingInversions(std::uint64_t pattern) {
        std::ranges::fill(words_, pattern);
        AfterWrites(MemoryPass::Written);
        for (std::size_t word = 0; word < words_.size(); ++word) {
            if (words_[word] != pattern) {
                return Wrong(word, pattern);
            }
            words_[word] = ~pattern;
        }
        AfterWrites(MemoryPass::Inverted);
        for (std::size_t word = words_.size(); word-- > 0;) {
            if (words_[word] != ~pattern) {
                return Wrong(word, ~pattern);
            }
            words_[word] = pattern;
        }
        AfterWrites(MemoryPass::Restored);
        return FirstWrong([pattern](std::size_t) { return pattern; });
    }

    std::optional<Mismatch> RandomPattern(std::uint64_t seed) {
        for (std::size_t word = 0; word < words_.size(); ++word) {
            words_[word] = Mixed(seed ^ word);
        }
        AfterWrites(MemoryPass::Random);
        return FirstWrong([seed](std::size_t word) { return Mixed(seed ^ word); });
    }

    template <typename Expected>
    std::optional<Mismatch> FirstWrong(Expected expected) const {
        for (std::size_t word = 0; word < words_.size(); ++word) {
            if (words_[word] != expected(word)) {
                return Wrong(word, expected(word));
            }
        }
        return std::nullopt;
    }

    // Reads come from memory, not from what the compiler remembers writing.
    void AfterWrites(MemoryPass pass) {
        asm volatile("" ::: "memory");
        if (disturbance_ != nullptr) {
            disturbance_(words_, pass);
        }
    }

    Mismatch Wrong(std::size_t word, std::uint64_t expected) const {
        return {.part = Part,
                .word = word,
                .address = reinterpret_cast<std::uintptr_t>(&words_[word]),
                .expected = expected,
                .actual = words_[word]};
    }

    std::vector<std::uint64_t> words_;
    MemoryDisturbance disturbance_;
    bool locked_;
    std::uint64_t unit_ = 0;
};

std::size_t WholeLines(std::uint64_t bytes) {
    return static_cast<std::size_t>(std::max<std::uint64_t>(bytes / LineBytes, 1) * LineBytes);
}

}  // namespace

std::size_t MemoryBytesPerCpu(std::optional<std::uint64_t> requested,
                              std::optional<std::uint64_t> available, std::size_t cpus) {
    const std::uint64_t sharing = std::max<std::size_t>(cpus, 1);
    if (requested) {
        return WholeLines(*requested / sharing);
    }
    if (!available) {
        return DefaultMemoryBytes;
    }
    return WholeLines(std::clamp<std::uint64_t>(*available / 4 / sharing, SmallestMemoryBytes,
                                                LargestDefaultMemoryBytes));
}

std::optional<std::string> WhyMemoryUnavailable(const sys::CpuFeatures&) {
    return std::nullopt;
}

std::unique_ptr<Kernel> MakeMemoryKernel(const sys::CpuFeatures&, const KernelSizes& sizes) {
    return MakeMemoryKernel(sizes.memoryBytes.value_or(DefaultMemoryBytes));
}

std::unique_ptr<Kernel> MakeMemoryKernel(std::size_t bytes, MemoryDisturbance disturbance) {
    return std::make_unique<MemoryKernel>(bytes, disturbance);
}

}  // namespace measure::kernels
