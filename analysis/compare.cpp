#include "analysis/compare.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "measure/sentences.h"
#include "sys/translation.h"

namespace analysis {

using measure::HostVariation;
using measure::Measurement;
using measure::ModeResult;

namespace {

// Rounded to a tenth, never to -0.0.
double Tenths(double value) {
    // Rounding -0.04 goes through round(-0.4), which is -0.0; adding 0.0 turns that into plain
    // zero and leaves other values as they are.
    return std::round(10.0 * value) / 10.0 + 0.0;
}

// Relative to the first, so 200 then 190 gives -5.0. The first must not be zero: both callers
// check that it is positive.
double DifferencePercent(double first, double second) {
    return Tenths(100.0 * (second - first) / first);
}

// The observations behind one mean: a series' runs, or each round's mean
// where there were several rounds.
using Stratum = std::vector<double>;

// An empty stratum would give 0/0, a NaN, so callers rule that out first.
double MeanOf(const Stratum& values) {
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

// Rounds replace the runs as observations only from two rounds up, since a single round's mean
// would have no spread to measure.
Stratum ObservationsOf(const measure::Series& series, const std::vector<measure::Series>& rounds) {
    if (rounds.size() < 2) {
        return measure::RunsUs(series);
    }
    Stratum means;
    for (const measure::Series& round : rounds) {
        // A round without runs has no mean and is skipped. This can leave fewer than two means,
        // which LogMeanOf then refuses.
        if (!round.runsUs.empty()) {
            means.push_back(MeanOf(measure::RunsUs(round)));
        }
    }
    return means;
}

// One stratum's share of the variance of a log mean, and its degrees of
// freedom.
struct Part {
    // Filled in absolute terms first, then made relative to the squared mean before LogMeanOf
    // returns it.
    double variance = 0.0;
    double degrees = 0.0;
};

// The log of a mean of strata means, with the parts of its variance (by the
// delta method: a mean's variance relative to its square).
struct LogMean {
    double value = 0.0;
    std::vector<Part> parts;
};

// The values subtract but the variances of independent means add, so the parts of both sides are
// kept side by side with their signs unchanged.
LogMean operator-(LogMean a, const LogMean& b) {
    a.value -= b.value;
    a.parts.insert(a.parts.end(), b.parts.begin(), b.parts.end());
    return a;
}

// Strata weigh equally however many observations each has. One stratum with fewer than two
// observations voids the whole result, as its variance would divide by n - 1 = 0.
std::optional<LogMean> LogMeanOf(const std::vector<Stratum>& strata) {
    if (strata.empty()) {
        return std::nullopt;
    }
    double sum = 0.0;
    std::vector<Part> parts;
    const double count = static_cast<double>(strata.size());
    for (const Stratum& stratum : strata) {
        if (stratum.size() < 2) {
            return std::nullopt;
        }
        const double n = static_cast<double>(stratum.size());
        const double mean = MeanOf(stratum);
        double squares = 0.0;
        for (double value : stratum) {
            squares += (value - mean) * (value - mean);
        }
        sum += mean;
        // The sample variance over n is the variance of this stratum's mean; the squared count
        // follows from averaging the strata. For {10, 12} and {20, 22} each part is 2 / 1 / 2 / 4
        // = 0.25, later divided by 16 * 16.
        parts.push_back({squares / (n - 1.0) / n / (count * count), n - 1.0});
    }
    const double mean = sum / count;
    // Neither the log nor the relative variance exists for a mean of zero or below.
    if (mean <= 0.0) {
        return std::nullopt;
    }
    for (Part& part : parts) {
        part.variance /= mean * mean;
    }
    return LogMean{std::log(mean), std::move(parts)};
}

// The host's variation between measurements as a part of a log mean's
// variance: on the log scale a relative standard deviation is close to the
// standard deviation of the log. A stated default, taken as known, has
// infinite degrees of freedom.
Part BetweenMeasurements(const HostVariation& variation) {
    return {variation.relative * variation.relative, variation.degrees};
}

// One result's log mean with its host's variation added once: from one
// measurement to the next the whole result moves, all its CPUs together.
std::optional<LogMean> MeasuredLogMean(const std::vector<Stratum>& strata,
                                       const HostVariation& variation) {
    auto mean = LogMeanOf(strata);
    if (mean) {
        mean->parts.push_back(BetweenMeasurements(variation));
    }
    return mean;
}

// Each side's variation between measurements.
struct Variations {
    const HostVariation& first;
    const HostVariation& second;
};

// A log ratio as a per cent change with its 95 % interval.
Difference Tested(const LogMean& ratio) {
    double variance = 0.0, weighted = 0.0;
    for (const Part& part : ratio.parts) {
        variance += part.variance;
        // A part without variance weighs nothing, whatever its degrees.
        if (part.variance > 0.0) {
            weighted += part.variance * part.variance / part.degrees;
        }
    }
    const auto percent = [](double logRatio) { return 100.0 * std::expm1(logRatio); };
    // No noise to weigh the difference against: any difference at all is real.
    if (variance == 0.0) {
        const double change = percent(ratio.value);
        return {change, {change, change}, ratio.value != 0.0};
    }
    const double halfWidth =
        measure::StudentT95(variance * variance / weighted) * std::sqrt(variance);
    const Interval interval{percent(ratio.value - halfWidth), percent(ratio.value + halfWidth)};
    return {percent(ratio.value), interval, interval.low > 0.0 || interval.high < 0.0};
}

std::optional<Difference> Tested(const std::vector<Stratum>& first,
                                 const std::vector<Stratum>& second, const Variations& variations) {
    const auto a = MeasuredLogMean(first, variations.first);
    const auto b = MeasuredLogMean(second, variations.second);
    if (!a || !b) {
        return std::nullopt;
    }
    return Tested(*b - *a);
}

// A CPU without observations still gets its empty stratum. LogMeanOf then refuses the set, rather
// than averaging over fewer CPUs than were measured.
std::vector<Stratum> CpuStrata(const std::vector<measure::CpuSeries>& cpus) {
    std::vector<Stratum> strata;
    for (const measure::CpuSeries& cpu : cpus) {
        strata.push_back(ObservationsOf(cpu.series, cpu.rounds));
    }
    return strata;
}

// The CPUs' series of a mode whose score is made of them; nothing for the
// others.
const std::vector<measure::CpuSeries>* CpuSeriesOf(const ModeResult& result) {
    // The pointer leads into the result passed in and is valid only as long as that result is.
    if (const auto* perCore = std::get_if<measure::PerCoreResult>(&result)) {
        return &perCore->cpus;
    }
    if (const auto* allCores = std::get_if<measure::AllCoresResult>(&result)) {
        return &allCores->cpus;
    }
    return nullptr;
}

// The strata of a result's score: one a CPU where each CPU has its own
// mean, the series' own for the series mode, none for a stress test.
std::vector<Stratum> HeadlineStrata(const ModeResult& result) {
    // An empty list of strata is a valid answer: LogMeanOf turns it into nothing, and Compare
    // falls back on the headline scores.
    if (const auto* cpus = CpuSeriesOf(result)) {
        return CpuStrata(*cpus);
    }
    if (const auto* series = std::get_if<measure::SeriesResult>(&result)) {
        return {ObservationsOf(series->series, series->rounds)};
    }
    return {};
}

std::vector<measure::TimedCpu> TimedCpus(const ModeResult& result) {
    return std::visit([](const auto& modeResult) { return modeResult.TimedCpus(); }, result);
}

// A CPU's mean and the observations behind it, where it kept any.
struct CpuMean {
    double meanUs = 0.0;
    // May be empty; the mean can still be compared then, but not tested.
    Stratum observations;
};

// Each CPU timed with a mean, by number.
std::map<int, CpuMean> ByCpu(const ModeResult& result) {
    // The map puts the CPUs in numerical order, which CpuDifferences passes on. Should a CPU
    // number come twice, emplace keeps the first.
    std::map<int, CpuMean> cpus;
    if (const auto* series = CpuSeriesOf(result)) {
        for (const measure::CpuSeries& cpu : *series) {
            Stratum observations = ObservationsOf(cpu.series, cpu.rounds);
            // The mean is taken from the same observations that are tested, so with several rounds
            // it is the mean of their means. The series' stored mean serves only where there are
            // no observations.
            const double mean = observations.empty() ? static_cast<double>(cpu.series.meanUs)
                                                     : MeanOf(observations);
            cpus.emplace(cpu.place.cpu, CpuMean{mean, std::move(observations)});
        }
        return cpus;
    }
    for (measure::TimedCpu& cpu : TimedCpus(result)) {
        if (cpu.meanUs) {
            cpus.emplace(cpu.cpu, CpuMean{*cpu.meanUs, std::move(cpu.runsUs)});
        }
    }
    return cpus;
}

std::vector<CpuDifference> CpuDifferences(const ModeResult& first, const ModeResult& second,
                                          const Variations& variations) {
    const auto firstCpus = ByCpu(first);
    std::vector<CpuDifference> differences;
    for (const auto& [cpu, secondCpu] : ByCpu(second)) {
        const auto match = firstCpus.find(cpu);
        if (match == firstCpus.end() || match->second.meanUs <= 0.0) {
            continue;
        }
        const CpuMean& firstCpu = match->second;
        differences.push_back(
            {cpu, firstCpu.meanUs, secondCpu.meanUs,
             DifferencePercent(firstCpu.meanUs, secondCpu.meanUs),
             Tested({firstCpu.observations}, {secondCpu.observations}, variations)});
    }
    return differences;
}

// N CPUs x the single-core mean / the all-core mean, unrounded, as a log.
// Its two series were timed at different moments, so the result's ratio
// moves between measurements too: by the host's variation, once.
std::optional<LogMean> LogRatioOf(const measure::AllCoresResult& result,
                                  const HostVariation& variation) {
    const auto single = LogMeanOf({ObservationsOf(result.single, {})});
    const auto all = LogMeanOf(CpuStrata(result.cpus));
    if (!single || !all) {
        return std::nullopt;
    }
    LogMean ratio = *single - *all;
    ratio.value += std::log(static_cast<double>(result.cpus.size()));
    ratio.parts.push_back(BetweenMeasurements(variation));
    return ratio;
}

std::optional<RatioDifference> RatioDifferenceOf(const measure::AllCoresResult& first,
                                                 const measure::AllCoresResult& second,
                                                 const Variations& variations) {
    const auto a = LogRatioOf(first, variations.first);
    const auto b = LogRatioOf(second, variations.second);
    if (!a || !b) {
        return std::nullopt;
    }
    return RatioDifference{std::exp(a->value), std::exp(b->value), Tested(*b - *a)};
}

void CompareAllCores(const ModeResult& first, const ModeResult& second,
                     const Variations& variations, Comparison& comparison) {
    const auto* a = std::get_if<measure::AllCoresResult>(&first);
    const auto* b = std::get_if<measure::AllCoresResult>(&second);
    if (a == nullptr || b == nullptr) {
        return;
    }
    comparison.singleCore =
        Tested({ObservationsOf(a->single, {})}, {ObservationsOf(b->single, {})}, variations);
    comparison.multiCoreRatio = RatioDifferenceOf(*a, *b, variations);
}

std::string Joined(const std::vector<std::string>& values) {
    std::string text;
    for (const auto& value : values) {
        text += (text.empty() ? "" : "/") + value;
    }
    return text;
}

// The outer test asks whether the value is there, the inner one what it is, so a missing value is
// not taken for a no.
std::string Known(const std::optional<bool>& value, const char* yes, const char* no) {
    return value ? (*value ? yes : no) : "unknown";
}

// The figures that explain a gap between two scores, in the words the text
// report uses.
std::vector<std::pair<const char*, std::string>> ExplainingFigures(const Measurement& m) {
    // SystemDifferences pairs these entries by position, so both sides need the same fields in the
    // same order. Missing figures become words, and two unknowns therefore count as equal.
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

// "result 3", or with what else tells it "result 3 (stock, node-a)": in the
// words given, English where it goes into a warning that is stored.
std::string Named(const SavedResult& result, std::string_view bare, std::string_view withKnown) {
    // The first template takes the id alone, the second the id and the joined names. Both are
    // chosen at run time, so a template that does not fit its arguments throws instead of failing
    // to compile.
    std::vector<std::string> known;
    if (result.label) {
        known.push_back(*result.label);
    }
    if (const auto& host = result.measurement.host; host && host->name) {
        known.push_back(*host->name);
    }
    return known.empty() ? fmt::format(fmt::runtime(bare), result.id)
                         : fmt::format(fmt::runtime(withKnown), result.id, fmt::join(known, ", "));
}

// A result named in a warning's English, as the sentences keep it.
std::string EnglishName(const SavedResult& result) {
    return Named(result, measure::TemplateOf(measure::Sentence::ResultNumber),
                 measure::TemplateOf(measure::Sentence::NamedResult));
}

// A result measured while something else took its CPUs or its spread was
// wide: its difference from another may be the moment's, not the machine's.
std::optional<measure::Warning> DisturbedWarning(const SavedResult& result) {
    std::vector<std::string_view> causes;
    for (const measure::Warning& warning : result.measurement.warnings) {
        if (measure::DisturbsScore(warning.code) &&
            warning.code != measure::WarningCode::VirtualMachine) {
            causes.push_back(measure::WarningWordInEnglish(warning.code));
        }
    }
    if (causes.empty()) {
        return std::nullopt;
    }
    return measure::Warning{measure::WarningCode::DisturbedResult,
                            measure::Say(measure::Sentence::DisturbedResult, EnglishName(result),
                                         fmt::join(causes, ", "))};
}

std::vector<measure::Warning> ComparisonWarnings(const SavedResult& first,
                                                 const SavedResult& second) {
    std::vector<measure::Warning> warnings;
    const auto& a = first.measurement;
    const auto& b = second.measurement;
    if (a.Mode().name != b.Mode().name) {
        warnings.push_back({measure::WarningCode::DifferentModes,
                            measure::Say(measure::Sentence::DifferentModes, first.id, a.Mode().name,
                                         second.id, b.Mode().name)});
    }
    if (a.build.engineDigest != b.build.engineDigest) {
        warnings.push_back(
            {measure::WarningCode::DifferentEngines,
             measure::Say(measure::Sentence::DifferentEngines, first.id, second.id)});
    }
    // Iterating over pointers avoids copying the two saved results, and puts the first one's
    // warning ahead of the second's.
    for (const SavedResult* side : {&first, &second}) {
        if (auto disturbed = DisturbedWarning(*side)) {
            warnings.push_back(std::move(*disturbed));
        }
    }
    return warnings;
}

bool IsStated(const HostVariation& variation) {
    return variation.source == measure::VariationSource::Default;
}

// A side whose variation is the stated default was tested against a figure
// that nobody measured on its host, so its interval may be too wide or too
// narrow: said once for both where they share it.
std::vector<measure::Warning> StatedVariationWarnings(const Comparison& comparison) {
    const HostVariation& a = comparison.firstVariation;
    const HostVariation& b = comparison.secondVariation;
    const auto warning = [](std::string text) {
        return measure::Warning{measure::WarningCode::DefaultVariation, std::move(text)};
    };
    if (IsStated(a) && IsStated(b) && a.relative == b.relative) {
        return {warning(measure::Say(measure::Sentence::StatedVariationOfBoth,
                                     EnglishName(comparison.first), EnglishName(comparison.second),
                                     100.0 * a.relative))};
    }
    std::vector<measure::Warning> warnings;
    for (const auto& [side, variation] :
         {std::pair{&comparison.first, &a}, {&comparison.second, &b}}) {
        if (IsStated(*variation)) {
            warnings.push_back(
                warning(measure::Say(measure::Sentence::StatedVariation, EnglishName(*side),
                                     100.0 * variation->relative)));
        }
    }
    return warnings;
}

bool AnythingTested(const Comparison& comparison) {
    return comparison.tested || comparison.singleCore ||
           std::ranges::any_of(comparison.cpus,
                               [](const CpuDifference& cpu) { return cpu.tested.has_value(); });
}

}  // namespace

HostVariation VariationFor(const Measurement& measurement) {
    return measurement.variation.value_or(
        measure::DefaultVariation(measurement.system.hypervisor.present));
}

// Starts from 1 because a result measured once may hold no rounds at all. Where CPUs differ in
// their rounds, the largest number counts.
std::size_t RoundsOf(const ModeResult& result) {
    std::size_t rounds = 1;
    if (const auto* series = std::get_if<measure::SeriesResult>(&result)) {
        rounds = std::max(rounds, series->rounds.size());
    }
    if (const auto* cpus = CpuSeriesOf(result)) {
        for (const measure::CpuSeries& cpu : *cpus) {
            rounds = std::max(rounds, cpu.rounds.size());
        }
    }
    return rounds;
}

// Uses a whole template for each position in the sentence, so that a translation can word the two
// differently.
std::string NameOf(const SavedResult& result, Placed placed) {
    if (placed == Placed::AtStart) {
        return Named(result, _("Result {}"), _("Result {} ({})"));
    }
    return Named(result, _("result {}"), _("result {} ({})"));
}

Comparison Compare(const SavedResult& first, const SavedResult& second,
                   const HostVariation& firstVariation, const HostVariation& secondVariation) {
    Comparison comparison{.first = first,
                          .second = second,
                          .firstVariation = firstVariation,
                          .secondVariation = secondVariation};
    const Variations variations{comparison.firstVariation, comparison.secondVariation};
    comparison.tested = Tested(HeadlineStrata(first.measurement.result),
                               HeadlineStrata(second.measurement.result), variations);
    const auto a = first.measurement.Headline().us;
    const auto b = second.measurement.Headline().us;
    if (comparison.tested) {
        comparison.differencePercent = Tenths(comparison.tested->percent);
        // Only a difference beyond the noise and the variation makes one
        // faster; an untested one never does.
        if (comparison.tested->significant) {
            comparison.faster = comparison.tested->percent < 0.0 ? second.id : first.id;
        }
    } else if (a && b && *a > 0) {
        comparison.differencePercent = DifferencePercent(*a, *b);
    }
    CompareAllCores(first.measurement.result, second.measurement.result, variations, comparison);
    comparison.cpus =
        CpuDifferences(first.measurement.result, second.measurement.result, variations);
    comparison.systemDifferences = SystemDifferences(first.measurement, second.measurement);
    comparison.warnings = ComparisonWarnings(first, second);
    if (AnythingTested(comparison)) {
        for (measure::Warning& warning : StatedVariationWarnings(comparison)) {
            comparison.warnings.push_back(std::move(warning));
        }
    }
    return comparison;
}

}  // namespace analysis
