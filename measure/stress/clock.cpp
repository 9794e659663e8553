/*
 * Converts raw clock readings into test time and tells workers when to end, by deadline or by stop
 * flag.
 */
#include "measure/stress/clock.h"

#include <algorithm>

#include "bench/time_units.h"

namespace measure::stress {

using bench::NsPerMs;
using std::chrono::milliseconds;

TestClock::TestClock(const Machine& machine, milliseconds earlier)
    : machine_(machine), earlier_(earlier) {}

void TestClock::Start(milliseconds duration) {
    startNs_ = NowNs();
    deadlineNs_ = startNs_ + duration.count() * NsPerMs;
}

milliseconds TestClock::Into(std::int64_t ns) const {
    // Whole milliseconds, rounded down: 1,999,999 ns after the start counts as 1 ms, plus the
    // earlier time.
    return earlier_ + milliseconds((ns - startNs_) / NsPerMs);
}

milliseconds TestClock::LeftAt(std::int64_t ns) const {
    // Past the deadline this is zero, never negative.
    return milliseconds(std::max<std::int64_t>(0, deadlineNs_ - ns) / NsPerMs);
}

bool TestClock::TimeLeftUntil(std::int64_t untilNs) const {
    return !stopped_.load(std::memory_order_relaxed) && NowNs() < untilNs;
}

}  // namespace measure::stress
