#include "measure/run_time_counts.h"

#include <algorithm>
#include <cmath>

namespace measure {
namespace {

constexpr double LowestUs = 100.0;
constexpr double Ratio = 1.002;  // of a bucket's upper bound to its lower

std::size_t BucketOf(std::int64_t us) {
    const double index =
        std::log(std::max(static_cast<double>(us), LowestUs) / LowestUs) / std::log(Ratio);
    return std::min(static_cast<std::size_t>(index), RunTimeCounts::Buckets - 1);
}

// The bucket's geometric middle: at most 0.1 % from any time in it.
std::int64_t MiddleOf(std::size_t bucket) {
    return std::llround(LowestUs * std::pow(Ratio, static_cast<double>(bucket) + 0.5));
}

}  // namespace

void RunTimeCounts::Add(std::int64_t us) {
    if (us < minUs_.load(std::memory_order_relaxed)) {
        minUs_.store(us, std::memory_order_relaxed);
    }
    if (us > maxUs_.load(std::memory_order_relaxed)) {
        maxUs_.store(us, std::memory_order_relaxed);
    }
    counts_[BucketOf(us)].fetch_add(1, std::memory_order_relaxed);
}

// The counts may move while they are read: the median is that of the runs
// counted by the time each bucket was read.
std::optional<RunTimeSpread> RunTimeCounts::Spread() const {
    std::array<std::uint32_t, Buckets> seen{};
    std::uint64_t runs = 0;
    for (std::size_t bucket = 0; bucket < Buckets; ++bucket) {
        seen[bucket] = counts_[bucket].load(std::memory_order_relaxed);
        runs += seen[bucket];
    }
    const std::int64_t maxUs = maxUs_.load(std::memory_order_relaxed);
    if (runs == 0 || maxUs < 0) {
        return std::nullopt;
    }
    const std::int64_t minUs = minUs_.load(std::memory_order_relaxed);
    std::uint64_t below = 0;
    std::size_t bucket = 0;
    for (; bucket + 1 < Buckets && 2 * (below + seen[bucket]) < runs + 1; ++bucket) {
        below += seen[bucket];
    }
    return RunTimeSpread{
        .minUs = minUs, .medianUs = std::clamp(MiddleOf(bucket), minUs, maxUs), .maxUs = maxUs};
}

}  // namespace measure
