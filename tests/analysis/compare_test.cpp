// Two saved results compared: whether their difference is real, beyond the
// noise of their runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/compare.h"
#include "record/saved_result.h"

namespace {

// Ten runs alternating `jitterUs` either side of `meanUs`.
measure::Series Runs(std::int64_t meanUs, std::int64_t jitterUs) {
    measure::Series series{.meanMs = static_cast<std::int32_t>(meanUs / 1000), .meanUs = meanUs};
    for (int run = 0; run < 10; ++run) {
        series.runsUs.push_back(meanUs + (run % 2 == 0 ? jitterUs : -jitterUs));
        series.runsMs.push_back(static_cast<std::int32_t>(series.runsUs.back() / 1000));
    }
    return series;
}

record::SavedResult AllCores(std::int64_t id, std::int64_t singleUs, std::int64_t allUs,
                             std::int64_t jitterUs) {
    measure::AllCoresResult result{.singleCpu = 0, .single = Runs(singleUs, jitterUs)};
    for (int cpu = 0; cpu < 2; ++cpu) {
        result.cpus.push_back({{.cpu = cpu, .kind = "uniform"}, Runs(allUs, jitterUs)});
    }
    result.allCoreMeanUs = allUs;
    result.allCoreMeanMs = static_cast<std::int32_t>(allUs / 1000);
    result.multiCoreRatio = std::round(200.0 * singleUs / allUs) / 100.0;
    record::SavedResult saved{.id = id};
    saved.measurement.result = result;
    return saved;
}

struct CompareCase {
    const char* name;
    std::int64_t jitterUs;
    bool significant;
};

class AllCoresCompared : public testing::TestWithParam<CompareCase> {};

// The second machine is 4 % slower all-core and 2 % slower alone: real
// with runs that agree to 0.1 ms, noise with runs that spread by 5 ms.
TEST_P(AllCoresCompared, SaysWhetherEachDifferenceIsReal) {
    const auto first = AllCores(1, 50'000, 50'000, GetParam().jitterUs);
    const auto second = AllCores(2, 51'000, 52'000, GetParam().jitterUs);
    const analysis::Comparison comparison = analysis::Compare(first, second);
    ASSERT_TRUE(comparison.tested && comparison.singleCore && comparison.multiCoreRatio);
    EXPECT_NEAR(comparison.tested->percent, 4.0, 1e-9);
    EXPECT_EQ(comparison.tested->significant, GetParam().significant);
    EXPECT_NEAR(comparison.singleCore->percent, 2.0, 1e-9);
    EXPECT_EQ(comparison.singleCore->significant, GetParam().significant);
    // Worked out from the means, not the stored ratios' hundredths.
    EXPECT_NEAR(comparison.multiCoreRatio->first, 2.0, 1e-9);
    EXPECT_NEAR(comparison.multiCoreRatio->second, 2.0 * 51'000 / 52'000, 1e-9);
    EXPECT_EQ(comparison.multiCoreRatio->change.significant, GetParam().significant);
    ASSERT_EQ(comparison.cpus.size(), 2u);
    ASSERT_TRUE(comparison.cpus[0].tested);
    EXPECT_EQ(comparison.cpus[0].tested->significant, GetParam().significant);
}

INSTANTIATE_TEST_SUITE_P(Runs, AllCoresCompared,
                         testing::Values(CompareCase{"steady", 100, true},
                                         CompareCase{"noisy", 5'000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
