/*
 * Splits the test into alternating load and rest phases, counted from the clock's common start so
 * that the CPUs change phase together.
 */
#include "measure/stress/bursts.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "bench/time_units.h"

namespace measure::stress {
namespace {

constexpr std::chrono::milliseconds BurstPhase{1000};
constexpr std::chrono::milliseconds LongestNap{100};

}  // namespace

bool LoadPhases::Reached(std::int64_t untilNs) const {
    while (bursts_ && clock_.TimeLeftUntil(untilNs)) {
        const std::int64_t into = clock_.NowNs() - clock_.StartNs();
        const std::int64_t phaseNs = BurstPhase.count() * bench::NsPerMs;
        // At 2300 ms the phase is 2, a load; at 1300 ms it is 1, a rest with 700 ms left, slept in
        // naps of at most 100 ms so that a stop is soon noticed.
        if ((into / phaseNs) % 2 == 0) {
            return true;
        }
        const std::int64_t restLeft = phaseNs - into % phaseNs;
        std::this_thread::sleep_for(
            std::min(std::chrono::nanoseconds(restLeft), std::chrono::nanoseconds(LongestNap)));
    }
    return clock_.TimeLeftUntil(untilNs);
}

}  // namespace measure::stress
