// A stress kernel: one kind of work that loads one part of the processor
// (the x87 unit, the vector FMA units, the integer units, the caches) or
// memory, run as units of a fixed size, each checked bit for bit against a
// result known to be right that was not computed by the unit under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/workload.h"
#include "sys/cpu_features.h"

namespace measure::kernels {

// The first word of a unit's result that was wrong.
struct Mismatch {
    std::string_view part;                  // what computed it: "avx2", "crc32", "x87"…
    std::optional<std::size_t> word;        // nothing where only a digest of the whole is known
    std::optional<std::uintptr_t> address;  // of the word, where it lies in memory
    std::uint64_t expected = 0;
    std::uint64_t actual = 0;

    std::uint64_t DifferingBits() const { return expected ^ actual; }
};

// What a kernel's operations count, which names its rate.
enum class RateUnit { Flops, Bytes, Operations };

// A part of a unit the kernel timed on its own (a cache level, say), so that
// its rate can be told apart from the unit's.
struct PartWork {
    std::string part;
    std::uint64_t operations = 0;  // in the kernel's RateUnit
    std::int64_t ns = 0;
};

struct UnitResult {
    std::uint64_t operations = 0;  // in the kernel's RateUnit, whatever it computed
    std::vector<PartWork> parts;   // empty where the unit is one piece of work
    std::optional<Mismatch> mismatch;

    bool Correct() const { return !mismatch; }
};

// Holds its own buffers, so each thread runs its own.
class Kernel {
public:
    virtual ~Kernel() = default;
    // One unit of work, then its check; every call does all the work again.
    virtual UnitResult RunUnit() = 0;
    // How it runs short of what was meant, for a person: memory left
    // unlocked, say. Nothing where it runs as meant.
    virtual std::optional<std::string> Shortfall() const { return std::nullopt; }
};

// What the program has read of the machine that sizes a kernel's buffers:
// the caller reads it, so that no kernel reads the machine itself. Nothing
// where it is not known; the kernel then takes a size of its own.
struct KernelSizes {
    std::optional<std::uint64_t> l1Share;  // as sys::Topology::CacheShareBytes gives them
    std::optional<std::uint64_t> l2Share;
    std::optional<std::uint64_t> l3Share;
    std::optional<std::size_t> memoryBytes;  // each memory kernel's buffer
};

struct KernelEntry {
    std::string_view name;
    // Nothing where this processor can run it; else why not, for a person.
    std::optional<std::string> (*whyUnavailable)(const sys::CpuFeatures& features);
    // Only called where whyUnavailable said nothing.
    std::unique_ptr<Kernel> (*make)(const sys::CpuFeatures& features, const KernelSizes& sizes);
    // Only the benchmark's own workload has this, which makes it with the
    // given workload in place of bench::RunWorkload (the machine's: a test's
    // own, say). A stress test reports the mean of its units alone, and
    // results saved before kernels ran it alone.
    std::unique_ptr<Kernel> (*makeRunning)(std::function<void(bench::TBenchMatrix&)> workload) =
        nullptr;
    RateUnit rateUnit = RateUnit::Operations;

    bool IsWorkload() const { return makeRunning != nullptr; }
};

}  // namespace measure::kernels
