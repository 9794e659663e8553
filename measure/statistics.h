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
// The t that Student's t with `degrees` degrees of freedom exceeds with
// chance `upperTail` (below 1/2): a one-sided test's, or one of several
// made at once, each at its share of the chance. Endless degrees give the
// normal quantile.
double StudentTQuantile(double degrees, double upperTail);

double Median(std::vector<double> values);
// 1.4826 x the median absolute deviation from the median.
double ScaledMad(const std::vector<double>& values);

// A second result against the first: the change as a per cent of the first
// (negative: the second is faster), with its 95 % interval, and whether that
// interval leaves out zero.
struct Difference {
    double percent = 0.0;
    Interval percentInterval95;
    bool significant = false;
};

}  // namespace measure
