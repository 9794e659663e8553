#include "measure/stress/test.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>
#include <vector>

#include "measure/series.h"
#include "sys/thread.h"
#include "sys/translation.h"

namespace measure::stress {

using std::chrono::milliseconds;

Test::Test(const Plan& plan, const Machine& machine, const Events& events)
    : plan_(plan),
      machine_(machine),
      states_(plan, machine),
      clock_(machine, plan.resume != nullptr ? plan.resume->elapsed : milliseconds{}),
      gate_(WorkerCount()),
      interrupt_(machine),
      allAtOnce_(plan, machine, states_, clock_, mailbox_, gate_),
      inTurns_(plan, machine, states_, clock_, mailbox_, gate_, currentCpu_),
      watcher_(plan, machine, events, states_, clock_, mailbox_, currentCpu_, interrupt_),
      retester_(plan, machine) {}

int Test::WorkerCount() const {
    return plan_.cycle ? 1 : static_cast<int>(plan_.cpus.size());
}

void Test::Run() {
    WorkersLeft left(WorkerCount());
    std::vector<sys::Thread> workers;
    try {
        if (plan_.cycle) {
            workers.emplace_back(SeriesStackBytes, [this, &left] {
                inTurns_.Run();
                left.OneEnded();
            });
        } else {
            for (std::size_t i = 0; i < plan_.cpus.size(); ++i) {
                workers.emplace_back(SeriesStackBytes, [this, &left, i] {
                    allAtOnce_.RunOn(i);
                    left.OneEnded();
                });
            }
        }
    } catch (const std::system_error& error) {
        // A test short of a CPU would pass it untested: end at once.
        clock_.Stop();
        gate_.Open();
        workers.clear();  // joins those that started, after their run
        throw CannotMeasure(
            fmt::format(fmt::runtime(_("cannot start a thread for the stress test: {}")),
                        error.code().message()));
    }
    // The test's time starts once every worker has its kernels ready. What
    // others took of the CPUs is read over that time alone: the workers'
    // making of their kernels before it (a memory kernel fills gigabytes)
    // and the retest after it are this program's own work, which no
    // worker's count of its own time holds.
    gate_.WaitForEveryWorker();
    const ConditionsProbe probe(machine_.root, plan_.cpus);
    clock_.Start(plan_.duration);
    gate_.Open();
    watcher_.WatchUntil(left);
    workers.clear();  // joins
    endNs_ = clock_.NowNs();
    wholeTest_ = probe.AfterPinned(states_.CpuTimes());
    watcher_.DeliverWrongRuns();
}

void Test::RetestWhereWrong() {
    retests_ = retester_.WhereWrong(states_, interrupt_);
}

StressResult Test::Result() const {
    StressResult result{.duration = clock_.Into(endNs_),
                        .bursts = plan_.bursts,
                        .timeline = watcher_.Timeline().Samples()};
    if (interrupt_.Signal() != 0) {
        result.interruptedBy = interrupt_.Signal();
    }
    for (std::size_t i = 0; i < states_.Size(); ++i) {
        StressCpuResult cpu = states_[i].Result();
        if (const auto found = retests_.find(cpu.cpu); found != retests_.end()) {
            cpu.retest = found->second;
        }
        result.cpus.push_back(std::move(cpu));
    }
    return result;
}

// A CPU's share is the larger of what /proc/stat says of its whole test (one
// CPU at a time: of its worst turn) and what others took of the timed runs
// its mean is made of, which the ticks may miss: those runs are a small part
// of a turn where other kernels run beside them.
Conditions Test::ConditionsOfTheTest() const {
    Conditions others = plan_.cycle ? inTurns_.OfTheTurns() : wholeTest_;
    others.Include({.othersShare = states_.OthersShareOfTimedRuns()});
    return {.othersShare = others.othersShare,
            .stealShare = others.stealShare,
            .throttled = wholeTest_.throttled,
            .throttledCpus = wholeTest_.throttledCpus};
}

}  // namespace measure::stress
