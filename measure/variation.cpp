#include "measure/variation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace measure {
namespace {

constexpr std::array<std::pair<VariationSource, std::string_view>, 3> Names{{
    {VariationSource::History, "history"},
    {VariationSource::Calibration, "calibration"},
    {VariationSource::Default, "default"},
}};

// Wider than a run's cut: five or six means give a rough median absolute
// deviation, and a cut at three of them would leave out ordinary means as
// often as disturbed ones; a disturbed result lies far beyond either.
constexpr double kOutlyingMads = 5.0;

std::vector<double> LogsOf(const MeansAtMoments& means) {
    std::vector<double> logs;
    for (const double mean : means) {
        if (mean > 0.0 && std::isfinite(mean)) {
            logs.push_back(std::log(mean));
        }
    }
    return logs;
}

// Each CPU's logs less their median: one scale for every CPU's deviations.
std::vector<double> DeviationsFromMedians(const std::vector<std::vector<double>>& logsByCpu) {
    std::vector<double> deviations;
    for (const auto& logs : logsByCpu) {
        const double median = Median(logs);
        for (const double value : logs) {
            deviations.push_back(value - median);
        }
    }
    return deviations;
}

// A CPU's logs within the pooled limit of its median.
std::vector<double> Kept(const std::vector<double>& logs, double limit) {
    const double median = Median(logs);
    std::vector<double> kept;
    for (const double value : logs) {
        if (limit <= 0.0 || std::abs(value - median) <= limit) {
            kept.push_back(value);
        }
    }
    return kept;
}

}  // namespace

std::string_view VariationSourceName(VariationSource source) {
    for (const auto& [value, name] : Names) {
        if (value == source) {
            return name;
        }
    }
    return "default";
}

std::optional<VariationSource> VariationSourceNamed(std::string_view name) {
    for (const auto& [value, known] : Names) {
        if (known == name) {
            return value;
        }
    }
    return std::nullopt;
}

HostVariation DefaultVariation(bool virtualMachine) {
    return {.relative = virtualMachine ? DefaultVirtualVariation : DefaultPhysicalVariation,
            .source = VariationSource::Default,
            .degrees = std::numeric_limits<double>::infinity()};
}

std::optional<HostVariation> VariationOf(const std::vector<MeansAtMoments>& byCpu,
                                         VariationSource source) {
    std::vector<std::vector<double>> logsByCpu;
    for (const MeansAtMoments& means : byCpu) {
        logsByCpu.push_back(LogsOf(means));
    }
    const double limit = kOutlyingMads * ScaledMad(DeviationsFromMedians(logsByCpu));
    double squares = 0.0;
    double degrees = 0.0;
    int measurements = 0;
    for (const auto& logs : logsByCpu) {
        const std::vector<double> kept = Kept(logs, limit);
        if (static_cast<int>(kept.size()) < MinimumMeasurements) {
            continue;
        }
        const RunStatistics statistics = StatisticsOf(kept);
        squares += statistics.standardDeviationUs * statistics.standardDeviationUs *
                   static_cast<double>(kept.size() - 1);
        degrees += static_cast<double>(kept.size() - 1);
        measurements = std::max(measurements, static_cast<int>(kept.size()));
    }
    if (degrees == 0.0) {
        return std::nullopt;
    }
    // Back from the log scale: a log's standard deviation s is a relative
    // one of e^s - 1, a hair wider than s itself.
    return HostVariation{
        .relative = std::max(LeastVariation, std::expm1(std::sqrt(squares / degrees))),
        .source = source,
        .measurements = measurements,
        .degrees = degrees};
}

Interval LongRunInterval95(double meanUs, std::optional<double> standardErrorUs, double runsDegrees,
                           const HostVariation& variation) {
    const double between = variation.relative * meanUs;
    const double runs = standardErrorUs.value_or(0.0);
    const double variance = runs * runs + between * between;
    if (variance == 0.0) {
        return {meanUs, meanUs};
    }
    // Welch-Satterthwaite: each part weighs with its own degrees; a part
    // taken as known (infinite degrees) adds nothing to the denominator.
    const auto weighed = [](double part, double degrees) {
        return part == 0.0 || std::isinf(degrees) ? 0.0 : part * part * part * part / degrees;
    };
    const double denominator = weighed(runs, runsDegrees) + weighed(between, variation.degrees);
    const double degrees = denominator == 0.0 ? std::numeric_limits<double>::infinity()
                                              : variance * variance / denominator;
    const double halfWidth = StudentT95(degrees) * std::sqrt(variance);
    return {meanUs - halfWidth, meanUs + halfWidth};
}

std::optional<StandardError> StandardErrorOf(const std::vector<double>& valuesUs) {
    if (valuesUs.size() < 2) {
        return std::nullopt;
    }
    const double n = static_cast<double>(valuesUs.size());
    return StandardError{StatisticsOf(valuesUs).standardDeviationUs / std::sqrt(n), n - 1.0};
}

Interval LongRunInterval95(const std::vector<double>& valuesUs, const HostVariation& variation) {
    const double mean = StatisticsOf(valuesUs).meanUs;
    const auto error = StandardErrorOf(valuesUs);
    return LongRunInterval95(mean, error ? std::optional(error->us) : std::nullopt,
                             error ? error->degrees : 0.0, variation);
}

}  // namespace measure
