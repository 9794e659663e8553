// A stress test's timeline as it runs: at most MaxTimelineSamples samples,
// evenly spaced from the start.
#pragma once

#include <vector>

#include "measure/events.h"
#include "measure/stress/result.h"

namespace measure {

// Keeps one progress report in every so many as a timeline sample.
class TimelineRecorder {
public:
    void Offer(const StressProgress& progress);
    const std::vector<TimelineSample>& Samples() const { return samples_; }

private:
    std::vector<TimelineSample> samples_;
    int keepEvery_ = 1;
    int offeredSinceKept_ = 0;
};

}  // namespace measure
