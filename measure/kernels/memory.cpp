#include "measure/kernels/memory.h"

#include <fmt/format.h>

#include <algorithm>
#include <new>
#include <vector>

#include "measure/kernels/memory_sweeps.h"
#include "sys/memory.h"
#include "sys/translation.h"

namespace measure::kernels {
namespace {

constexpr std::string_view Part = "memory";
constexpr std::size_t LineBytes = 64;
constexpr std::size_t WordBytes = sizeof(std::uint64_t);
// A page, so that the buffer starts on a line and is locked whole.
constexpr std::align_val_t BufferAlignment{4096};
// Odd, so that no two words of the word-unique pattern are alike.
constexpr std::uint64_t UniqueStep = 0x9E3779B97F4A7C15;

// SplitMix64's finaliser: every unit's pattern and seed from a counter.
constexpr std::uint64_t Mixed(std::uint64_t x) {
    // Without this addition 0 would map to itself, and unit 0, which mixes 2 * 0, would write a
    // pattern of all zeros.
    x += 0x9E3779B97F4A7C15;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EB;
    return x ^ (x >> 31);
}

constexpr WordSequence Constant(std::uint64_t word) {
    return {word, 0};
}

// The complement of each word of `sequence`: ~x is -1 - x.
constexpr WordSequence Complement(WordSequence sequence) {
    return {~sequence.start, std::uint64_t{0} - sequence.step};
}

// One pass over the buffer: it reads where it expects, writes where it is
// given words to write, and with both checks each word before writing it.
struct Pass {
    std::optional<WordSequence> expected;
    std::optional<WordSequence> written;
    MemoryPass after = MemoryPass::Written;  // where it writes
    bool downwards = false;

    std::uint64_t WordsMoved() const { return (expected ? 1 : 0) + (written ? 1 : 0); }
};

// Moving inversions of a pattern; each word's own address, then its
// complement; a pattern unique to each word and to each unit. Each pass
// checks what the one before wrote as it writes its own, since a word read
// and written in one sweep costs little more than a word only read.
std::vector<Pass> UnitPasses(std::uint64_t pattern, WordSequence addresses, WordSequence unique) {
    const WordSequence written = Constant(pattern);
    const WordSequence inverted = Constant(~pattern);
    return {{{}, written, MemoryPass::Written},
            {written, inverted, MemoryPass::Inverted},
            {inverted, written, MemoryPass::Restored, true},
            {written, addresses, MemoryPass::Addresses},
            {addresses, Complement(addresses), MemoryPass::AddressComplements},
            {Complement(addresses), unique, MemoryPass::Unique},
            {unique, {}}};
}

struct FreeAligned {
    void operator()(std::uint64_t* words) const { ::operator delete(words, BufferAlignment); }
};

std::unique_ptr<std::uint64_t, FreeAligned> Allocate(std::size_t words) {
    return std::unique_ptr<std::uint64_t, FreeAligned>(
        static_cast<std::uint64_t*>(::operator new(WordBytes* words, BufferAlignment)));
}

// Whole cache lines, at least one, as the sweeps take them.
std::size_t WordsIn(std::size_t bytes) {
    return std::max<std::size_t>(bytes / LineBytes, 1) * MemorySweepWords;
}

// SSE2, which every x86-64 processor has, where there is no AVX2.
const MemorySweeps& SweepsFor(const sys::CpuFeatures& features) {
    return features.Has(sys::CpuFeature::Avx2) ? Avx2MemorySweeps : Sse2MemorySweeps;
}

class MemoryKernel final : public Kernel {
public:
    MemoryKernel(std::size_t bytes, const MemorySweeps& sweeps, MemoryDisturbance disturbance)
        : buffer_(Allocate(WordsIn(bytes))),
          words_(buffer_.get(), WordsIn(bytes)),
          sweeps_(sweeps),
          disturbance_(disturbance),
          locked_(sys::LockInMemory(words_.data(), words_.size_bytes())) {}

    std::optional<std::string> Shortfall() const override {
        if (locked_) {
            return std::nullopt;
        }
        return fmt::format(
            fmt::runtime(_("its {} MiB are not locked in memory: the limit on locked memory "
                           "(ulimit -l) is lower")),
            words_.size_bytes() >> 20);
    }

    UnitResult RunUnit() override {
        const WordSequence addresses{reinterpret_cast<std::uintptr_t>(words_.data()), WordBytes};
        const auto passes =
            UnitPasses(Mixed(2 * unit_), addresses, {Mixed(2 * unit_ + 1), UniqueStep});
        ++unit_;
        UnitResult result;
        for (const Pass& pass : passes) {
            result.operations += pass.WordsMoved() * words_.size_bytes();
        }
        for (const Pass& pass : passes) {
            if ((result.mismatch = Run(pass))) {
                break;
            }
        }
        return result;
    }

private:
    std::optional<Mismatch> Run(const Pass& pass) {
        if (!pass.expected) {
            sweeps_.write(words_.data(), words_.size(), *pass.written);
            AfterWrites(pass.after);
            return std::nullopt;
        }
        const WrongWord wrong = pass.written
                                    ? sweeps_.replace(words_.data(), words_.size(), *pass.expected,
                                                      *pass.written, pass.downwards)
                                    : sweeps_.check(words_.data(), words_.size(), *pass.expected);
        if (wrong.word < words_.size()) {
            return Wrong(wrong, *pass.expected);
        }
        if (pass.written) {
            AfterWrites(pass.after);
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

    Mismatch Wrong(WrongWord wrong, WordSequence expected) const {
        return {.part = Part,
                .word = wrong.word,
                .address = reinterpret_cast<std::uintptr_t>(&words_[wrong.word]),
                .expected = expected.start + wrong.word * expected.step,
                .actual = wrong.read};
    }

    std::unique_ptr<std::uint64_t, FreeAligned> buffer_;
    std::span<std::uint64_t> words_;
    const MemorySweeps& sweeps_;
    MemoryDisturbance disturbance_;
    bool locked_;
    std::uint64_t unit_ = 0;
};

// Rounds down to whole lines, but never below one: 200 bytes give 192, and 10 give 64.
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
    // With 16 GiB available and 8 processors, each gets 4 GiB / 8 = 512 MiB; with 64 GiB and 4,
    // the 4 GiB is cut to 1 GiB.
    return WholeLines(std::clamp<std::uint64_t>(*available / 4 / sharing, SmallestMemoryBytes,
                                                LargestDefaultMemoryBytes));
}

std::optional<std::string> WhyMemoryUnavailable(const sys::CpuFeatures&) {
    return std::nullopt;
}

std::unique_ptr<Kernel> MakeMemoryKernel(const sys::CpuFeatures& features,
                                         const KernelSizes& sizes) {
    return MakeMemoryKernel(features, sizes.memoryBytes.value_or(DefaultMemoryBytes));
}

std::unique_ptr<Kernel> MakeMemoryKernel(const sys::CpuFeatures& features, std::size_t bytes,
                                         MemoryDisturbance disturbance) {
    return std::make_unique<MemoryKernel>(bytes, SweepsFor(features), disturbance);
}

}  // namespace measure::kernels
