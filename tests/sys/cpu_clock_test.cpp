#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sys/cpu_clock.h"

namespace {

std::int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Wide enough for any x86-64 core, throttled or boosted, and for a
// virtual machine's stolen time; it only catches a chain that is not
// one cycle per add or a wrong unit.
TEST(DependentAddsGhz, OnThisMachineIsAPlausibleClock) {
    const double ghz = sys::DependentAddsGhz(SteadyNs);
    EXPECT_GT(ghz, 0.2);
    EXPECT_LT(ghz, 10.0);
}

struct ChainCase {
    const char* name;
    std::uint64_t asked;
    std::uint64_t run;  // whole iterations of the loop
};

class ChainLength : public testing::TestWithParam<ChainCase> {};

// A clock that moves only between its two reads: what comes out is the
// number of adds the chain claims over that interval, and the warm-up is
// outside it.
TEST_P(ChainLength, IsWhatTheResultClaimsBetweenTheOnlyTwoClockReads) {
    constexpr std::int64_t Interval = 4'000'000;
    int reads = 0;
    const auto fakeClockNs = [&reads]() -> std::int64_t { return reads++ == 0 ? 0 : Interval; };
    const double ghz = sys::DependentAddsGhz(fakeClockNs, GetParam().asked);
    EXPECT_EQ(reads, 2);
    EXPECT_DOUBLE_EQ(ghz, static_cast<double>(GetParam().run) / Interval);
}

INSTANTIATE_TEST_SUITE_P(Adds, ChainLength,
                         testing::Values(ChainCase{"whole_iterations", 1'000'000, 1'000'000},
                                         ChainCase{"rounded_down", 1'049, 1'000},
                                         ChainCase{"rounded_up", 1'050, 1'100},
                                         ChainCase{"none_runs_one_iteration", 0, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

// A clock on which the second of three chains was cut into by another
// task: the probe reads the clock of the chains that ran whole.
TEST(BestDependentAddsGhz, IsTheChainThatRanWhole) {
    const std::vector<std::int64_t> intervals{2'000'000, 8'000'000, 1'000'000};
    std::vector<std::int64_t> readings;
    std::int64_t now = 0;
    for (const std::int64_t interval : intervals) {
        readings.push_back(now);
        now += interval;
        readings.push_back(now);
    }
    std::size_t read = 0;
    const auto fakeClockNs = [&] { return readings.at(read++); };
    EXPECT_DOUBLE_EQ(sys::BestDependentAddsGhz(fakeClockNs, 3'000'000, 3), 1.0);
    EXPECT_EQ(read, readings.size());
}

struct IntervalCase {
    const char* name;
    std::uint64_t countBefore;
    std::uint64_t countAfter;
    std::int64_t nsBefore;
    std::int64_t nsAfter;
    std::optional<double> ghz;
};

class GhzBetween : public testing::TestWithParam<IntervalCase> {};

TEST_P(GhzBetween, IsCountsPerNanosecondOfAnIntervalThatMovedForwards) {
    const auto& c = GetParam();
    EXPECT_EQ(sys::GhzBetween(c.countBefore, c.countAfter, c.nsBefore, c.nsAfter), c.ghz);
}

INSTANTIATE_TEST_SUITE_P(
    Intervals, GhzBetween,
    testing::Values(IntervalCase{"normal", 1'000, 3'001'000, 5'000, 1'005'000, 3.0},
                    IntervalCase{"counter_near_its_top", UINT64_MAX - 2'500, UINT64_MAX, 0, 1'000,
                                 2.5},
                    IntervalCase{"counter_unchanged", 7, 7, 0, 1'000, 0.0},
                    IntervalCase{"zero_interval", 1'000, 2'000, 5'000, 5'000, std::nullopt},
                    IntervalCase{"clock_backwards", 1'000, 2'000, 5'000, 4'000, std::nullopt},
                    IntervalCase{"counter_backwards", 2'000, 1'000, 0, 1'000, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceMsrReader, GivesNothingForACpuThatDoesNotExist) {
    EXPECT_EQ(sys::DeviceMsrReader()(100'000, sys::AperfMsr), std::nullopt);
}

TEST(CycleCounter, CountsUpAcrossWork) {
    const auto counter = sys::CycleCounter::OpenForThisThread();
    if (!counter) {
        GTEST_SKIP() << "no hardware cycle counter here (a virtual machine without a PMU, "
                        "or perf_event_paranoid)";
    }
    const auto before = counter->Read();
    sys::DependentAddsGhz(SteadyNs, 1'000'000);
    const auto after = counter->Read();
    ASSERT_TRUE(before && after);
    EXPECT_GT(*after, *before);
}

}  // namespace
