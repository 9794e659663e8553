#include "measure/stress.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <latch>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "bench/time_units.h"
#include "bench/verify.h"
#include "measure/kernel_sizes.h"
#include "measure/kernels/registry.h"
#include "measure/run_time_counts.h"
#include "measure/sentences.h"
#include "measure/series.h"
#include "measure/stress_kernels.h"
#include "sys/activity.h"
#include "sys/thread.h"
#include "sys/translation.h"

namespace measure {
namespace {

using bench::NsPerMs;
using bench::NsPerUs;
using std::chrono::milliseconds;

constexpr milliseconds WatchInterval{100};
constexpr milliseconds ProgressInterval{1000};
constexpr milliseconds LookInterval{1000};
// Load and rest alternate this often in bursts: the transitions are where a
// marginal supply fails.
constexpr milliseconds BurstPhase{1000};
constexpr milliseconds LongestNap{100};
// A CPU that computed wrongly, once the test is over: its failing kernel
// alone, this many units, within this time.
constexpr int RetestUnits = 5;
constexpr milliseconds RetestWithin{10000};

struct StressPlan {
    std::vector<int> cpus;
    milliseconds duration{};
    std::optional<milliseconds> cycle;  // one CPU at a time, this long each
    bool stopOnError = false;
    const StressResume* resume = nullptr;  // what an earlier, cut-short test verified
    bool bursts = false;
    std::vector<const kernels::KernelEntry*> kernels;
    kernels::KernelSizes sizes;  // of the cache and memory kernels' buffers
};

// A worker's own kernels, buffers and all, in the plan's order, made before
// its timed work; the workload kernel runs the machine's workload on the CPU
// whose unit it runs.
class WorkerKernels {
public:
    WorkerKernels(const std::vector<const kernels::KernelEntry*>& entries, const Machine& machine,
                  const kernels::KernelSizes& sizes) {
        for (const kernels::KernelEntry* entry : entries) {
            kernels_.push_back(Made(*entry, machine, sizes));
        }
    }
    WorkerKernels(const WorkerKernels&) = delete;
    WorkerKernels& operator=(const WorkerKernels&) = delete;

    // Where a kernel runs short of what it was given: memory it could not lock.
    std::optional<std::string> Shortfall() const {
        for (const auto& kernel : kernels_) {
            if (auto shortfall = kernel->Shortfall()) {
                return shortfall;
            }
        }
        return std::nullopt;
    }

    kernels::Kernel& OnCpu(std::size_t kernel, int cpu) {
        cpu_ = cpu;
        return *kernels_[kernel];
    }

private:
    std::unique_ptr<kernels::Kernel> Made(const kernels::KernelEntry& entry, const Machine& machine,
                                          const kernels::KernelSizes& sizes) {
        if (entry.IsWorkload()) {
            return entry.makeRunning(
                [this, &machine](bench::TBenchMatrix& matrix) { machine.workload(matrix, cpu_); });
        }
        return kernels::Prepare(entry, machine.features, sizes);
    }

