// A CPU's run times so far as a stress test's view shows them: the fastest,
// the median and the slowest. The CPU's worker counts each run; the watcher
// reads them while it runs, about once a second. An hour of runs on 192 CPUs
// is never kept run by run: each CPU counts its runs in buckets 0.2 % wide.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace measure {

struct RunTimeSpread {
    std::int64_t minUs = 0;
    std::int64_t medianUs = 0;  // within 0.1 % of it, and between the other two
    std::int64_t maxUs = 0;
};

class RunTimeCounts {
public:
    // Only ever from one thread.
    void Add(std::int64_t us);
    // From any thread; nothing before the first run.
    std::optional<RunTimeSpread> Spread() const;

    // From 100 µs to 1000 s; a run outside counts in the bucket at that end.
    static constexpr std::size_t Buckets = 8100;

private:
    // Neither until the first run.
    std::atomic<std::int64_t> minUs_{std::numeric_limits<std::int64_t>::max()};
    std::atomic<std::int64_t> maxUs_{-1};
    std::array<std::atomic<std::uint32_t>, Buckets> counts_{};
};

}  // namespace measure
