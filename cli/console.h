// The console runner: its modes, each run's result checked against the
// known-good final state, the report printed as text or JSON.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "bench/series.h"
#include "cli/options.h"
#include "sys/files.h"
#include "sys/system_report.h"
#include "sys/topology.h"

namespace cli {

// What the runner asks of the machine; a test puts in its own.
struct Environment {
    std::function<std::int64_t()> readClockNs = bench::SteadyClockNs;
    // One run on the given CPU (-1: wherever the scheduler put the series).
    std::function<void(bench::TBenchMatrix&, int cpu)> workload =
        [](bench::TBenchMatrix& matrix, int) { bench::RunWorkload(matrix); };
    std::vector<sys::LogicalCpu> cpus;  // those this process may run on
    std::function<bool(int cpu)> pinCallingThread = [](int) { return true; };
    std::function<void()> raisePriority = [] {};
    std::function<bool()> realtimeGranted = [] { return false; };
    // Readies the process for interrupts and reports the one that came.
    std::function<void()> catchInterrupts = [] {};
    std::function<int()> pendingInterrupt = [] { return 0; };
    bool progressOnTerminal = false;  // stdout is a terminal that can take a progress line
    // Where /proc and /sys are read around each series.
    sys::Root root = sys::SystemRoot();
    // Read before a mode measures; its processor names the processor.
    std::function<sys::SystemReport()> systemReport = [] { return sys::SystemReport{}; };
    std::function<std::chrono::system_clock::time_point()> wallClock =
        std::chrono::system_clock::now;
    // The environment variable of that name, where it is set.
    std::function<std::optional<std::string>(const char*)> variable = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
};

int Run(const Options& options, const Environment& environment, std::ostream& out,
        std::ostream& err);

}  // namespace cli
