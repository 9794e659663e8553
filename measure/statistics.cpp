#include "measure/statistics.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace measure {
namespace {

// The 0.975 quantile of the normal distribution: Student's t with endless
// degrees of freedom.
constexpr double kNormal975 = 1.959963984540054;

// Past this many degrees t lies within 1e-6 of the normal quantile, while the
// log-gamma terms of the incomplete beta function start to lose digits.
constexpr double kNormalFromDegrees = 1e7;

constexpr double kMadToStandardDeviation = 1.4826;
constexpr double kOutlyingMads = 3.0;

struct Sample {
    double mean = 0.0;
    double variance = 0.0;  // the sample's (n - 1); 0 for one run
};

// The mean is taken from the first value, so that identical runs come out
// with a mean equal to each of them and a variance of exactly zero, whatever
// rounding a plain sum would bring.
Sample SampleOf(const std::vector<double>& values) {
    const double origin = values.front();
    double offsets = 0.0;
    for (double value : values) {
        offsets += value - origin;
    }
    const double n = static_cast<double>(values.size());
    const double mean = origin + offsets / n;
    if (values.size() == 1) {
        return {.mean = mean};
    }
    double squares = 0.0;
    for (double value : values) {
        squares += (value - mean) * (value - mean);
    }
    return {.mean = mean, .variance = squares / (n - 1.0)};
}

// The continued fraction of the regularized incomplete beta function, which
// converges quickly for x below (a + 1) / (a + b + 2) (modified Lentz).
double BetaContinuedFraction(double a, double b, double x) {
    constexpr double kTiny = 1e-300;
    constexpr double kEpsilon = 1e-15;
    constexpr int kMaxTerms = 10'000;
    const auto guarded = [](double value) { return std::abs(value) < kTiny ? kTiny : value; };
    double c = 1.0;
    double d = 1.0 / guarded(1.0 - (a + b) * x / (a + 1.0));
    double fraction = d;
    for (int m = 1; m <= kMaxTerms; ++m) {
        const double twoM = 2.0 * m;
        const double even = m * (b - m) * x / ((a + twoM - 1.0) * (a + twoM));
        d = 1.0 / guarded(1.0 + even * d);
        c = guarded(1.0 + even / c);
        fraction *= d * c;
        const double odd = -(a + m) * (a + b + m) * x / ((a + twoM) * (a + twoM + 1.0));
        d = 1.0 / guarded(1.0 + odd * d);
        c = guarded(1.0 + odd / c);
        const double step = d * c;
        fraction *= step;
        if (std::abs(step - 1.0) < kEpsilon) {
            break;
        }
    }
    return fraction;
}

double RegularizedIncompleteBeta(double a, double b, double x) {
    if (x <= 0.0 || x >= 1.0) {
        return x <= 0.0 ? 0.0 : 1.0;
    }
    const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                  a * std::log(x) + b * std::log1p(-x));
    if (x < (a + 1.0) / (a + b + 2.0)) {
        return front * BetaContinuedFraction(a, b, x) / a;
    }
    return 1.0 - front * BetaContinuedFraction(b, a, 1.0 - x) / b;
}

// The chance that |t| exceeds the t for which x = degrees / (degrees + t²).
double TwoSidedTail(double degrees, double x) {
    return RegularizedIncompleteBeta(degrees / 2.0, 0.5, x);
}

std::vector<int> OutlyingRuns(const std::vector<double>& runs, double median) {
    const double mad = ScaledMad(runs);
    std::vector<int> outlying;
    if (mad == 0.0) {
        return outlying;
    }
    for (std::size_t run = 0; run < runs.size(); ++run) {
        if (std::abs(runs[run] - median) > kOutlyingMads * mad) {
            outlying.push_back(static_cast<int>(run) + 1);
        }
    }
    return outlying;
}

Interval Around(double centre, double halfWidth) {
    return {.low = centre - halfWidth, .high = centre + halfWidth};
}

}  // namespace

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::ranges::sort(values);
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

double ScaledMad(const std::vector<double>& values) {
    const double median = Median(values);
    std::vector<double> deviations;
    deviations.reserve(values.size());
    for (double value : values) {
        deviations.push_back(std::abs(value - median));
    }
    return kMadToStandardDeviation * Median(std::move(deviations));
}

namespace {

// Bisection on x = degrees / (degrees + t²), in which the tail grows
// steadily from 0 to 1, so that fractional degrees of freedom (Welch's) get
// their t as exactly as whole ones. A hundred halvings of [0, 1] leave no
// double between the bounds.
double SolvedStudentT(double degrees, double twoSidedTail) {
    double low = 0.0;
    double high = 1.0;
    for (int halving = 0; halving < 100; ++halving) {
        const double middle = (low + high) / 2.0;
        if (TwoSidedTail(degrees, middle) < twoSidedTail) {
            low = middle;
        } else {
            high = middle;
        }
    }
    const double x = (low + high) / 2.0;
    return std::sqrt(degrees * (1.0 - x) / x);
}

double SolvedStudentT95(double degrees) {
    return SolvedStudentT(degrees, 0.05);
}

// The normal quantile by bisection on its upper tail, erfc(z / sqrt 2) / 2,
// which falls steadily from 1/2 at 0; no tail asked for here lies beyond 40.
double NormalQuantile(double upperTail) {
    double low = 0.0;
    double high = 40.0;
    for (int halving = 0; halving < 100; ++halving) {
        const double middle = (low + high) / 2.0;
        if (std::erfc(middle / std::sqrt(2.0)) / 2.0 > upperTail) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return (low + high) / 2.0;
}

// A series' runs and rounds give whole degrees of freedom, and a report of
// many CPUs asks for the same few again and again: those are solved once.
constexpr int kSolvedOnceUpTo = 64;

}  // namespace

double StudentT95(double degrees) {
    if (degrees > kNormalFromDegrees) {
        return kNormal975;
    }
    static const auto solved = [] {
        std::array<double, kSolvedOnceUpTo + 1> values{};
        for (int whole = 1; whole <= kSolvedOnceUpTo; ++whole) {
            values[static_cast<std::size_t>(whole)] = SolvedStudentT95(whole);
        }
        return values;
    }();
    const double whole = std::floor(degrees);
    if (whole == degrees && whole >= 1 && whole <= kSolvedOnceUpTo) {
        return solved[static_cast<std::size_t>(whole)];
    }
    return SolvedStudentT95(degrees);
}

double StudentTQuantile(double degrees, double upperTail) {
    if (degrees > kNormalFromDegrees) {
        return NormalQuantile(upperTail);
    }
    return SolvedStudentT(degrees, 2.0 * upperTail);
}

RunStatistics StatisticsOf(const std::vector<double>& runsUs) {
    RunStatistics statistics;
    if (runsUs.empty()) {
        return statistics;
    }
    const Sample sample = SampleOf(runsUs);
    statistics.meanUs = sample.mean;
    statistics.medianUs = Median(runsUs);
    statistics.standardDeviationUs = std::sqrt(sample.variance);
    if (runsUs.size() > 1) {
        const double n = static_cast<double>(runsUs.size());
        statistics.meanInterval95 = Around(
            sample.mean, StudentT95(n - 1.0) * statistics.standardDeviationUs / std::sqrt(n));
    }
    statistics.outlyingRuns = OutlyingRuns(runsUs, statistics.medianUs);
    return statistics;
}

RunStatistics StatisticsOf(const std::vector<std::int64_t>& runsUs) {
    return StatisticsOf(std::vector<double>(runsUs.begin(), runsUs.end()));
}

}  // namespace measure
