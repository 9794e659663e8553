/*
 * Runs a workload over and over on the chosen CPUs and checks each result. Run starts one worker
 * per CPU, or a single one that visits them in turn, then watches from the calling thread. Workers
 * record runs in a CpuState and queue wrong ones under a mutex; the watcher wakes every 100 ms to
 * deliver these, look for an interrupt and report progress. A worker ends at the deadline, when
 * stop_ is set, or when it has no usable CPU left. The summary is read once all are joined.
 */
#include "cli/stress.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "bench/verify.h"
#include "sys/activity.h"

namespace cli {
namespace {

using std::chrono::milliseconds;

constexpr std::int64_t NsPerMs = 1'000'000;
constexpr std::int64_t NsPerUs = 1'000;
constexpr milliseconds WatchInterval{100};
constexpr milliseconds ProgressInterval{1000};

// What one CPU's worker has done. Only that worker writes it, and the
// watcher reads the counters while it runs; 128 bytes apart, so that no two
// workers share a cache line, nor a pair that the prefetcher fetches
// together.
struct alignas(128) CpuState {
    int cpu = 0;
    std::atomic<std::int64_t> runsVerified{0};
    std::atomic<bool> failed{false};
    // Plain fields from here on: Summary reads them after the join, so they need no atomics.
    bool pinned = true;
    std::int64_t runs = 0;
    // Starts at the largest value so that the first verified run replaces it.
    std::int64_t fastestUs = std::numeric_limits<std::int64_t>::max();
    std::int64_t slowestUs = 0;
    std::int64_t verifiedUs = 0;
    std::int64_t cpuTimeNs = 0;
    std::vector<std::int64_t> wrongRuns;
};

// Adds the calling thread's CPU time during `work` to the CPU's account.
template <typename Work>
void Accounted(CpuState& state, Work work) {
    const std::int64_t before = sys::ThreadCpuTimeNs();
    work();
    state.cpuTimeNs += sys::ThreadCpuTimeNs() - before;
}

class StressRun {
public:
    StressRun(const StressPlan& plan, const StressHooks& hooks)
        : plan_(plan),
          hooks_(hooks),
          states_(std::make_unique<CpuState[]>(plan.cpus.size())),
          start_(hooks.readClockNs()),
          deadline_(start_ + plan.duration.count() * NsPerMs) {
        for (std::size_t i = 0; i < plan.cpus.size(); ++i) {
            states_[i].cpu = plan.cpus[i];
        }
    }

    StressSummary Run() {
        // Set before any worker starts, so a quick one cannot bring the count to zero while others
        // are still being created. With no CPUs and no cycle it is 0, and Watch returns at once.
        working_ = plan_.cycle ? 1 : static_cast<int>(plan_.cpus.size());
        std::vector<std::jthread> workers;
        if (plan_.cycle) {
            workers.emplace_back([this] { Finish([this] { RunInTurn(); }); });
        } else {
            for (std::size_t i = 0; i < plan_.cpus.size(); ++i) {
                workers.emplace_back([this, i] { Finish([this, i] { RunAlone(states_[i]); }); });
            }
        }
        Watch();
        workers.clear();  // joins
        // Catches wrong runs queued after Watch's last pass; after the join no more can arrive.
        DeliverWrongRuns();
        return Summary();
    }

private:
    template <typename Work>
    void Finish(Work work) {
        work();
        // Counting down under the mutex that Watch waits with keeps the last notification from
        // falling between its check and its sleep.
        const std::lock_guard lock(mutex_);
        if (--working_ == 0) {
            workersDone_.notify_all();
        }
    }

    // Asked between runs, never during one, so a test can overrun its deadline by the run in
    // progress.
    bool TimeLeftUntil(std::int64_t until) const {
        return !stop_.load(std::memory_order_relaxed) && hooks_.readClockNs() < until;
    }

