// The effective clock of a CPU while it runs the workload, from the best
// source the machine has: the hardware cycle counter (perf_event_open),
// else APERF through /dev/cpu/N/msr, else a calibrated chain of dependent
// adds run on the CPU right before and right after a series. Every reading
// is taken outside the timed runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace sys {

enum class ClockSource { CycleCounter, Aperf, DependentAdds };

// "cycle-counter", "aperf", "dependent-adds": as results name them.
std::string_view ClockSourceName(ClockSource source);

// Reads one model-specific register of one CPU; nothing where it cannot.
using MsrReader = std::function<std::optional<std::uint64_t>(int cpu, std::uint32_t msr)>;

// Through /dev/cpu/N/msr (root and the msr module): pread at offset `msr`.
MsrReader DeviceMsrReader();

inline constexpr std::uint32_t AperfMsr = 0xE8;

// Counts the calling thread's CPU cycles, user and kernel, from when it is
// opened. Nothing where the kernel has no hardware counter to give
// (virtual machines without a PMU, perf_event_paranoid).
class CycleCounter {
public:
    static std::unique_ptr<CycleCounter> OpenForThisThread();
    ~CycleCounter();
    CycleCounter(const CycleCounter&) = delete;
    CycleCounter& operator=(const CycleCounter&) = delete;

    std::optional<std::uint64_t> Read() const;

private:
    explicit CycleCounter(int descriptor);
    int descriptor_;
};

// The clock of the calling thread's CPU from a chain of `adds` dependent
// integer additions, each one cycle long on every x86-64 core of the last
// twenty years: adds / nanoseconds, in GHz. The chain is in assembly, so no
// compiler can shorten it. About 3 ms at 3 GHz with the default length.
inline constexpr std::uint64_t DefaultChainAdds = 10'000'000;
double DependentAddsGhz(const std::function<std::int64_t()>& clockNs,
                        std::uint64_t adds = DefaultChainAdds);

// The clock of the calling thread's CPU as the fastest of `chains` chains
// that together make `adds`: a chain that another task's time slice cut
// into reads a low clock, and the shorter the chains, the more of them
// run whole between others' slices.
inline constexpr int DefaultChains = 10;
double BestDependentAddsGhz(const std::function<std::int64_t()>& clockNs,
                            std::uint64_t adds = DefaultChainAdds, int chains = DefaultChains);

// Effective GHz over an interval from a count of cycles (or APERF ticks)
// and the wall time the CPU ran for: nothing for an empty interval or a
// counter that went backwards.
std::optional<double> GhzBetween(std::uint64_t countBefore, std::uint64_t countAfter,
                                 std::int64_t nsBefore, std::int64_t nsAfter);

}  // namespace sys
