// In bursts, every CPU loads and rests together, a phase each about every
// second: the transitions are where a marginal supply fails.
#pragma once

#include <cstdint>

#include "measure/stress/clock.h"

namespace measure::stress {

class LoadPhases {
public:
    LoadPhases(bool bursts, const TestClock& clock) : bursts_(bursts), clock_(clock) {}

    // Waits out a rest, which is no work of the test's; false once the
    // time until `untilNs` is up or the test is to end. Without bursts,
    // every moment is a load phase.
    bool Reached(std::int64_t untilNs) const;

private:
    bool bursts_;
    const TestClock& clock_;
};

}  // namespace measure::stress