    int cpu_ = UnpinnedCpu;
    std::vector<std::unique_ptr<kernels::Kernel>> kernels_;
};

KernelMismatch Kept(const kernels::Mismatch& mismatch) {
    return {.part = std::string(mismatch.part),
            .word = mismatch.word,
            .address = mismatch.address,
            .expected = mismatch.expected,
            .actual = mismatch.actual};
}

// What one CPU's worker has done. Only that worker writes it, and the
// watcher reads the counters while it runs; 128 bytes apart, so that no two
// workers share a cache line, nor a pair that the prefetcher fetches
// together.
struct alignas(128) CpuState {
    int cpu = 0;
    std::atomic<std::int64_t> runsVerified{0};
    std::atomic<bool> failed{false};
    bool pinned = true;
    std::int64_t runs = 0;
    std::int64_t workloadRunsVerified = 0;
    std::atomic<std::int64_t> verifiedUs{0};  // of the workload's runs
    TimeNotRun workloadNotRun;                // of the workload's runs verified
    std::int64_t cpuTimeNs = 0;
    std::int64_t workNs = 0;
    std::vector<StressKernelResult> kernels;  // in the plan's order
    std::atomic<int> kernelNow{-1};           // the plan's index
    std::vector<std::int64_t> wrongRuns;
    std::vector<milliseconds> wrongRunsAt;
    std::string kind;
    Observation observed;
    // The last run and the last look, for the view and the timeline; NaN
    // and -1 for nothing yet.
    std::atomic<std::int64_t> lastRunUs{-1};
    RunTimeCounts runTimes;
    std::atomic<double> ghz{std::numeric_limits<double>::quiet_NaN()};
    std::atomic<double> temperatureC{std::numeric_limits<double>::quiet_NaN()};
    std::int64_t lastLookNs = 0;
};

std::optional<double> Known(double value) {
    return std::isnan(value) ? std::nullopt : std::optional(value);
}

double OrNaN(std::optional<double> value) {
    return value.value_or(std::numeric_limits<double>::quiet_NaN());
}

// Adds the calling thread's CPU time during `work` to the CPU's account.
template <typename Work>
void Accounted(const Machine& machine, CpuState& state, Work work) {
    const std::int64_t before = machine.readThreadCpuNs();
    work();
    state.cpuTimeNs += machine.readThreadCpuNs() - before;
}

// Workers do the runs; the calling thread watches: it reports and ends the
// test on time, on an interrupt, or at the first wrong result when asked to.
class StressTest {
public:
    StressTest(const StressPlan& plan, const Machine& machine, const Events& events)
        : plan_(plan),
          machine_(machine),
          events_(events),
          states_(std::make_unique<CpuState[]>(plan.cpus.size())),
          prepared_(plan.cycle ? 1 : static_cast<std::ptrdiff_t>(plan.cpus.size())),
          earlier_(plan.resume != nullptr ? plan.resume->elapsed : milliseconds{}) {
        for (std::size_t i = 0; i < plan.cpus.size(); ++i) {
            states_[i].cpu = plan.cpus[i];
            states_[i].kind = i < machine.cpus.size() ? machine.cpus[i].kind : "uniform";
            for (const kernels::KernelEntry* entry : plan.kernels) {
                states_[i].kernels.push_back({.name = std::string(entry->name)});
            }
        }
        if (plan.resume != nullptr) {
            CarryOn(*plan.resume);
        }
    }

    void Run() {
        working_ = plan_.cycle ? 1 : static_cast<int>(plan_.cpus.size());
        std::vector<sys::Thread> workers;
        try {
            if (plan_.cycle) {
                workers.emplace_back(SeriesStackBytes,
                                     [this] { Finish([this] { StressEachCpuInTurn(); }); });
            } else {
                for (std::size_t i = 0; i < plan_.cpus.size(); ++i) {
                    workers.emplace_back(SeriesStackBytes, [this, i] {
                        Finish([this, i] { StressOwnCpu(states_[i], i); });
                    });
                }
            }
        } catch (const std::system_error& error) {
            // A test short of a CPU would pass it untested: end at once.
            stop_ = true;
            started_.count_down();
            workers.clear();  // joins those that started, after their run
            throw CannotMeasure(
                fmt::format(fmt::runtime(_("cannot start a thread for the stress test: {}")),
                            error.code().message()));
        }
        // The test's time starts once every worker has its kernels ready.
        prepared_.wait();
        start_ = machine_.readClockNs();
        deadline_ = start_ + plan_.duration.count() * NsPerMs;
        started_.count_down();
        Watch();
        workers.clear();  // joins
        end_ = machine_.readClockNs();
        DeliverWrongRuns();
    }

    StressResult Result() const {
        StressResult result{.bursts = plan_.bursts, .timeline = timeline_.Samples()};
        result.duration = earlier_ + milliseconds((end_ - start_) / NsPerMs);
        if (interruptedBy_ != 0) {
            result.interruptedBy = interruptedBy_;
        }
        for (std::size_t i = 0; i < plan_.cpus.size(); ++i) {
            const CpuState& state = states_[i];
            StressCpuResult cpu{.cpu = state.cpu,
                                .kind = state.kind,
                                .pinned = state.pinned,
                                .runsVerified = state.runsVerified.load(),
                                .wrongRuns = state.wrongRuns,
                                .wrongRunsAt = state.wrongRunsAt,
                                .observed = state.observed,
                                .kernels = state.kernels,
                                .workTime = milliseconds(state.workNs / NsPerMs)};
            if (state.workloadRunsVerified > 0) {
                cpu.meanUs = state.verifiedUs.load() / state.workloadRunsVerified;
            }
            if (const auto found = retests_.find(state.cpu); found != retests_.end()) {
                cpu.retest = found->second;
            }
            result.cpus.push_back(std::move(cpu));
        }
        return result;
    }

