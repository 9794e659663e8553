// What measuring tells the program while it goes on: a wrong run as soon as
// it is seen, a CPU that could not be pinned, a stress test's progress. The
// console runner prints them; the window needs none of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "measure/stress/kernel_counts.h"

namespace measure {

struct WrongRun {
    std::optional<int> cpu;                       // nothing for a series the scheduler placed
    std::int64_t run = 0;                         // the run's number on that CPU, from 1
    std::optional<std::chrono::milliseconds> at;  // time into a stress test
    std::string kernel;  // in a stress test of more than the x87 workload, the unit's kernel
};

// Where a CPU stands in a stress test: one CPU at a time, a CPU waits for
// its first turn, runs, and has passed its turns so far while the others
// run; every CPU at once, each runs from the start. A CPU that computed
// wrongly, or could not be pinned, is faulty from then on.
enum class CpuTurn { Waiting, Running, Passed, Faulty };

// One CPU under a stress test, as last seen.
struct CpuProgress {
    int cpu = 0;
    std::string kind;
    std::string kernel;  // the kernel it runs now, or ran last
    std::int64_t runsVerified = 0;
    std::optional<std::int64_t> lastRunUs;
    // The kernel of that run, which a unit of another may follow at once;
    // empty in timelines saved before it was kept, of more than the workload.
    std::string lastRunKernel;
    bool failed = false;
    std::optional<double> ghz;
    std::optional<double> temperatureC;
    CpuTurn turn = CpuTurn::Running;
    // Of every run so far, the median within 0.1 %; nothing before the first.
    std::optional<std::int64_t> minRunUs, medianRunUs, maxRunUs;
    std::int64_t verifiedUs = 0;  // the time of its verified runs, together
};

struct StressProgress {
    std::chrono::milliseconds elapsed{};
    std::chrono::milliseconds remaining{};
    std::int64_t runsVerified = 0;
    std::int64_t wrongRuns = 0;
    std::optional<int> currentCpu;  // when one CPU at a time is tested
    std::vector<CpuProgress> cpus;
    std::vector<StressCpuCounts> counts;  // in the order of cpus, for a journal
    std::optional<double> packageWatts;
};

// A series of a mode of several has ended.
struct SeriesProgress {
    std::optional<int> cpu;  // nothing for every CPU at once
    int done = 0;
    int total = 0;
};

struct Events {
    std::function<void(const WrongRun&)> wrongRun = [](const WrongRun&) {};
    std::function<void(int cpu)> pinRefused = [](int) {};
    std::function<void(const StressProgress&)> stressProgress = [](const StressProgress&) {};
    // What a stress test has verified so far, about once a second and as
    // soon as the CPU in turn changes, told from the thread that runs no
    // workload: for a journal that outlives a crash of the machine.
    std::function<void(const StressProgress&)> stressCheckpoint = [](const StressProgress&) {};
    std::function<void(const SeriesProgress&)> seriesProgress = [](const SeriesProgress&) {};
    // Called once a mode's work has stopped, before its result is made.
    std::function<void()> measuringEnded = [] {};
    // One line on a stress kernel: asked for, but this processor cannot run
    // it; or short of what it was given, such as memory it could not lock.
    std::function<void(const std::string&)> kernelNote = [](const std::string&) {};
};

}  // namespace measure
