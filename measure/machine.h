// What measuring asks of the machine it runs on: the clock, the workload,
// the CPUs and pinning, the scheduler, interrupts and the system report. The
// console runner and the window hand in the real machine; a test hands in
// its own clock, workload or CPUs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/series.h"
#include "bench/workload.h"
#include "measure/kernels/registry.h"
#include "measure/observation.h"
#include "sys/activity.h"
#include "sys/cpu_features.h"
#include "sys/files.h"
#include "sys/host.h"
#include "sys/machine_errors.h"
#include "sys/system_report.h"
#include "sys/topology.h"

namespace measure {

// Where the scheduler puts a series that is not pinned.
inline constexpr int UnpinnedCpu = -1;

struct Machine {
    std::function<std::int64_t()> readClockNs = bench::SteadyClockNs;
    // The calling thread's CPU time: what a timed run's wall time has beyond
    // it went to others (other tasks, interrupts, a virtual machine's host).
    // A test whose clock is its own hands in a thread clock to go with it.
    std::function<std::int64_t()> readThreadCpuNs = sys::ThreadCpuTimeNs;
    // One run on the given CPU (UnpinnedCpu: wherever the scheduler put it).
    std::function<void(bench::TBenchMatrix&, int cpu)> workload =
        [](bench::TBenchMatrix& matrix, int) { bench::RunWorkload(matrix); };
    // The untimed run that warms a CPU just before its timed ones; nothing:
    // the workload itself. A test's machine that numbers the runs it makes
    // wrong gives its own, so that a warm-up is no run of that count.
    std::function<void(bench::TBenchMatrix&, int cpu)> warmUpRun;
    std::vector<sys::LogicalCpu> cpus;  // those this process may run on
    // What the stress kernels dispatch on.
    sys::CpuFeatures features = sys::ThisProcessorFeatures();
    // The kernels a stress test runs where the request names none; empty:
    // every one the processor runs. A test's machine, whose workload is its
    // own, runs that alone.
    std::vector<std::string> stressKernels{std::string(kernels::WorkloadKernel().name)};
    // What a stress test's unit of a kernel computed on `cpu`, passed on as
    // it is; a test's machine makes a chosen one wrong.
    std::function<void(std::string_view kernel, int cpu, kernels::UnitResult&)> checkedUnit =
        [](std::string_view, int, kernels::UnitResult&) {};
    std::function<bool(int cpu)> pinCallingThread = [](int) { return true; };
    std::function<void()> raisePriority = [] {};
    std::function<bool()> realtimeGranted = [] { return false; };
    // Readies the process for interrupts and reports the one that came.
    std::function<void()> catchInterrupts = [] {};
    std::function<int()> pendingInterrupt = [] { return 0; };
    // Where /proc and /sys are read around each series.
    sys::Root root = sys::SystemRoot();
    // Each CPU's share of the L1 data cache, the L2 and the L3, as the
    // topology reports them.
    std::optional<std::uint64_t> l1Share;
    std::optional<std::uint64_t> l2Share;
    std::optional<std::uint64_t> l3Share;
    // Read before a mode measures; its processor names the processor.
    std::function<sys::SystemReport()> systemReport = [] { return sys::SystemReport{}; };
    std::function<std::chrono::system_clock::time_point()> wallClock =
        std::chrono::system_clock::now;
    // What each series' CPU did: clock, temperature, power.
    WatchSeries watchSeries = WatchNothing();
    // Read before and after a measurement: a rise is a warning and faults its CPU.
    std::function<sys::MachineErrorCounts()> readMachineErrors = [] {
        return sys::MachineErrorCounts{};
    };
    // Who measures; anonymous: without the host name and machine id.
    std::function<sys::Host(bool anonymous)> host = [](bool) { return sys::Host{}; };

    // What one series on `cpu` asks of the engine.
    bench::ClockAndWorkload OnCpu(int cpu) const;
    // One untimed, unchecked run on `cpu`, from the calling thread pinned
    // there: the first run on a CPU newly chosen is often slower than the
    // rest, its caches and clock not yet the workload's.
    void WarmUpOn(int cpu) const;
    std::vector<int> CpuNumbers() const;
};

// The machine this process runs on, its CPUs as `topology` sees them.
// `topology` must outlive the result.
Machine ThisMachine(const sys::Topology& topology);

}  // namespace measure