    // What others took of the runs that each CPU's mean is made of.
    std::map<int, double> OthersShareOfTimedRuns() const {
        std::map<int, double> shares;
        for (std::size_t i = 0; i < plan_.cpus.size(); ++i) {
            if (const auto share = states_[i].workloadNotRun.Share()) {
                shares[states_[i].cpu] = *share;
            }
        }
        return shares;
    }

    std::map<int, std::int64_t> CpuTimes() const {
        std::map<int, std::int64_t> times;
        for (std::size_t i = 0; i < plan_.cpus.size(); ++i) {
            times[states_[i].cpu] = states_[i].cpuTimeNs;
        }
        return times;
    }

    // After the test, not within it: a CPU that computed wrongly runs its
    // failing kernel alone for a few units, which tells a fault that comes
    // again from one seen once. An interrupt ends it.
    void RetestWhereWrong() {
        if (plan_.stopOnError || interruptedBy_ != 0) {
            return;
        }
        for (std::size_t i = 0; i < plan_.cpus.size(); ++i) {
            const CpuState& state = states_[i];
            if (state.wrongRuns.empty() || !machine_.pinCallingThread(state.cpu)) {
                continue;
            }
            const std::size_t kernel =
                KernelOfUnit(i, state.wrongRuns.front() - 1, plan_.kernels.size());
            retests_[state.cpu] = Retested(state.cpu, *plan_.kernels[kernel]);
        }
    }

    std::optional<std::string> Shortfall() const { return shortfall_; }

    // Others' share of each CPU over its turns; a CPU waiting for its turn
    // has no run to disturb.
    const Conditions& ConditionsOfTurns() const { return turns_; }

private:
    // Each CPU as the earlier test left it: its verified runs count on, a
    // CPU that failed stays failed, and one CPU at a time, the CPU whose
    // turn was cut short goes first, then those whose turn never came.
    void CarryOn(const StressResume& resume) {
        for (std::size_t i = 0; i < plan_.cpus.size(); ++i) {
            CpuState& state = states_[i];
            const auto earlier = std::ranges::find(resume.cpus, state.cpu, &StressResume::Cpu::cpu);
            if (earlier == resume.cpus.end()) {
                continue;
            }
            state.runsVerified = earlier->runsVerified;
            state.wrongRuns = earlier->wrongRuns;
            state.wrongRunsAt = earlier->wrongRunsAt;
            state.runs =
                earlier->runsVerified + static_cast<std::int64_t>(earlier->wrongRuns.size());
            state.failed = earlier->failed;
            // Failed without a wrong run: it could not be pinned.
            state.pinned = !earlier->failed || !earlier->wrongRuns.empty();
            if (resume.inTurn == state.cpu) {
                firstTurns_.insert(firstTurns_.begin(), i);
            } else if (!earlier->passed && !earlier->failed) {
                firstTurns_.push_back(i);
            }
        }
    }

    // The CPU of the turn: those that go first, then round from the one
    // after the last of them.
    std::size_t TurnIndex(std::size_t turn) const {
        if (turn < firstTurns_.size()) {
            return firstTurns_[turn];
        }
        const std::size_t after = firstTurns_.empty() ? 0 : firstTurns_.back() + 1;
        return (after + turn - firstTurns_.size()) % plan_.cpus.size();
    }

    template <typename Work>
    void Finish(Work work) {
        work();
        const std::lock_guard lock(mutex_);
        if (--working_ == 0) {
            workersDone_.notify_all();
        }
    }

    bool TimeLeftUntil(std::int64_t until) const {
        return !stop_.load(std::memory_order_relaxed) && machine_.readClockNs() < until;
    }