    // One timed and checked run; false when it computed wrongly.
    bool RunOnce(CpuState& state, bench::TBenchMatrix& matrix) {
        const std::int64_t start = hooks_.readClockNs();
        hooks_.workload(matrix, state.cpu);
        const std::int64_t end = hooks_.readClockNs();
        ++state.runs;
        if (bench::IsKnownGoodFinalState(matrix)) {
            // Each reading is cut to whole microseconds before subtracting: from 1,999 to 3,000 ns
            // gives 3 - 1 = 2.
            const std::int64_t us = end / NsPerUs - start / NsPerUs;
            state.fastestUs = std::min(state.fastestUs, us);
            state.slowestUs = std::max(state.slowestUs, us);
            state.verifiedUs += us;
            state.runsVerified.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        state.wrongRuns.push_back(state.runs);
        state.failed = true;
        {
            const std::lock_guard lock(mutex_);
            wrongRunsSeen_.push_back(
                {state.cpu, state.runs, milliseconds((end - start_) / NsPerMs)});
        }
        if (plan_.stopOnError) {
            stop_ = true;
        }
        return false;
    }

    bool Pin(CpuState& state) {
        state.pinned = hooks_.pin(state.cpu);
        // A CPU that cannot be pinned counts as failed, so RunInTurn passes over it in later
        // rounds.
        state.failed = state.failed || !state.pinned;
        return state.pinned;
    }

    void RunAlone(CpuState& state) {
        if (!Pin(state)) {
            return;
        }
        const auto matrix = std::make_unique<bench::TBenchMatrix>();
        Accounted(state, [&] {
            while (TimeLeftUntil(deadline_) && RunOnce(state, *matrix)) {
            }
        });
    }

    // One CPU at a time, each for a cycle, round again until the time is up;
    // a CPU that failed is skipped from then on.
    void RunInTurn() {
        const auto matrix = std::make_unique<bench::TBenchMatrix>();
        const std::int64_t cycleNs = plan_.cycle->count() * NsPerMs;
        // The turn also advances over skipped CPUs: with 3 CPUs, turn 4 is states_[1]. AnyCpuLeft
        // ends the loop once all have failed, rather than spinning until the deadline, and keeps
        // an empty list from reaching the modulo.
        for (std::size_t turn = 0; TimeLeftUntil(deadline_) && AnyCpuLeft(); ++turn) {
            CpuState& state = states_[turn % plan_.cpus.size()];
            if (state.failed || !Pin(state)) {
                continue;
            }
            currentCpu_ = state.cpu;
            // The last turn is cut at the deadline: a 2,500 ms test with a 1,000 ms cycle leaves
            // about 500 ms for the third.
            const std::int64_t turnEnd = std::min(deadline_, hooks_.readClockNs() + cycleNs);
            Accounted(state, [&] {
                while (TimeLeftUntil(turnEnd) && RunOnce(state, *matrix)) {
                }
            });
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
        std::unique_lock lock(mutex_);
        // The timeout serves as the polling interval: false means workers are still busy. The lock
        // is held again on return and must be released for the pass, since DeliverWrongRuns takes
        // the same mutex and the hooks may be slow.
        while (!workersDone_.wait_for(lock, WatchInterval, [this] { return working_ == 0; })) {
            lock.unlock();
            DeliverWrongRuns();
            if (const int signal = hooks_.pendingInterrupt(); signal != 0 && interruptedBy_ == 0) {
                interruptedBy_ = signal;
                stop_ = true;
            }
            if (const std::int64_t now = hooks_.readClockNs();
                now - lastProgress >= ProgressInterval.count() * NsPerMs) {
                // Set to now instead of moved on by one interval, so a delayed pass is not
                // followed by a burst of reports.
                lastProgress = now;
                hooks_.onProgress(Progress(now));
            }
            lock.lock();
        }
    }

    void DeliverWrongRuns() {
        std::vector<WrongRun> seen;
        {
            const std::lock_guard lock(mutex_);
            // Swapping empties the queue in one short step, so workers are not held up while the
            // hooks run.
            seen.swap(wrongRunsSeen_);
        }
        for (const WrongRun& wrongRun : seen) {
            ++wrongRunsDelivered_;
            hooks_.onWrongRun(wrongRun);
        }
    }

    StressProgress Progress(std::int64_t now) const {
        StressProgress progress;
        progress.elapsed = milliseconds((now - start_) / NsPerMs);
        progress.remaining = milliseconds(std::max<std::int64_t>(0, deadline_ - now) / NsPerMs);
        for (std::size_t i = 0; i < plan_.cpus.size(); ++i) {
            progress.runsVerified += states_[i].runsVerified.load(std::memory_order_relaxed);
        }
        progress.wrongRuns = wrongRunsDelivered_;
        if (plan_.cycle && currentCpu_ >= 0) {
            progress.currentCpu = currentCpu_.load();
        }
        return progress;
    }

    StressSummary Summary() const {
        StressSummary summary;
        summary.duration = milliseconds((hooks_.readClockNs() - start_) / NsPerMs);
        summary.interruptedBy = interruptedBy_;
        for (std::size_t i = 0; i < plan_.cpus.size(); ++i) {
            const CpuState& state = states_[i];
            StressCpu cpu{.cpu = state.cpu,
                          .pinned = state.pinned,
                          .runsVerified = state.runsVerified.load(),
                          .wrongRuns = state.wrongRuns,
                          .cpuTimeNs = state.cpuTimeNs};
            // Without a verified run the three figures stay empty, which also avoids a division by
            // zero. The mean is rounded down: 10 us over 3 runs gives 3.
            if (cpu.runsVerified > 0) {
                cpu.fastestUs = state.fastestUs;
                cpu.slowestUs = state.slowestUs;
                cpu.meanUs = state.verifiedUs / cpu.runsVerified;
            }
            summary.cpus.push_back(std::move(cpu));
        }
        return summary;
    }

    const StressPlan& plan_;
    const StressHooks& hooks_;
    const std::unique_ptr<CpuState[]> states_;
    // Must stay declared before deadline_, which is computed from it: members are initialised in
    // declaration order.
    const std::int64_t start_;
    const std::int64_t deadline_;
    std::atomic<bool> stop_{false};
    // -1 until a CPU has been pinned for its first turn; Progress names no CPU before that.
    std::atomic<int> currentCpu_{-1};
    // This and wrongRunsDelivered_ are used by the calling thread alone, so neither needs the
    // mutex.
    int interruptedBy_ = 0;
    std::int64_t wrongRunsDelivered_ = 0;
    std::mutex mutex_;
    std::condition_variable workersDone_;
    int working_ = 0;                      // guarded by mutex_
    std::vector<WrongRun> wrongRunsSeen_;  // guarded by mutex_
};

}  // namespace

StressSummary RunStress(const StressPlan& plan, const StressHooks& hooks) {
    return StressRun(plan, hooks).Run();
}

}  // namespace cli
