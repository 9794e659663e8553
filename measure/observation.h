// What a CPU did while one of its series ran: its effective clock, the
// hottest its sensor read between runs, and the processor's power. Taken
// right before and right after the series and between its runs, never
// inside a timed run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sys/activity.h"
#include "sys/cpu_clock.h"
#include "sys/files.h"

namespace measure {

struct CpuClock {
    std::string source;  // "cycle-counter", "aperf" or "dependent-adds"
    double ghz = 0.0;    // to three decimals
};

struct Observation {
    std::optional<CpuClock> clock;
    std::optional<double> maxTemperatureC;
    std::optional<double> criticalTemperatureC;  // of that sensor, where the driver gives one
    std::optional<double> packageWatts;          // every package together, over the series
    std::optional<double> joulesPerRun;
};

// One series' watch, made on the thread that runs it, once it is pinned.
class SeriesWatch {
public:
    virtual ~SeriesWatch() = default;
    virtual void BetweenRuns() {}
    virtual Observation End(int /*runs*/) { return {}; }

    // For a stress test's view and timeline, about once a second between
    // runs: the clock since the last look (or a short chain of dependent
    // adds), the CPU's temperature now, the packages' power since the last look.
    virtual std::optional<double> GhzSinceLastLook() { return std::nullopt; }
    virtual std::optional<double> TemperatureNow() { return std::nullopt; }
    virtual std::optional<double> WattsSinceLastLook() { return std::nullopt; }
};

// Makes the watch of a series about to run on `cpu` (UnpinnedCpu: wherever
// the scheduler put the thread).
using WatchSeries = std::function<std::unique_ptr<SeriesWatch>(int cpu)>;

inline WatchSeries WatchNothing() {
    return [](int) { return std::make_unique<SeriesWatch>(); };
}

// Where a CPU's cycles can be counted: the calling thread's cycle counter,
// opened as a reader of it (nothing where there is none), and the MSRs.
// The thread's cycles are counted only while it runs, so they are divided
// by its own CPU time: a wall clock would count others' time slices as a
// slow clock.
using CycleCounterReader = std::function<std::optional<std::uint64_t>()>;
struct ClockReaders {
    std::function<std::optional<CycleCounterReader>()> openCycleCounter;
    sys::MsrReader msr;
    std::function<std::int64_t()> threadCpuNs = sys::ThreadCpuTimeNs;
};

// perf_event_open and /dev/cpu/N/msr.
ClockReaders ThisMachinesClockReaders();

// The best sources this machine has under `root`, chosen once: the
// cycle counter, else APERF, else the dependent-add chain for the clock;
// hwmon or the thermal zones; powercap or amd_energy.
WatchSeries WatchThisMachine(const sys::Root& root, std::function<std::int64_t()> clockNs,
                             ClockReaders readers = ThisMachinesClockReaders());

}  // namespace measure
