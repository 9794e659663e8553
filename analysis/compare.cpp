#include "analysis/compare.h"

#include <fmt/format.h>

#include <cmath>
#include <map>

namespace analysis {

using measure::Measurement;
using measure::ModeResult;

namespace {

double DifferencePercent(double first, double second) {
    return std::round(1000.0 * (second - first) / first) / 10.0;
}

std::vector<measure::TimedCpu> TimedCpus(const ModeResult& result) {
    return std::visit([](const auto& modeResult) { return modeResult.TimedCpus(); }, result);
}

std::vector<double> HeadlineRunsUs(const ModeResult& result) {
    return std::visit([](const auto& modeResult) { return modeResult.HeadlineRunsUs(); }, result);
}

// The CPUs that a mode timed one by one, by number.
std::map<int, measure::TimedCpu> ByCpu(const ModeResult& result) {
    std::map<int, measure::TimedCpu> cpus;
    for (measure::TimedCpu& cpu : TimedCpus(result)) {
        if (cpu.meanUs) {
            cpus.emplace(cpu.cpu, std::move(cpu));
        }
    }
    return cpus;
}

std::vector<CpuDifference> CpuDifferences(const ModeResult& first, const ModeResult& second) {
    const auto firstCpus = ByCpu(first);
    std::vector<CpuDifference> differences;
    for (const auto& [cpu, secondCpu] : ByCpu(second)) {
        const auto match = firstCpus.find(cpu);
        if (match == firstCpus.end() || *match->second.meanUs <= 0) {
            continue;
        }
        const measure::TimedCpu& firstCpu = match->second;
        CpuDifference difference{cpu, *firstCpu.meanUs, *secondCpu.meanUs,
                                 DifferencePercent(*firstCpu.meanUs, *secondCpu.meanUs)};
        if (!firstCpu.runsUs.empty() && !secondCpu.runsUs.empty()) {
            difference.tested = measure::WelchDifference(firstCpu.runsUs, secondCpu.runsUs);
        }
        differences.push_back(difference);
    }
    return differences;
}

// Half the 95 % interval of a mean, relative to the mean.
std::optional<double> RelativeHalfWidth(const std::vector<double>& runs) {
    const measure::RunStatistics statistics = measure::StatisticsOf(runs);
    if (!statistics.meanInterval95 || statistics.meanUs <= 0.0) {
        return std::nullopt;
    }
    return (statistics.meanInterval95->high - statistics.meanInterval95->low) / 2.0 /
           statistics.meanUs;
}

// A ratio's interval from its two means' relative intervals, which add in
// quadrature; the difference of two ratios likewise.
std::optional<double> RatioHalfWidth(const measure::AllCoresResult& result) {
    const auto single = RelativeHalfWidth(measure::RunsUs(result.single));
    const auto all = RelativeHalfWidth(result.HeadlineRunsUs());
    if (!single || !all || !result.multiCoreRatio) {
        return std::nullopt;
    }
    return *result.multiCoreRatio * std::hypot(*single, *all);
}

std::optional<RatioDifference> RatioDifferenceOf(const measure::AllCoresResult& first,
                                                 const measure::AllCoresResult& second) {
    const auto firstWidth = RatioHalfWidth(first);
    const auto secondWidth = RatioHalfWidth(second);
    if (!firstWidth || !secondWidth) {
        return std::nullopt;
    }
    const double difference = *second.multiCoreRatio - *first.multiCoreRatio;
    const double halfWidth = std::hypot(*firstWidth, *secondWidth);
    const Interval interval{difference - halfWidth, difference + halfWidth};
    return RatioDifference{*first.multiCoreRatio, *second.multiCoreRatio, difference, interval,
                           interval.low > 0.0 || interval.high < 0.0};
}

void CompareAllCores(const ModeResult& first, const ModeResult& second, Comparison& comparison) {
    const auto* a = std::get_if<measure::AllCoresResult>(&first);
    const auto* b = std::get_if<measure::AllCoresResult>(&second);
    if (a == nullptr || b == nullptr) {
        return;
    }
    comparison.singleCore =
        measure::WelchDifference(measure::RunsUs(a->single), measure::RunsUs(b->single));
    comparison.multiCoreRatio = RatioDifferenceOf(*a, *b);
}

std::string Joined(const std::vector<std::string>& values) {
    std::string text;
    for (const auto& value : values) {
        text += (text.empty() ? "" : "/") + value;
    }
    return text;
}

std::string Known(const std::optional<bool>& value, const char* yes, const char* no) {
    return value ? (*value ? yes : no) : "unknown";
}

// The figures that explain a gap between two scores, in the words the text
// report uses.
std::vector<std::pair<const char*, std::string>> ExplainingFigures(const Measurement& m) {
    const auto& frequency = m.system.frequency;
    return {
        {"processor", m.system.processor.value_or("unknown")},
        {"governor", frequency ? Joined(frequency->governors) : "none"},
        {"boost", frequency ? Known(frequency->boost, "on", "off") : "unknown"},
        {"smt", Known(m.system.smt, "on", "off")},
        {"allowed_cpus", sys::FormatCpuList(m.system.allowedCpus)},
        {"kernel", m.system.kernel.release},
        {"virtual_machine", m.system.hypervisor.present
                                ? "yes, " + m.system.hypervisor.name.value_or("unknown")
                                : "no"},
        {"version", m.build.version},
        {"engine", m.build.engineDigest},
    };
}

std::vector<SystemDifference> SystemDifferences(const Measurement& first,
                                                const Measurement& second) {
    const auto a = ExplainingFigures(first);
    const auto b = ExplainingFigures(second);
    std::vector<SystemDifference> differences;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].second != b[i].second) {
            differences.push_back({a[i].first, a[i].second, b[i].second});
        }
    }
    return differences;
}

std::vector<measure::Warning> ComparisonWarnings(const SavedResult& first,
                                                 const SavedResult& second) {
    std::vector<measure::Warning> warnings;
    const auto& a = first.measurement;
    const auto& b = second.measurement;
    if (a.Mode().name != b.Mode().name) {
        warnings.push_back({measure::WarningCode::DifferentModes,
                            fmt::format("result {} is of the {} mode and result {} of the {} "
                                        "mode: their numbers measure different things",
                                        first.id, a.Mode().name, second.id, b.Mode().name)});
    }
    if (a.build.engineDigest != b.build.engineDigest) {
        warnings.push_back(
            {measure::WarningCode::DifferentEngines,
             fmt::format("results {} and {} were measured by differently compiled "
                         "engines (compiler or flags): their numbers may not be comparable",
                         first.id, second.id)});
    }
    return warnings;
}

}  // namespace

Comparison Compare(const SavedResult& first, const SavedResult& second) {
    Comparison comparison{.first = first, .second = second};
    const auto a = first.measurement.Headline().us;
    const auto b = second.measurement.Headline().us;
    if (a && b && *a > 0) {
        comparison.differencePercent = DifferencePercent(*a, *b);
        if (*a != *b) {
            comparison.faster = *b < *a ? second.id : first.id;
        }
    }
    comparison.tested = measure::WelchDifference(HeadlineRunsUs(first.measurement.result),
                                                 HeadlineRunsUs(second.measurement.result));
    CompareAllCores(first.measurement.result, second.measurement.result, comparison);
    comparison.cpus = CpuDifferences(first.measurement.result, second.measurement.result);
    comparison.systemDifferences = SystemDifferences(first.measurement, second.measurement);
    comparison.warnings = ComparisonWarnings(first, second);
    return comparison;
}

}  // namespace analysis
