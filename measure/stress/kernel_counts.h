// What a CPU's units of each kernel came to in a stress test: kept in its
// result, and in the journal, so that a test carried on after a crash
// counts the units and the time of both its parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measure/kernels/kernel.h"

namespace measure {

// The first word a kernel's unit got wrong, as a result keeps it.
struct KernelMismatch {
    std::string part;  // what computed it: "avx2", "crc32", "x87"…
    std::optional<std::uint64_t> word;
    std::optional<std::uint64_t> address;
    std::uint64_t expected = 0;
    std::uint64_t actual = 0;

    bool operator==(const KernelMismatch&) const = default;
};

// The work of a part of a kernel's units that was timed on its own.
struct StressPartWork {
    std::string name;
    std::uint64_t operations = 0;
    std::int64_t workNs = 0;

    bool operator==(const StressPartWork&) const = default;
};

// What one kernel did on one CPU.
struct StressKernelResult {
    std::string name;  // as the registry names it
    std::int64_t unitsVerified = 0;
    std::int64_t wrongUnits = 0;
    std::optional<KernelMismatch> firstMismatch;
    // Of its verified units, for its rate; none in results saved before.
    std::uint64_t operations = 0;
    std::int64_t workNs = 0;
    std::vector<StressPartWork> parts;

    // As the registry names it; a kernel it does not know counts operations.
    kernels::RateUnit RateUnit() const;
    // Results saved before kept no work, nor does a kernel that verified no unit.
    bool KeptWork() const { return workNs > 0; }

    bool operator==(const StressKernelResult&) const = default;
};

// A CPU's verified work so far, all read at one moment.
struct StressCpuCounts {
    std::int64_t runsVerified = 0;  // of every kernel
    std::int64_t workloadRunsVerified = 0;
    std::int64_t verifiedUs = 0;              // of the workload's verified runs, together
    std::int64_t workNs = 0;                  // of every unit, timed and checked
    std::vector<StressKernelResult> kernels;  // in the plan's order

    bool operator==(const StressCpuCounts&) const = default;
};

}  // namespace measure
