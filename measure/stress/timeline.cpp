#include "measure/stress/timeline.h"

#include <utility>

namespace measure {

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

}  // namespace measure
