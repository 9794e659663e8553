/*
 * Feeds lists of run times one by one into a fresh counter and holds the spread it reports against
 * figures taken from the list itself. The fastest and slowest must match exactly, while the median
 * may be off by a thousandth but must stay between them. Before the first time is added there must
 * be no spread at all.
 */
#include "measure/run_time_counts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

struct SpreadCase {
    const char* name;
    std::vector<std::int64_t> runsUs;
    std::int64_t medianUs;
};

// The median within 0.1 %, never outside the fastest and the slowest run,
// even past the last bucket.
TEST(RunTimeCounts, TellTheFastestTheMedianAndTheSlowestRun) {
    // With an even number of runs the lower of the middle two is the median: 2,000,000,000 of the
    // last case, not the 2,500,000,000 halfway.
    const std::vector<SpreadCase> cases{
        {"one run", {51'600}, 51'600},
        {"steady, then slower", {51'600, 161'200, 1'059'000, 52'000, 51'700}, 52'000},
        {"every run alike", {55'125, 55'125, 55'125}, 55'125},
        {"past the last bucket", {2'000'000'000, 3'000'000'000}, 2'000'000'000},
    };
    for (const SpreadCase& example : cases) {
        SCOPED_TRACE(example.name);
        const auto counts = std::make_unique<measure::RunTimeCounts>();
        EXPECT_FALSE(counts->Spread());
        for (const std::int64_t us : example.runsUs) {
            counts->Add(us);
        }
        const auto spread = counts->Spread();
        ASSERT_TRUE(spread);
        EXPECT_EQ(spread->minUs, *std::ranges::min_element(example.runsUs));
        EXPECT_EQ(spread->maxUs, *std::ranges::max_element(example.runsUs));
        EXPECT_NEAR(static_cast<double>(spread->medianUs), static_cast<double>(example.medianUs),
                    example.medianUs * 0.001);
        EXPECT_GE(spread->medianUs, spread->minUs);
        EXPECT_LE(spread->medianUs, spread->maxUs);
    }
}

}  // namespace
