// The series' arithmetic and bracket, with a scripted clock and a workload
// that only records that it ran, so every case takes microseconds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/series.h"
#include "bench/time_units.h"
#include "bench/verify.h"

namespace {

// Returns the readings in order, one per call.
struct ScriptedClock {
    std::vector<std::int64_t> readings;
    std::size_t next = 0;
    // A series that reads the clock more often than scripted makes at() throw, which fails the
    // test instead of reading past the end.
    std::int64_t operator()() { return readings.at(next++); }
};

using bench::NsPerMs;

// Nanosecond readings whose consecutive pairs differ by the given whole
// milliseconds.
std::vector<std::int64_t> ReadingsFor(const std::vector<std::int32_t>& runTimes,
                                      std::int64_t originMs = 1000) {
    // Two runs of 57 from the default origin give 1000, 1057, 1060 and 1117 ms, in nanoseconds.
    std::vector<std::int64_t> readings;
    for (const std::int32_t time : runTimes) {
        readings.push_back(originMs * NsPerMs);
        readings.push_back((originMs + time) * NsPerMs);
        // The gap of 3 ms between runs shows up a run timed from the end of the one before: it
        // would come out 3 ms too long.
        originMs += time + 3;
    }
    return readings;
}

// The workload does nothing, so the result depends on the readings alone. They must hold two for
// each run of the series.
bench::TimedSeries SeriesWith(std::vector<std::int64_t> readings) {
    const bench::ClockAndWorkload machine{.readClockNs = ScriptedClock{std::move(readings)},
                                          .workload = [](bench::TBenchMatrix&) {}};
    return bench::RunTimedSeries(machine);
}

struct MeanCase {
    std::string name;
    std::vector<std::int32_t> runTimes;
    std::int32_t mean;
};

class SeriesMean : public testing::TestWithParam<MeanCase> {};

// Nine runs of 542 and one of 547 sum to 5425, and 542.5 goes down to the even 542; nine of 543
// and one of 548 give 543.5, which goes up to the even 544. Rounding halves upwards would fail the
// first of these, and truncating the second.
TEST_P(SeriesMean, IsTheSumOverTenRoundedHalfToEven) {
    const auto result = SeriesWith(ReadingsFor(GetParam().runTimes));
    EXPECT_EQ(result.mean, GetParam().mean);
    for (std::size_t i = 0; i < GetParam().runTimes.size(); ++i) {
        EXPECT_EQ(result.runTimes[i], GetParam().runTimes[i]) << "run " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeriesMean,
    testing::Values(
        MeanCase{"ten_equal_runs", {57, 57, 57, 57, 57, 57, 57, 57, 57, 57}, 57},
        MeanCase{
            "half_rounds_down_to_even", {542, 542, 542, 542, 542, 542, 542, 542, 542, 547}, 542},
        MeanCase{"half_rounds_up_to_even", {543, 543, 543, 543, 543, 543, 543, 543, 543, 548}, 544},
        MeanCase{"below_half_rounds_down", {542, 542, 542, 542, 542, 542, 542, 542, 542, 546}, 542},
        MeanCase{"above_half_rounds_up", {542, 542, 542, 542, 542, 542, 542, 542, 542, 548}, 543},
        MeanCase{
            "run_that_read_no_time_counts_as_zero", {0, 10, 10, 10, 10, 10, 10, 10, 10, 10}, 9},
        MeanCase{"all_runs_below_a_millisecond", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        MeanCase{"one_half_rounds_to_zero", {0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, 0},
        MeanCase{"one_and_a_half_rounds_to_two", {0, 0, 0, 0, 0, 0, 0, 0, 0, 15}, 2}),
    [](const auto& info) { return info.param.name; });

// Clock, workload and callback all write to one list, which therefore shows their order. The
// callback must come after the second reading, or its own work would be timed as part of the run.
// Runs are numbered from 1.
TEST(RunTimedSeries, BracketsExactlyTheWorkloadOfEachRun) {
    std::vector<std::string> events;
    const bench::ClockAndWorkload machine{
        .readClockNs =
            [&events] {
                events.push_back("clock");
                return std::int64_t{0};
            },
        .workload = [&events](bench::TBenchMatrix&) { events.push_back("work"); }};
    bench::RunTimedSeries(machine, [&events](int run, const bench::TBenchMatrix&) {
        events.push_back("after " + std::to_string(run));
    });

    std::vector<std::string> expected;
    for (int run = 1; run <= bench::RunCount; ++run) {
        expected.insert(expected.end(), {"clock", "work", "clock", "after " + std::to_string(run)});
    }
    EXPECT_EQ(events, expected);
}

// Both units come from the same two readings, each truncated as a clock of
// that unit would read: a run from 0.999999 ms to 1.000001 ms crosses one
// millisecond tick and one microsecond tick.
TEST(RunTimedSeries, MillisecondsAndMicrosecondsComeFromTheSameTwoReadings) {
    std::vector<std::int64_t> readings;
    for (int run = 0; run < bench::RunCount; ++run) {
        // Origins lie 100 ms apart, so a run of about 57 ms ends before the next begins. They are
        // whole milliseconds, so they do not change how a reading is truncated.
        const std::int64_t origin = run * 100 * NsPerMs;
        readings.push_back(origin + 999'999);
        // The first run lasts 2 ns but counts as 1 in both units, as it crosses a tick of each.
        // The others go from tick 0 to 58 in milliseconds and from 999 to 58'123 in microseconds,
        // hence 58 and 57'124.
        readings.push_back(origin + (run == 0 ? 1'000'001 : 58'123'456));
    }
    const auto result = SeriesWith(readings);
    EXPECT_EQ(result.runTimes[0], 1);
    EXPECT_EQ(result.runTimesUs[0], 1);
    EXPECT_EQ(result.runTimes[1], 58);
    EXPECT_EQ(result.runTimesUs[1], 58'123 - 999);
    EXPECT_EQ(result.mean, 52);        // (1 + 9 * 58) / 10 = 52.3
    EXPECT_EQ(result.meanUs, 51'412);  // (1 + 9 * 57124) / 10 = 51411.7
}

// The origin of 3'000'000'000 ms is above 2^31 = 2'147'483'648, so a single reading in
// milliseconds does not fit 32 bits, although the difference of 5 does. The subtraction has to
// come before any narrowing.
TEST(RunTimedSeries, TimesRunsOnAClockPastTheInt32Range) {
    // steady_clock counts from boot; after 25 days its milliseconds exceed
    // 2^31, and run times must still come out right.
    const auto result = SeriesWith(ReadingsFor({5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, 3'000'000'000));
    EXPECT_EQ(result.runTimes[0], 5);
    EXPECT_EQ(result.mean, 5);
    EXPECT_EQ(result.meanUs, 5'000);
}

// If the first sum were carried over, the second mean would be (9'000 + 200) / 10 = 920 instead of
// 20.
TEST(RunTimedSeries, ASecondSeriesKeepsNothingOfTheFirst) {
    EXPECT_EQ(SeriesWith(ReadingsFor({900, 900, 900, 900, 900, 900, 900, 900, 900, 900})).mean,
              900);
    EXPECT_EQ(SeriesWith(ReadingsFor({20, 20, 20, 20, 20, 20, 20, 20, 20, 20})).mean, 20);
}

// The matrix is checked in the callback, after each run, so a wrong run in the middle is not
// hidden by a correct last one. How long a run takes depends on the machine, so the times are only
// required not to be negative, and the mean to follow from them.
TEST(RunTimedSeries, RealRunsOnTheSteadyClockAllComputeCorrectly) {
    int verifiedRuns = 0;
    const auto result =
        bench::RunTimedSeries({}, [&verifiedRuns](int, const bench::TBenchMatrix& matrix) {
            verifiedRuns += bench::IsKnownGoodFinalState(matrix) ? 1 : 0;
        });
    EXPECT_EQ(verifiedRuns, bench::RunCount);
    for (const std::int32_t time : result.runTimes)
        EXPECT_GE(time, 0);
    EXPECT_EQ(result.mean, bench::RoundedMean(result.runTimes));
}

}  // namespace