    // One timed and checked unit of the CPU's next kernel; false when it
    // computed wrongly.
    bool TimeAndCheckOneRun(CpuState& state, std::size_t cpuIndex, WorkerKernels& kernels) {
        const std::size_t kernel = KernelOfUnit(cpuIndex, state.runs, plan_.kernels.size());
        const kernels::KernelEntry& entry = *plan_.kernels[kernel];
        const std::string_view name = entry.name;
        state.kernelNow.store(static_cast<int>(kernel), std::memory_order_relaxed);
        kernels::Kernel& unit = kernels.OnCpu(kernel, state.cpu);
        // The thread's own clock outside the wall clock, so that its
        // reading is no part of the run's time.
        const std::int64_t ownBefore = machine_.readThreadCpuNs();
        const std::int64_t start = machine_.readClockNs();
        kernels::UnitResult result = unit.RunUnit();
        const std::int64_t end = machine_.readClockNs();
        const std::int64_t ownNs = machine_.readThreadCpuNs() - ownBefore;
        machine_.checkedUnit(name, state.cpu, result);
        ++state.runs;
        state.workNs += end - start;
        const std::int64_t runUs = end / NsPerUs - start / NsPerUs;
        state.lastRunUs.store(runUs, std::memory_order_relaxed);
        StressKernelResult& counts = state.kernels[kernel];
        if (result.Correct()) {
            ++counts.unitsVerified;
            if (entry.IsWorkload()) {
                state.runTimes.Add(runUs);
                state.verifiedUs.fetch_add(runUs, std::memory_order_relaxed);
                ++state.workloadRunsVerified;
                state.workloadNotRun.Add(end - start, ownNs);
            }
            state.runsVerified.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        if (counts.wrongUnits++ == 0) {
            counts.firstMismatch = Kept(*result.mismatch);
        }
        const milliseconds at = earlier_ + milliseconds((end - start_) / NsPerMs);
        state.wrongRuns.push_back(state.runs);
        state.wrongRunsAt.push_back(at);
        state.failed = true;
        {
            const std::lock_guard lock(mutex_);
            wrongRunsSeen_.push_back({.cpu = state.cpu,
                                      .run = state.runs,
                                      .at = at,
                                      .kernel = OnlyTheWorkload() ? "" : std::string(name)});
        }
        if (plan_.stopOnError) {
            stop_ = true;
        }
        return false;
    }

    StressRetest Retested(int cpu, const kernels::KernelEntry& entry) {
        WorkerKernels alone({&entry}, machine_, plan_.sizes);
        StressRetest retest{.kernel = std::string(entry.name)};
        const std::int64_t until = machine_.readClockNs() + RetestWithin.count() * NsPerMs;
        while (retest.units < RetestUnits && machine_.readClockNs() < until && !Interrupted()) {
            kernels::UnitResult result = alone.OnCpu(0, cpu).RunUnit();
            machine_.checkedUnit(entry.name, cpu, result);
            ++retest.units;
            retest.wrongUnits += result.Correct() ? 0 : 1;
        }
        return retest;
    }

    bool Interrupted() {
        if (const int signal = machine_.pendingInterrupt(); signal != 0 && interruptedBy_ == 0) {
            interruptedBy_ = signal;
        }
        return interruptedBy_ != 0;
    }

    bool OnlyTheWorkload() const {
        return plan_.kernels.size() == 1 && plan_.kernels.front()->IsWorkload();
    }

    // In bursts, every CPU rests together in every other phase; the rest
    // is no work of the test's. False once the test is over.
    bool LoadPhaseReached(std::int64_t until) const {
        while (plan_.bursts && TimeLeftUntil(until)) {
            const std::int64_t into = machine_.readClockNs() - start_;
            const std::int64_t phaseNs = BurstPhase.count() * NsPerMs;
            if ((into / phaseNs) % 2 == 0) {
                return true;
            }
            const std::int64_t restLeft = phaseNs - into % phaseNs;
            std::this_thread::sleep_for(
                std::min(std::chrono::nanoseconds(restLeft), std::chrono::nanoseconds(LongestNap)));
        }
        return TimeLeftUntil(until);
    }

    // Told once, after the test: every worker's memory is short alike.
    void NoteShortfall(const WorkerKernels& kernels) {
        if (auto shortfall = kernels.Shortfall()) {
            const std::lock_guard lock(mutex_);
            shortfall_ = std::move(shortfall);
        }
    }

    void ReadyToStart() {
        prepared_.count_down();
        started_.wait();
    }

    bool Pin(CpuState& state) {
        state.pinned = machine_.pinCallingThread(state.cpu);
        state.failed = state.failed || !state.pinned;
        return state.pinned;
    }

    void StressOwnCpu(CpuState& state, std::size_t cpuIndex) {
        if (state.failed || !Pin(state)) {
            prepared_.count_down();
            return;
        }
        WorkerKernels kernels(plan_.kernels, machine_, plan_.sizes);
        NoteShortfall(kernels);
        ReadyToStart();
        Watched(state, [&](SeriesWatch& watch) {
            while (LoadPhaseReached(deadline_) && TimeAndCheckOneRun(state, cpuIndex, kernels)) {
                watch.BetweenRuns();
                LookIfDue(state, watch);
            }
        });
    }

    // About once a second, between runs, on the CPU's own thread: the clock
    // can only be read there.
    void LookIfDue(CpuState& state, SeriesWatch& watch) {
        const std::int64_t now = machine_.readClockNs();
        if (now - state.lastLookNs < LookInterval.count() * NsPerMs) {
            return;
        }
        state.lastLookNs = now;
        state.ghz.store(OrNaN(watch.GhzSinceLastLook()), std::memory_order_relaxed);
        state.temperatureC.store(OrNaN(watch.TemperatureNow()), std::memory_order_relaxed);
    }

    // The CPU's clock, temperature and power over its runs; in turns, over
    // its last turn.
    template <typename Work>
    void Watched(CpuState& state, Work work) {
        const std::int64_t runsBefore = state.runs;
        const auto watch = machine_.watchSeries(state.cpu);
        Accounted(machine_, state, [&] { work(*watch); });
        state.observed = watch->End(static_cast<int>(state.runs - runsBefore));
    }

    // One CPU at a time, each for a cycle, round again until the time is up;
    // a CPU that failed is skipped from then on.
    void StressEachCpuInTurn() {
        WorkerKernels kernels(plan_.kernels, machine_, plan_.sizes);
        NoteShortfall(kernels);
        ReadyToStart();
        const std::int64_t cycleNs = plan_.cycle->count() * NsPerMs;
        for (std::size_t turn = 0; TimeLeftUntil(deadline_) && AnyCpuLeft(); ++turn) {
            const std::size_t cpuIndex = TurnIndex(turn);
            CpuState& state = states_[cpuIndex];
            if (state.failed || !Pin(state)) {
                continue;
            }
            currentCpu_ = state.cpu;
            const std::int64_t turnEnd = std::min(deadline_, machine_.readClockNs() + cycleNs);
            const ConditionsProbe probe(machine_.root, {state.cpu});
            const std::int64_t ownNsBefore = state.cpuTimeNs;
            Watched(state, [&](SeriesWatch& watch) {
                while (LoadPhaseReached(turnEnd) && TimeAndCheckOneRun(state, cpuIndex, kernels)) {
                    watch.BetweenRuns();
                    LookIfDue(state, watch);
                }
            });
            turns_.Include(probe.AfterPinned({{state.cpu, state.cpuTimeNs - ownNsBefore}}));
        }
    }

    bool AnyCpuLeft() const {
        for (std::size_t i = 0; i < plan_.cpus.size(); ++i) {
            if (!states_[i].failed) {
                return true;
            }
        }
        return false;
    }

    void Watch() {
        std::int64_t lastProgress = start_;
        int lastInTurn = -1;  // the first CPU in turn may have begun before this
        // The packages' power, looked at from this thread, which runs no workload.
        const auto power = machine_.watchSeries(UnpinnedCpu);
        std::unique_lock lock(mutex_);
        while (!workersDone_.wait_for(lock, WatchInterval, [this] { return working_ == 0; })) {
            lock.unlock();
            DeliverWrongRuns();
            if (const int signal = machine_.pendingInterrupt();
                signal != 0 && interruptedBy_ == 0) {
                interruptedBy_ = signal;
                stop_ = true;
            }
            const std::int64_t now = machine_.readClockNs();
            const bool progressDue = now - lastProgress >= ProgressInterval.count() * NsPerMs;
            if (progressDue || currentCpu_ != lastInTurn) {
                lastInTurn = currentCpu_;
                StressProgress progress = Progress(now);
                if (progressDue) {
                    lastProgress = now;
                    progress.packageWatts = power->WattsSinceLastLook();
                    timeline_.Offer(progress);
                    events_.stressProgress(progress);
                }
                events_.stressCheckpoint(progress);
            }
            lock.lock();
        }
    }

    void DeliverWrongRuns() {
        std::vector<WrongRun> seen;
        {
            const std::lock_guard lock(mutex_);
            seen.swap(wrongRunsSeen_);
        }
        for (const WrongRun& wrongRun : seen) {
            ++wrongRunsDelivered_;
            events_.wrongRun(wrongRun);
        }
    }

    StressProgress Progress(std::int64_t now) const {
        StressProgress progress;
        progress.elapsed = earlier_ + milliseconds((now - start_) / NsPerMs);
        progress.remaining = milliseconds(std::max<std::int64_t>(0, deadline_ - now) / NsPerMs);
        for (std::size_t i = 0; i < plan_.cpus.size(); ++i) {
            progress.runsVerified += states_[i].runsVerified.load(std::memory_order_relaxed);
        }
        progress.wrongRuns = wrongRunsDelivered_;
        if (plan_.cycle && currentCpu_ >= 0) {
            progress.currentCpu = currentCpu_.load();
        }
        for (std::size_t i = 0; i < plan_.cpus.size(); ++i) {
            const CpuState& state = states_[i];
            const std::int64_t lastRunUs = state.lastRunUs.load(std::memory_order_relaxed);
            CpuProgress cpu{
                .cpu = state.cpu,
                .kind = state.kind,
                .kernel = KernelName(state.kernelNow.load(std::memory_order_relaxed)),
                .runsVerified = state.runsVerified.load(std::memory_order_relaxed),
                .lastRunUs = lastRunUs < 0 ? std::nullopt : std::optional(lastRunUs),
                .failed = state.failed.load(std::memory_order_relaxed),
                .ghz = Known(state.ghz.load(std::memory_order_relaxed)),
                .temperatureC = Known(state.temperatureC.load(std::memory_order_relaxed))};
            cpu.turn = TurnOf(cpu, progress.currentCpu);
            if (const auto spread = state.runTimes.Spread()) {
                cpu.minRunUs = spread->minUs;
                cpu.medianRunUs = spread->medianUs;
                cpu.maxRunUs = spread->maxUs;
            }
            cpu.verifiedUs = state.verifiedUs.load(std::memory_order_relaxed);
            progress.cpus.push_back(std::move(cpu));
        }
        return progress;
    }

    std::string KernelName(int kernel) const {
        return kernel < 0 ? std::string() : std::string(plan_.kernels[kernel]->name);
    }

    // In turns, a CPU that has run is one whose turns have passed, except
    // the one whose turn it is.
    CpuTurn TurnOf(const CpuProgress& cpu, std::optional<int> currentCpu) const {
        if (cpu.failed) {
            return CpuTurn::Faulty;
        }
        if (!plan_.cycle || currentCpu == cpu.cpu) {
            return CpuTurn::Running;
        }
        // A resumed test's CPU may have passed its turn before it.
        return cpu.lastRunUs || cpu.runsVerified > 0 ? CpuTurn::Passed : CpuTurn::Waiting;
    }

    const StressPlan& plan_;
    const Machine& machine_;
    const Events& events_;
    const std::unique_ptr<CpuState[]> states_;
    std::latch prepared_;  // counted down by each worker once its kernels are made
    std::latch started_{1};
    std::int64_t start_ = 0;               // set before started_ opens
    std::int64_t deadline_ = 0;            // set before started_ opens
    const milliseconds earlier_;           // what a resumed test had run before
    std::vector<std::size_t> firstTurns_;  // one CPU at a time: whose turns come first
    std::int64_t end_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> currentCpu_{-1};
    Conditions turns_;  // the in-turn worker's alone, read once it has ended
    int interruptedBy_ = 0;
    std::int64_t wrongRunsDelivered_ = 0;
    TimelineRecorder timeline_;  // the watcher's alone
    std::mutex mutex_;
    std::condition_variable workersDone_;
    int working_ = 0;                       // guarded by mutex_
    std::vector<WrongRun> wrongRunsSeen_;   // guarded by mutex_
    std::map<int, StressRetest> retests_;   // by CPU, made once the workers have ended
    std::optional<std::string> shortfall_;  // guarded by mutex_
};

KernelChoice KernelsFor(const Request& request, const Machine& machine) {
    return ChooseKernels(request.kernels.empty() ? machine.stressKernels : request.kernels,
                         machine.features);
}

}  // namespace

std::vector<std::string> StressKernelNames(const Request& request, const Machine& machine) {
    std::vector<std::string> names;
    for (const kernels::KernelEntry* entry : KernelsFor(request, machine).chosen) {
        names.emplace_back(entry->name);
    }
    return names;
}

// Where one more would make too many, every other sample is dropped and
// the interval doubled: the samples stay evenly spaced from the start.
void TimelineRecorder::Offer(const StressProgress& progress) {
    if (++offeredSinceKept_ < keepEvery_) {
        return;
    }
    offeredSinceKept_ = 0;
    samples_.push_back({progress.elapsed, progress.packageWatts, progress.cpus});
    if (samples_.size() >= MaxTimelineSamples) {
        std::vector<TimelineSample> kept;
        kept.reserve(samples_.size() / 2 + 1);
        for (std::size_t i = 0; i < samples_.size(); i += 2) {
            kept.push_back(std::move(samples_[i]));
        }
        samples_ = std::move(kept);
        // The last one was dropped: it counts as offered since the one kept before it.
        offeredSinceKept_ = keepEvery_;
        keepEvery_ *= 2;
    }
}

std::optional<std::string> StressCpuResult::FailingKernel() const {
    if (wrongRuns.empty()) {
        return std::nullopt;
    }
    for (const StressKernelResult& kernel : kernels) {
        if (kernel.wrongUnits > 0) {
            return kernel.name;
        }
    }
    return kernels.empty() ? std::optional<std::string>(measure::kernels::WorkloadKernel().name)
                           : std::nullopt;
}

std::string_view PatternName(bool bursts) {
    return bursts ? "bursts" : "steady";
}

StressCpuResult::Outcome StressCpuResult::Result() const {
    if (!pinned || !wrongRuns.empty()) {
        return Outcome::Failed;
    }
    return runsVerified > 0 ? Outcome::Passed : Outcome::NotTested;
}

std::string_view OutcomeName(StressCpuResult::Outcome outcome) {
    switch (outcome) {
    case StressCpuResult::Outcome::Failed: return "failed";
    case StressCpuResult::Outcome::NotTested: return "not_tested";
    default: return "passed";
    }
}

std::vector<int> StressResult::CpusWith(StressCpuResult::Outcome outcome) const {
    std::vector<int> found;
    for (const StressCpuResult& cpu : cpus) {
        if (cpu.Result() == outcome) {
            found.push_back(cpu.cpu);
        }
    }
    return found;
}

bool StressResult::Verified() const {
    return CpusWith(StressCpuResult::Outcome::Failed).empty();
}

Score StressResult::Headline() const {
    std::int64_t runs = 0;
    for (const StressCpuResult& cpu : cpus) {
        runs += cpu.runsVerified;
    }
    const auto failed = CpusWith(StressCpuResult::Outcome::Failed);
    const auto untested = CpusWith(StressCpuResult::Outcome::NotTested);
    const double seconds = static_cast<double>(duration.count()) / 1000.0;
    const std::string failedCpus = sys::FormatCpuList(failed);
    const std::string untestedCpus = sys::FormatCpuList(untested);
    // Run times under a stress test are not a score.
    if (untested.empty()) {
        return {.text = failed.empty() ? Say(Sentence::StressPassed, seconds, runs)
                                       : Say(Sentence::StressFailed, seconds, runs, failedCpus)};
    }
    return {.text =
                failed.empty()
                    ? Say(Sentence::StressPassedUntested, seconds, runs, untestedCpus)
                    : Say(Sentence::StressFailedUntested, seconds, runs, failedCpus, untestedCpus)};
}

std::vector<TimedCpu> StressResult::TimedCpus() const {
    std::vector<TimedCpu> timed;
    for (const StressCpuResult& cpu : cpus) {
        if (cpu.meanUs) {
            timed.push_back(
                {.cpu = cpu.cpu, .kind = cpu.kind, .meanUs = static_cast<double>(*cpu.meanUs)});
        }
    }
    return timed;
}

std::vector<std::optional<int>> StressResult::WrongRunCpus() const {
    std::vector<std::optional<int>> wrong;
    for (const StressCpuResult& cpu : cpus) {
        if (!cpu.wrongRuns.empty()) {
            wrong.emplace_back(cpu.cpu);
        }
    }
    return wrong;
}

Ending StressResult::HowItEnded() const {
    return {.interruptedBy = interruptedBy,
            .untestedCpus = CpusWith(StressCpuResult::Outcome::NotTested)};
}

// A stress test keeps no runs, only their mean: its slowness is judged by
// the wider margin. A CPU that ran nothing has no figures to judge.
void StressResult::Judge(const Conditions& conditions, const MachineChecksByCpu& machineChecks) {
    std::vector<CpuFacts> facts;
    std::vector<StressCpuResult*> judged;
    for (StressCpuResult& cpu : cpus) {
        if (cpu.runsVerified > 0 || !cpu.wrongRuns.empty()) {
            CpuFacts cpuFacts = ObservedFacts(cpu.cpu, cpu.observed, conditions, machineChecks);
            cpuFacts.kind = cpu.kind;
            if (cpu.meanUs) {
                cpuFacts.meanUs = static_cast<double>(*cpu.meanUs);
            }
            cpuFacts.wrongRuns = cpu.wrongRuns;
            cpuFacts.faultyIn = cpu.FailingKernel();
            if (cpu.retest) {
                cpuFacts.retest =
                    Retest{.series = cpu.retest->units, .wrongSeries = cpu.retest->wrongUnits};
            }
            facts.push_back(std::move(cpuFacts));
            judged.push_back(&cpu);
        }
    }
    const std::vector<CpuVerdict> verdicts = measure::Judge(facts);
    for (std::size_t i = 0; i < judged.size(); ++i) {
        judged[i]->verdict = verdicts[i];
    }
}

std::optional<std::string> StressMode::Refusal(const Request& request, const Machine& machine) {
    if (auto memory = MemoryRefusal(request, machine)) {
        return memory;
    }
    if (auto refusal = KernelsFor(request, machine).refusal) {
        return refusal;
    }
    // A resumed test tests first the CPUs it had left, for the time it had left.
    if (!request.cycle || request.resume) {
        return std::nullopt;
    }
    const auto cpus = static_cast<std::int64_t>(machine.cpus.size());
    const auto turns = request.stressDuration / *request.cycle;
    if (turns >= cpus) {
        return std::nullopt;
    }
    return fmt::format(
        fmt::runtime(_("--stress {}s with --cycle {}s reaches only {} of the {} CPUs: give "
                       "--stress at least {}s")),
        request.stressDuration.count(), request.cycle->count(), turns, cpus,
        request.cycle->count() * cpus);
}

Measured<StressResult> StressMode::Measure(const Request& request, const Machine& machine,
                                           const Events& events) {
    const KernelChoice kernels = KernelsFor(request, machine);
    if (kernels.refusal) {
        throw CannotMeasure(*kernels.refusal);
    }
    for (const std::string& skipped : kernels.skipped) {
        events.kernelNote(skipped);
    }
    StressPlan plan{.cpus = machine.CpuNumbers(),
                    .duration = request.stressDuration,
                    .stopOnError = request.stopOnError,
                    .bursts = request.bursts,
                    .kernels = kernels.chosen};
    if (request.cycle) {
        plan.cycle = *request.cycle;
    }
    // One CPU at a time, one memory kernel has the whole share.
    plan.sizes = KernelSizesFor(request, machine, plan.cycle ? 1 : plan.cpus.size());
    if (request.resume) {
        plan.duration = std::max(milliseconds{}, plan.duration - request.resume->elapsed);
        plan.resume = &*request.resume;
    }
    machine.catchInterrupts();
    const ConditionsProbe probe(machine.root, plan.cpus);
    StressTest run(plan, machine, events);
    run.Run();
    events.measuringEnded();
    if (const auto shortfall = run.Shortfall()) {
        events.kernelNote(*shortfall);
    }
    run.RetestWhereWrong();
    Measured<StressResult> measured;
    measured.usedCpus = plan.cpus;
    measured.result = run.Result();
    measured.result.planned = request.stressDuration;
    measured.result.cycle = request.cycle;
    measured.result.stopOnError = request.stopOnError;
    measured.result.resumed = request.resume.has_value();
    for (const StressCpuResult& cpu : measured.result.cpus) {
        if (!cpu.pinned) {
            events.pinRefused(cpu.cpu);
        }
    }
    // Its run times are not a score, so they have no spread to tell; what
    // others took of the CPUs explains a CPU slower than its kind. A CPU's
    // share is the larger of what /proc/stat says of its whole test (one
    // CPU at a time: of its worst turn) and what others took of the timed
    // runs its mean is made of, which the ticks may miss: those runs are a
    // small part of a turn where other kernels run beside them.
    const Conditions after = probe.AfterPinned(run.CpuTimes());
    measured.conditions.throttled = after.throttled;
    measured.conditions.throttledCpus = after.throttledCpus;
    Conditions others = plan.cycle ? run.ConditionsOfTurns() : after;
    others.Include({.othersShare = run.OthersShareOfTimedRuns()});
    measured.conditions.othersShare = others.othersShare;
    measured.conditions.stealShare = others.stealShare;
    return measured;
}

}  // namespace measure
