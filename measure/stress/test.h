// A stress test run: workers do the runs, every CPU at once or one at a
// time, while the calling thread watches; then the CPUs that computed
// wrongly are retested.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "measure/conditions.h"
#include "measure/events.h"
#include "measure/machine.h"
#include "measure/stress/all_at_once.h"
#include "measure/stress/clock.h"
#include "measure/stress/cpu_state.h"
#include "measure/stress/gate.h"
#include "measure/stress/interrupt.h"
#include "measure/stress/plan.h"
#include "measure/stress/result.h"
#include "measure/stress/retest.h"
#include "measure/stress/turns.h"
#include "measure/stress/units.h"
#include "measure/stress/watcher.h"

namespace measure::stress {

class Test {
public:
    Test(const Plan& plan, const Machine& machine, const Events& events);

    // Ends on time, on an interrupt, or at the first wrong result when the
    // plan says so.
    void Run();
    void RetestWhereWrong();

    StressResult Result() const;
    std::optional<std::string> Shortfall() const { return gate_.Shortfall(); }
    // Throttling over the whole test, and others' share of each CPU: over
    // the whole test, or one CPU at a time over its turns, and of the timed
    // runs that its mean is made of. Its runs are no score, so there is no
    // spread of them to tell.
    Conditions ConditionsOfTheTest() const;

private:
    int WorkerCount() const;

    const Plan& plan_;
    const Machine& machine_;
    CpuStates states_;
    TestClock clock_;
    WrongRunMailbox mailbox_;
    StartingGate gate_;
    Interrupt interrupt_;
    std::atomic<int> currentCpu_{-1};
    AllAtOnce allAtOnce_;
    InTurns inTurns_;
    Watcher watcher_;
    Retester retester_;
    std::map<int, StressRetest> retests_;  // by CPU, made once the workers have ended
    std::int64_t endNs_ = 0;
    Conditions wholeTest_;  // from the start of the test's time to its end
};

}  // namespace measure::stress
