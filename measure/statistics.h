// How sure a figure is: the spread of a series' runs, the 95 % confidence
// interval of its mean, the runs that stand out, and whether two sets of
// runs differ beyond their noise.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace measure {

struct Interval {
    double low = 0.0;
    double high = 0.0;
};

struct RunStatistics {
    double meanUs = 0.0;
    double medianUs = 0.0;
    double standardDeviationUs = 0.0;  // the sample's (n - 1); 0 for one run
    // Of the mean: Student's t with n - 1 degrees of freedom; nothing for
    // fewer than two runs.
    std::optional<Interval> meanInterval95;
    // 1-based numbers of the runs more than 3 scaled median absolute
    // deviations (1.4826 x MAD) from the median; none where the MAD is 0.
    std::vector<int> outlyingRuns;
};

RunStatistics StatisticsOf(const std::vector<double>& runsUs);
RunStatistics StatisticsOf(const std::vector<std::int64_t>& runsUs);

// Student's t for a two-sided 95 % interval with `degrees` degrees of
// freedom (fractional for Welch's), to three decimals or better.
double StudentT95(double degrees);

// Series of one CPU differ from each other by more than their own runs
// suggest: the moment a series runs matters (what else the machine does, its
// clock's boost, where the caches stand). Where one series is all there is,
// its mean is taken to wander from series to series by this share of itself
// (a standard deviation) on top of its runs' noise; interleaved rounds
// measure that wandering instead.
inline constexpr double BetweenSeriesSpread = 0.01;

// The 95 % interval of the value a CPU's series give in the long run, from
// one series: Student's t with n - 1 degrees of freedom on the variance of
// the runs' mean and BetweenSeriesSpread's together. Nothing for fewer than
// two runs.
std::optional<Interval> LongRunInterval95(const std::vector<double>& runsUs);

double Median(std::vector<double> values);
// 1.4826 x the median absolute deviation from the median.
double ScaledMad(const std::vector<double>& values);

// The second set of runs against the first, by Welch's t-test: the
// difference of the means as a per cent of the first mean (negative: the
// second is faster), with its 95 % interval, and whether that interval
// leaves out zero. Nothing where either set has fewer than two runs.
struct Difference {
    double percent = 0.0;
    Interval percentInterval95;
    bool significant = false;
};
std::optional<Difference> WelchDifference(const std::vector<double>& firstUs,
                                          const std::vector<double>& secondUs);

}  // namespace measure
