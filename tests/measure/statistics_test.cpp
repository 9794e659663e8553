// How sure a figure is: spread, the interval of a mean, the runs that stand
// out, and whether two sets of runs differ beyond their noise. Expected
// figures were worked out apart from the program, to 30 digits.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "measure/statistics.h"

namespace {

using measure::Interval;

// Absolute tolerance for figures that are already in microseconds, so it allows a millionth of
// one; expected values need at least seven decimals or so to pass.
constexpr double kMicrosecond = 1e-6;

// Two absent intervals match. The ASSERT stops before an empty optional is dereferenced, but it
// returns from this helper only, so the calling test carries on with its remaining checks. A
// tolerance of 0.0 demands equal ends.
void ExpectInterval(const std::optional<Interval>& actual, const std::optional<Interval>& expected,
                    double tolerance) {
    ASSERT_EQ(actual.has_value(), expected.has_value());
    if (expected) {
        EXPECT_NEAR(actual->low, expected->low, tolerance);
        EXPECT_NEAR(actual->high, expected->high, tolerance);
    }
}

// One set of runs with every figure expected of it, all in microseconds.
struct StatisticsCase {
    const char* name;
    std::vector<double> runsUs;
    double meanUs;
    double medianUs;
    double standardDeviationUs;
    // Absent below two runs, where no spread can be estimated; the standard deviation is then 0
    // rather than absent.
    std::optional<Interval> meanInterval95;
    // Run numbers counted from 1, not indexes: the slow seventh run is listed as 7.
    std::vector<int> outlyingRuns;
};

class Statistics : public testing::TestWithParam<StatisticsCase> {};

TEST_P(Statistics, OfRuns) {
    const StatisticsCase& expected = GetParam();
    const measure::RunStatistics actual = measure::StatisticsOf(expected.runsUs);
    EXPECT_NEAR(actual.meanUs, expected.meanUs, kMicrosecond);
    EXPECT_NEAR(actual.medianUs, expected.medianUs, kMicrosecond);
    EXPECT_NEAR(actual.standardDeviationUs, expected.standardDeviationUs, kMicrosecond);
    ExpectInterval(actual.meanInterval95, expected.meanInterval95, kMicrosecond);
    EXPECT_EQ(actual.outlyingRuns, expected.outlyingRuns);
}

// In the ten-run case the sum is 567'490, so the mean is 56'749, while the median lies midway
// between 56'000 and 56'010. The median deviation from it is 25, about 37 once scaled by 1.4826;
// run 7 is 7'495 away, and the next furthest only 65, so 7 alone stands out. An interval is not
// cut off at zero: the mostly equal runs give a negative lower end.
INSTANTIATE_TEST_SUITE_P(Runs, Statistics,
                         testing::Values(
                             // A value that a plain sum of ten would not give back exactly.
                             StatisticsCase{"identical_runs",
                                            std::vector<double>(10, 56'123.4),
                                            56'123.4,
                                            56'123.4,
                                            0.0,
                                            Interval{56'123.4, 56'123.4},
                                            {}},
                             StatisticsCase{"ten_runs_with_the_seventh_far_out",
                                            {56'010, 55'980, 56'050, 55'940, 56'020, 55'990, 63'500,
                                             56'000, 55'970, 56'030},
                                            56'749.0,
                                            56'005.0,
                                            2'372.26778515,
                                            Interval{55'051.9818571, 58'446.0181429},
                                            {7}},
                             // t(4) = 2.776445: 11 ± 2.776445 × sqrt(2.5) / sqrt(5).
                             StatisticsCase{"small_sample",
                                            {10, 12, 9, 11, 13},
                                            11.0,
                                            11.0,
                                            1.58113883008,
                                            Interval{9.03675683852, 12.9632431615},
                                            {}},
                             // Most runs equal: a MAD of 0 would make every other run stand out.
                             StatisticsCase{"more_than_half_equal",
                                            {5, 5, 5, 5, 9, 100, 5},
                                            19.142857142857,
                                            5.0,
                                            35.6857981622,
                                            Interval{-13.8610015628, 52.1467158485},
                                            {}},
                             StatisticsCase{
                                 "one_run", {50'000}, 50'000.0, 50'000.0, 0.0, std::nullopt, {}},
                             StatisticsCase{"no_runs", {}, 0.0, 0.0, 0.0, std::nullopt, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Its suite is plain "Statistics", while the table's cases run under "Runs/Statistics", so the two
// do not clash over their fixture classes.
TEST(Statistics, OfWholeMicrosecondRunsMatchTheirDoubles) {
    // The same ten runs as in the table, as integers, so that the other overload is taken.
    const std::vector<std::int64_t> runsUs{56'010, 55'980, 56'050, 55'940, 56'020,
                                           55'990, 63'500, 56'000, 55'970, 56'030};
    const measure::RunStatistics whole = measure::StatisticsOf(runsUs);
    const measure::RunStatistics real =
        measure::StatisticsOf(std::vector<double>(runsUs.begin(), runsUs.end()));
    // Compared exactly: whole numbers of this size convert to double without loss, so both
    // overloads must arrive at the same figures, not merely close ones.
    EXPECT_EQ(whole.meanUs, real.meanUs);
    EXPECT_EQ(whole.standardDeviationUs, real.standardDeviationUs);
    ExpectInterval(whole.meanInterval95, real.meanInterval95, 0.0);
    // Held against a literal, so that two overloads wrong in the same way would still fail.
    EXPECT_EQ(whole.outlyingRuns, std::vector<int>{7});
}

// For normally distributed values, 1.4826 times the median deviation estimates the standard
// deviation.
TEST(ScaledMad, IsTheMedianDeviationFromTheMedianScaledToASigma) {
    // Median 11; deviations 1, 1, 2, 0, 2: their median 1.
    EXPECT_DOUBLE_EQ(measure::ScaledMad({10, 12, 9, 11, 13}), 1.4826);
    // An empty sample yields 0, so callers need no check of their own.
    EXPECT_EQ(measure::ScaledMad({}), 0.0);
    EXPECT_EQ(measure::Median({}), 0.0);
}

struct StudentCase {
    const char* name;
    // A double, since Welch's formula gives fractional degrees.
    double degrees;
    // The two-sided 95 % value, which leaves 2.5 % in each tail.
    double t;
};

class StudentT95 : public testing::TestWithParam<StudentCase> {};

TEST_P(StudentT95, IsRightToThreeDecimals) {
    // The qualifier is needed: unqualified, the name would mean the fixture class.
    EXPECT_NEAR(measure::StudentT95(GetParam().degrees), GetParam().t, 5e-4);
}

// Halfway between the values for one and two degrees is about 8.504, yet 1.5 degrees needs 6.017,
// so interpolating linearly fails by far more than the tolerance. Infinite degrees must give the
// normal distribution's value.
INSTANTIATE_TEST_SUITE_P(
    Degrees, StudentT95,
    testing::Values(StudentCase{"one", 1, 12.706205}, StudentCase{"two", 2, 4.302653},
                    StudentCase{"five", 5, 2.570582}, StudentCase{"nine", 9, 2.262157},
                    StudentCase{"ten", 10, 2.228139}, StudentCase{"eighteen", 18, 2.100922},
                    StudentCase{"thirty", 30, 2.042272}, StudentCase{"sixty", 60, 2.000298},
                    StudentCase{"hundred_twenty", 120, 1.979930},
                    StudentCase{"million", 1e6, 1.959966},
                    StudentCase{"endless", std::numeric_limits<double>::infinity(), 1.959964},
                    // Welch's degrees: far off any straight line between
                    // their whole neighbours at the low end.
                    StudentCase{"one_and_a_half", 1.5, 6.016663},
                    StudentCase{"two_and_a_half", 2.5, 3.574655},
                    StudentCase{"seven_and_a_half", 7.5, 2.333040},
                    StudentCase{"forty_and_a_half", 40.5, 2.020298}),
    [](const auto& info) { return std::string(info.param.name); });

// One-sided tails, and the small ones that several tests made at once ask for.
struct TailCase {
    const char* name;
    double degrees;
    // The probability above t, on one side only: 0.025 here corresponds to a two-sided 95 %.
    double upperTail;
    double t;
};

class StudentTQuantile : public testing::TestWithParam<TailCase> {};

TEST_P(StudentTQuantile, IsRightToThreeDecimals) {
    EXPECT_NEAR(measure::StudentTQuantile(GetParam().degrees, GetParam().upperTail), GetParam().t,
                5e-4);
}

// For example, a two-sided 95 % shared among ten tests leaves 0.025 / 10 = 0.0025 in each tail,
// which at four degrees raises t from 2.776 to 5.598. One degree has a closed form to check
// against: tan(π × (0.5 − 0.05)) = 6.3138.
INSTANTIATE_TEST_SUITE_P(
    Tails, StudentTQuantile,
    testing::Values(TailCase{"one_sided_95_of_one", 1, 0.05, 6.313752},
                    TailCase{"one_sided_95_of_ten", 10, 0.05, 1.812461},
                    TailCase{"four_at_half_a_per_cent", 4, 0.005, 4.604095},
                    TailCase{"four_at_a_quarter_per_cent", 4, 0.0025, 5.597568},
                    TailCase{"normal_one_sided_95", std::numeric_limits<double>::infinity(), 0.05,
                             1.644854},
                    TailCase{"normal_at_a_tenth_per_cent", std::numeric_limits<double>::infinity(),
                             0.001, 3.090232}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
