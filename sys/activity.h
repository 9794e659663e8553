// What else happened on the CPUs while a series ran: other processes' share
// of their time, and thermal throttling. Read from /proc and /sys around the
// series, never inside a timed run.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "sys/files.h"

namespace sys {

// One CPU's time from /proc/stat, in the kernel's clock ticks.
struct CpuTicks {
    std::uint64_t busy = 0;   // user, nice, system, irq, softirq and steal
    std::uint64_t total = 0;  // busy plus idle and iowait
    std::uint64_t steal = 0;  // of busy, what the host of a virtual machine ran instead
};

// Every "cpuN" line of /proc/stat; empty when it cannot be read.
std::map<int, CpuTicks> ReadCpuTicks(const Root& root);

// How often the CPU has been throttled for heat since boot (its core's and
// its package's counts together); nothing where the kernel does not count.
std::optional<std::uint64_t> ReadThrottleCount(const Root& root, int cpu);

// The CPU time that the calling thread has used, in nanoseconds.
std::int64_t ThreadCpuTimeNs();

// Nanoseconds in one of /proc/stat's clock ticks.
std::int64_t NsPerTick();

// The share of a CPU's time between two readings that went to others than
// the given CPU time of this program's own: 0 for a CPU it had to itself.
double OthersShare(const CpuTicks& before, const CpuTicks& after, std::int64_t ownNs,
                   std::int64_t nsPerTick);

// The share of a CPU's time between two readings that the host of a virtual
// machine took for itself (steal): 0 on a machine of its own.
double StealShare(const CpuTicks& before, const CpuTicks& after);

}  // namespace sys
