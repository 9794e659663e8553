// When a stress test runs and whether it is to end early: its workers and
// its watcher read it alike.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "measure/machine.h"

namespace measure::stress {

class TestClock {
public:
    // `earlier`: what a resumed test had run before.
    TestClock(const Machine& machine, std::chrono::milliseconds earlier);

    // Once every worker is ready, before any of them starts.
    void Start(std::chrono::milliseconds duration);

    std::int64_t NowNs() const { return machine_.readClockNs(); }
    std::int64_t StartNs() const { return startNs_; }
    std::int64_t DeadlineNs() const { return deadlineNs_; }
    // How far into the test `ns` is, a resumed test's earlier time included.
    std::chrono::milliseconds Into(std::int64_t ns) const;
    std::chrono::milliseconds LeftAt(std::int64_t ns) const;

    // On an interrupt, the first wrong result when asked, a worker short of a thread.
    void Stop() { stopped_ = true; }
    bool TimeLeftUntil(std::int64_t untilNs) const;

private:
    const Machine& machine_;
    const std::chrono::milliseconds earlier_;
    std::int64_t startNs_ = 0;     // set before the workers start
    std::int64_t deadlineNs_ = 0;  // set before the workers start
    std::atomic<bool> stopped_{false};
};

}  // namespace measure::stress
