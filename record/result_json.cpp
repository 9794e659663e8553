/*
 * Turns a measurement into the JSON it is stored as, and such JSON back into a measurement. ToJson
 * writes the fields that every result has and visits the mode's result, for which an AddModeFields
 * overload adds the rest; FromJson goes the other way, looking the mode up by name and calling the
 * matching ReadModeFields. Figures that follow from others, such as statistics, rates and verdict
 * counts, are written for the reader of the JSON and passed over on reading. The version found
 * first is handed down to the readers whose fields have changed since the unversioned format.
 * Input that does not fit ends in a FormatError, into which FromJson also turns the JSON library's
 * own exceptions.
 */
#include "record/result_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <limits>
#include <set>
#include <utility>

#include "measure/kernels/registry.h"
#include "sys/numbers.h"
#include "sys/translation.h"

namespace record {
namespace {

using measure::AllCoresResult;
using measure::CpuSeries;
using measure::PerCoreResult;
using measure::Series;
using measure::SeriesResult;
using measure::StressCpuResult;
using measure::StressResult;
using measure::SystemOnlyResult;

// The unversioned format that results were saved in before version 1.
constexpr int Unversioned = 0;

// A number as Whole reads it: nlohmann's get<> would cut a fraction off, and
// wrap or overflow a number beyond the type's range.
template <std::integral Number>
bool FitsWhole(double value) {
    // 2 to the power of the value bits, exactly: max itself is not a double.
    const double beyond = 2.0 * static_cast<double>(std::numeric_limits<Number>::max() / 2 + 1);
    // For a 32-bit signed type `beyond` is 2 * (1073741823 + 1) = 2147483648, so 2147483647.0 fits
    // and 2147483648.0 does not. NaN fails the first comparison, since it equals nothing, and
    // positive infinity fails the last.
    return value == std::trunc(value) &&
           value >= static_cast<double>(std::numeric_limits<Number>::min()) && value < beyond;
}

// Goes by how the library holds the number, unsigned, signed or floating, because each needs its
// own range check before the cast. `name` serves only the error message.
template <std::integral Number>
Number Whole(const Json& value, std::string_view name) {
    // The library's parser keeps whole numbers without a minus sign as unsigned, so this is the
    // usual way through. std::in_range compares by value across signedness, which a plain
    // comparison of mixed types would not.
    if (value.is_number_unsigned() && std::in_range<Number>(value.get<std::uint64_t>())) {
        return static_cast<Number>(value.get<std::uint64_t>());
    }
    // is_number_integer() is true of unsigned numbers too. Without leaving those out, one that the
    // branch above refused could wrap here: 18446744073709551615 read as std::int64_t is -1, which
    // a signed type would accept.
    if (value.is_number_integer() && !value.is_number_unsigned() &&
        std::in_range<Number>(value.get<std::int64_t>())) {
        return static_cast<Number>(value.get<std::int64_t>());
    }
    // A whole number written with a point or an exponent is taken as well: 5.0 reads as 5, while
    // 5.5 goes on to the error below.
    if (value.is_number_float() && FitsWhole<Number>(value.get<double>())) {
        return static_cast<Number>(value.get<double>());
    }
    if (!value.is_number()) {
        return value.get<Number>();  // the library's "type must be number"
    }
    // The value is quoted as the JSON has it, so that the user can find it. A translated format is
    // known only at run time, hence fmt::runtime here and in the other messages.
    throw FormatError(
        fmt::format(fmt::runtime(_("{} is {}, not a whole number in range")), name, value.dump()));
}

// The key must be there: at() throws the library's "key not found", which FromJson passes on as a
// FormatError.
template <std::integral Number>
Number WholeAt(const Json& json, const char* key) {
    return Whole<Number>(json.at(key), key);
}

// Refuses the whole list if one element does not fit; `name` is the list's, since elements have
// none of their own.
template <std::integral Number>
std::vector<Number> WholesOf(const Json& list, std::string_view name) {
    // Checked before the loop, because the library lets a lone number be iterated as though it
    // were a list of one, and an object by its values.
    if (!list.is_array()) {
        return list.get<std::vector<Number>>();  // the library's "type must be array"
    }
    std::vector<Number> numbers;
    for (const Json& value : list) {
        numbers.push_back(Whole<Number>(value, name));
    }
    return numbers;
}

template <std::integral Number>
std::vector<Number> WholesAt(const Json& json, const char* key) {
    return WholesOf<Number>(json.at(key), key);
}

// A missing key and a null both mean "not known", so a field that older results lack reads like
// one that could not be found out. A value of the wrong type is still an error.
template <typename Value>
std::optional<Value> Optional(const Json& json, const char* key) {
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) {
        return std::nullopt;
    }
    // std::integral holds for bool too, which Whole would refuse because JSON's true and false are
    // not numbers; so bool goes to the library's own conversion.
    if constexpr (std::integral<Value> && !std::same_as<Value, bool>) {
        return Whole<Value>(*found, key);
    } else {
        return found->get<Value>();
    }
}

// Divides by a floating 1000, so that parts of a second are kept: 1500 ms is written as 1.5.
// Milliseconds reads it back.
double Seconds(std::chrono::milliseconds duration) {
    return static_cast<double>(duration.count()) / 1000.0;
}

// The way back from Seconds. Negative durations within the bound pass, so a caller that cannot
// take them has to check for itself.
std::chrono::milliseconds Milliseconds(const Json& seconds, std::string_view name) {
    const double value = seconds.get<double>();
    // Far beyond any test; where milliseconds would overflow their count.
    constexpr double Farthest = 1e15;
    // Written as "not within" rather than "beyond", so that NaN, for which every comparison is
    // false, is refused too. At the bound the count is 1e15 * 1000 = 1e18, which a 64-bit count
    // still holds.
    if (!(std::abs(value) <= Farthest)) {
        throw FormatError(
            fmt::format(fmt::runtime(_("{} is {}, out of range")), name, seconds.dump()));
    }
    // Rounded, not cut off: a decimal fraction is seldom exact in binary, and a product that falls
    // just short of a whole millisecond would otherwise lose one.
    return std::chrono::milliseconds(std::llround(value * 1000.0));
}

Json SecondsOf(const std::vector<std::chrono::milliseconds>& durations) {
    Json seconds = Json::array();
    for (const auto duration : durations) {
        seconds.push_back(Seconds(duration));
    }
    return seconds;
}

// --- Writing ---------------------------------------------------------------

// Tenths of a microsecond: finer than any clock the runs were timed with.
double Tenths(double us) {
    // 12.34 becomes 123.4, rounds to 123 and is written as 12.3.
    return std::round(us * 10.0) / 10.0;
}

// A measurement's variation as the result keeps it: between measurements
// in per cent to a hundredth, so that what is read back gives the same
// long-run intervals again.
using Variation = std::optional<measure::HostVariation>;

// A relative variation of 0.012345 becomes 123.45, rounds to 123 and is kept as 0.0123, which
// Percent writes as 1.23. Rounding a variation that has been stored and read again changes
// nothing, so writing it twice gives the same figures. Source, measurements and degrees stay as
// they are.
Variation AsStored(const Variation& variation) {
    if (!variation) {
        return std::nullopt;
    }
    measure::HostVariation stored = *variation;
    stored.relative = std::round(variation->relative * 10000.0) / 10000.0;
    return stored;
}

// Scales by 10000 and divides by 100, which leaves two decimals of a per cent: 0.0123 is written
// as 1.23. VariationFrom divides by 100 again.
double Percent(double relative) {
    return std::round(relative * 10000.0) / 100.0;
}

// Two numbers in braces make a JSON array, so this is [low, high], or null where the values gave
// no interval.
Json IntervalJson(const std::optional<measure::Interval>& interval) {
    return interval ? Json{Tenths(interval->low), Tenths(interval->high)} : Json(nullptr);
}

// Only where the measurement kept its variation: a result saved before
// reads back to exactly the JSON it was stored as, and so to the same
// content digest, which is how an import knows it is stored already.
void AddLongRun(Json& json, const std::vector<double>& valuesUs, const Variation& variation) {
    // A missing key thus says that no variation was kept, and a null that the variation gave no
    // interval.
    if (variation) {
        json["long_run_ci95_us"] = IntervalJson(measure::LongRunInterval95(valuesUs, *variation));
    }
}

// Works everything out from the runs in microseconds. SeriesFrom does not read it back, so a
// change to how statistics are worked out shows in old results when they are written again.
Json StatisticsJson(const Series& series, const Variation& variation) {
    const std::vector<double> runs = measure::RunsUs(series);
    const measure::RunStatistics statistics = measure::StatisticsOf(runs);
    Json json = {{"median_us", Tenths(statistics.medianUs)},
                 {"standard_deviation_us", Tenths(statistics.standardDeviationUs)},
                 {"mean_ci95_us", IntervalJson(statistics.meanInterval95)}};
    AddLongRun(json, runs, variation);
    // Tells beside the interval what it was built on. The number of measurements and the degrees
    // stand once for the whole result, in the "variation" object that VariationJson writes.
    if (variation) {
        json["long_run_source"] = measure::VariationSourceName(variation->source);
        json["between_measurements_percent"] = Percent(variation->relative);
    }
    json["outlying_runs"] = statistics.outlyingRuns;
    return json;
}

// JSON has no infinity, so infinite degrees are written as null, which VariationFrom turns back
// into infinity.
Json VariationJson(const measure::HostVariation& variation) {
    return {{"between_measurements_percent", Percent(variation.relative)},
            {"source", measure::VariationSourceName(variation.source)},
            {"measurements", variation.measurements},
            {"degrees", std::isinf(variation.degrees) ? Json(nullptr) : Json(variation.degrees)}};
}

// The clock is one value in memory but two fields here, both null where it is not known.
// ObservedFrom puts it together again only if it finds both.
Json ObservedJson(const measure::Observation& observed) {
    const auto& clock = observed.clock;
    return {{"clock_ghz", clock ? Json(clock->ghz) : Json(nullptr)},
            {"clock_source", clock ? Json(clock->source) : Json(nullptr)},
            {"max_temperature_c", Nullable(observed.maxTemperatureC)},
            {"critical_temperature_c", Nullable(observed.criticalTemperatureC)},
            {"package_watts", Nullable(observed.packageWatts)},
            {"joules_per_run", Nullable(observed.joulesPerRun)}};
}

// "reproducible" follows from the two counts, and RetestFrom reads the counts alone.
Json RetestJson(const std::optional<measure::Retest>& retest) {
    if (!retest) {
        return nullptr;
    }
    return {{"series", retest->series},
            {"wrong_series", retest->wrongSeries},
            {"reproducible", retest->Reproducible()}};
}

// The retest is told with the verdict it led to.
Json VerdictJson(const std::optional<measure::CpuVerdict>& verdict,
                 const std::optional<measure::Retest>& retest) {
    // Without a verdict the whole object is null and a retest handed in is not written, which
    // matches RetestFrom, who looks for it inside the verdict.
    if (!verdict) {
        return nullptr;
    }
    return {{"verdict", measure::VerdictName(verdict->verdict)},
            {"reasons", verdict->reasons},
            {"retest", RetestJson(retest)}};
}

// The fields of one series, wherever it stands: a single series, a round, a CPU's entry or the
// single-CPU part of an all-cores result. The callers merge them into their own object, so a new
// key here must not be one that those objects use already. SeriesFrom is its counterpart.
Json SeriesFields(const Series& series, const Variation& variation) {
    return {{"runs_ms", series.runsMs},
            {"runs_us", series.runsUs},
            {"mean_ms", series.meanMs},
            {"mean_us", series.meanUs},
            {"verified", series.Verified()},
            {"wrong_runs", series.wrongRuns},
            {"statistics", StatisticsJson(series, variation)},
            {"observed", ObservedJson(series.observed)}};
}

// The series of every round, and the median of their means with the 95 %
// interval of their mean and of the host's long-run mean; nothing for one
// round.
Json RoundsJson(const std::vector<Series>& rounds, const Variation& variation) {
    if (rounds.empty()) {
        return nullptr;
    }
    Json list = Json::array();
    std::vector<double> means;
    for (const Series& series : rounds) {
        list.push_back(SeriesFields(series, variation));
        // One value per round: the statistics below then describe how the rounds differ from each
        // other, not how the runs within them do.
        means.push_back(static_cast<double>(series.meanUs));
    }
    // For round means of 100, 104 and 102 microseconds the median is 102.0. The interval is null
    // where StatisticsOf gives none.
    const measure::RunStatistics statistics = measure::StatisticsOf(means);
    Json json = {{"series", std::move(list)},
                 {"median_of_means_us", Tenths(statistics.medianUs)},
                 {"means_ci95_us", IntervalJson(statistics.meanInterval95)}};
    AddLongRun(json, means, variation);
    return json;
}

// One CPU's entry: where it sits in the machine, then its series laid flat among the same keys,
// then its rounds and verdict. CpuSeriesFrom relies on that flat layout when it hands the same
// entry to each of its helpers.
Json CpuSeriesJson(const CpuSeries& cpu, const Variation& variation) {
    const sys::LogicalCpu& place = cpu.place;
    Json entry = {{"cpu", place.cpu},
                  {"package", place.package},
                  {"core", place.core},
                  {"siblings", place.siblings},
                  {"kind", place.kind},
                  {"core_type", Nullable(place.coreType)},
                  {"efficiency", Nullable(place.efficiency)}};
    entry.update(SeriesFields(cpu.series, variation));
    entry["rounds"] = RoundsJson(cpu.rounds, variation);
    entry["verdict"] = VerdictJson(cpu.verdict, cpu.retest);
    return entry;
}

Json CpuSeriesList(const std::vector<CpuSeries>& cpus, const Variation& variation) {
    Json list = Json::array();
    for (const CpuSeries& cpu : cpus) {
        list.push_back(CpuSeriesJson(cpu, variation));
    }
    return list;
}

// A short summary for "fastest" and "slowest"; the CPU's full entry stands in "cpus", which is
// where reading takes it from.
Json MeanOf(const CpuSeries& cpu) {
    return {{"cpu", cpu.place.cpu}, {"mean_ms", cpu.series.meanMs}, {"mean_us", cpu.series.meanUs}};
}

// ToJson calls AddModeFields through std::visit with a generic lambda, so each result type in the
// variant needs an overload, even one that adds nothing.
void AddModeFields(Json& json, const SeriesResult& result, const Variation& variation) {
    json["pinned_cpu"] = Nullable(result.pinnedCpu);
    // The update comes before "verified" and "rounds" are set, since it would overwrite a key that
    // stands already, the overall "verified" from ToJson among them.
    json.update(SeriesFields(result.series, variation));
    // The first round's fields above say "verified" of that round alone; the
    // result is verified only where every round is.
    json["verified"] = result.Verified();
    json["rounds"] = RoundsJson(result.rounds, variation);
}

// The two means are picked out of the CPU list, so this must be called with at least one CPU in
// it; ReadModeFields refuses a list without any.
void AddModeFields(Json& json, const PerCoreResult& result, const Variation& variation) {
    json["cpus"] = CpuSeriesList(result.cpus, variation);
    json["fastest"] = MeanOf(result.Fastest());
    json["slowest"] = MeanOf(result.Slowest());
    json["mean_spread"] = Nullable(result.meanSpread);
}

void AddModeFields(Json& json, const AllCoresResult& result, const Variation& variation) {
    // The assignment makes the object and the update below adds the series to it. The other way
    // round, the assignment would replace the series fields with the CPU number alone.
    json["single"] = {{"cpu", result.singleCpu}};
    json["single"].update(SeriesFields(result.single, variation));
    json["cpus"] = CpuSeriesList(result.cpus, variation);
    json["all_core_mean_ms"] = result.allCoreMeanMs;
    json["all_core_mean_us"] = result.allCoreMeanUs;
    json["multi_core_ratio"] = Nullable(result.multiCoreRatio);
}

// The kernel of a CPU's last run, by its place among the kernels named once.
Json KernelIndex(std::vector<std::string>& kernels, const std::string& kernel) {
    // No run finished yet, or a timeline without kernel names: null, and nothing joins the list.
    // That an unnamed kernel adds no name is what lets TimelineJson tell such timelines by an
    // empty list.
    if (kernel.empty()) {
        return nullptr;
    }
    // Adds a name the first time it is met: the names "a", "b", "a" give 0, 1, 0 and the list
    // ["a", "b"]. Places given out stay right because names are added at the end alone.
    auto found = std::ranges::find(kernels, kernel);
    if (found == kernels.end()) {
        // insert may move the strings to new memory, which makes the old iterator invalid; the one
        // it returns points at the new name.
        found = kernels.insert(kernels.end(), kernel);
    }
    return found - kernels.begin();
}

// By column, one array per figure and CPU: an hour on 192 CPUs is 3,600
// samples of each, and names repeated in every sample would triple it.
Json TimelineJson(const std::vector<measure::TimelineSample>& timeline) {
    // "at_s" and "package_watts" have one element per sample; the vectors below hold one column
    // per CPU, by its position in the samples.
    Json at = Json::array(), watts = Json::array();
    std::vector<Json> runs, lastRun, lastRunKernel, ghz, temperature;
    std::vector<std::string> kernels;
    for (const auto& sample : timeline) {
        at.push_back(Seconds(sample.at));
        watts.push_back(Nullable(sample.packageWatts));
        // The first sample makes an empty array for every CPU; later ones of the same size change
        // nothing. Columns go by position, so the samples must list the same CPUs in the same
        // order, or figures would land under another CPU's number.
        runs.resize(sample.cpus.size(), Json::array());
        lastRun.resize(sample.cpus.size(), Json::array());
        lastRunKernel.resize(sample.cpus.size(), Json::array());
        ghz.resize(sample.cpus.size(), Json::array());
        temperature.resize(sample.cpus.size(), Json::array());
        for (std::size_t i = 0; i < sample.cpus.size(); ++i) {
            const measure::CpuProgress& cpu = sample.cpus[i];
            runs[i].push_back(cpu.runsVerified);
            lastRun[i].push_back(Nullable(cpu.lastRunUs));
            lastRunKernel[i].push_back(KernelIndex(kernels, cpu.lastRunKernel));
            // A figure that is not known is pushed as null rather than left out, because the place
            // in the column is what ties it to its sample.
            ghz[i].push_back(Nullable(cpu.ghz));
            temperature[i].push_back(Nullable(cpu.temperatureC));
        }
    }
    // A timeline read from a result saved before the kernels were kept is
    // written back as it was, so that its content digest stays the same.
    const bool named = !kernels.empty();
    Json cpus = Json::array();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // front() is there to be read: `runs` has entries only if a sample had CPUs. The columns
        // are moved out, as an hour's worth is large and they are not needed again.
        Json cpu = {{"cpu", timeline.front().cpus[i].cpu},
                    {"runs_verified", std::move(runs[i])},
                    {"last_run_us", std::move(lastRun[i])},
                    {"clock_ghz", std::move(ghz[i])},
                    {"temperature_c", std::move(temperature[i])}};
        if (named) {
            cpu["last_run_kernel"] = std::move(lastRunKernel[i]);
        }
        cpus.push_back(std::move(cpu));
    }
    Json json = {
        {"at_s", std::move(at)}, {"package_watts", std::move(watts)}, {"cpus", std::move(cpus)}};
    if (named) {
        json["kernels"] = std::move(kernels);
    }
    return json;
}

// Whole machine words as hexadecimal text: a reader in JavaScript would
// round them, and the differing bits are what a person looks at.
std::string Word(std::uint64_t word) {
    // Padded to sixteen digits, so that two words can be compared digit by digit: 255 is written
    // as 0x00000000000000ff. WordFrom reads it back.
    return fmt::format("0x{:016x}", word);
}

// The differing bits are the exclusive or of the two words: 0xc expected and 0xa found differ in
// 0x6. They follow from the words, so MismatchFrom does not read them.
Json MismatchJson(const std::optional<measure::KernelMismatch>& mismatch) {
    if (!mismatch) {
        return nullptr;
    }
    return {{"part", mismatch->part},
            {"word", Nullable(mismatch->word)},
            {"address", mismatch->address ? Json(Word(*mismatch->address)) : Json(nullptr)},
            {"expected", Word(mismatch->expected)},
            {"actual", Word(mismatch->actual)},
            {"differing_bits", Word(mismatch->expected ^ mismatch->actual)}};
}

// To the nanosecond it was timed in, which reads back to the same count.
double WorkSeconds(std::int64_t ns) {
    // 1500000001 ns is written as 1.500000001. WorkNsFrom multiplies and rounds to get the count
    // back.
    return static_cast<double>(ns) / 1e9;
}

// The operations are kept beside the rate, so that a rate of a resumed
// test's two parts can be worked out again; the rate is for the reader.
void AddWork(Json& json, measure::kernels::RateUnit unit, std::uint64_t operations,
             std::int64_t workNs) {
    json["operations"] = operations;
    json["work_s"] = WorkSeconds(workNs);
    // Null where RateOf gives no rate. It is not read back: operations and time are enough to work
    // it out.
    json["rate"] = Nullable(measure::RateOf(unit, operations, workNs));
}

// The parts are rated in their kernel's unit, so the unit is written once, with the kernel.
Json PartsJson(const measure::StressKernelResult& kernel) {
    Json parts = Json::array();
    for (const measure::StressPartWork& part : kernel.parts) {
        Json json = {{"name", part.name}};
        AddWork(json, kernel.RateUnit(), part.operations, part.workNs);
        parts.push_back(std::move(json));
    }
    return parts;
}

// Only where it kept its work: a result saved before reads back to the
// JSON it was stored as.
Json KernelJson(const measure::StressKernelResult& kernel) {
    // "first_mismatch" is written even when there was none, as null, because KernelsFrom requires
    // the key.
    Json json = {{"name", kernel.name},
                 {"units_verified", kernel.unitsVerified},
                 {"wrong_units", kernel.wrongUnits},
                 {"first_mismatch", MismatchJson(kernel.firstMismatch)}};
    if (kernel.KeptWork()) {
        AddWork(json, kernel.RateUnit(), kernel.operations, kernel.workNs);
        json["rate_unit"] = measure::RateUnitName(kernel.RateUnit());
        // An empty list is left out, which PartsFrom reads as no parts.
        if (!kernel.parts.empty()) {
            json["parts"] = PartsJson(kernel);
        }
    }
    return json;
}

Json KernelsJson(const std::vector<measure::StressKernelResult>& kernels) {
    Json list = Json::array();
    for (const measure::StressKernelResult& kernel : kernels) {
        list.push_back(KernelJson(kernel));
    }
    return list;
}

// Counts units of one kernel, where RetestJson counts whole series. It stands directly in the
// CPU's entry, not within the verdict.
Json StressRetestJson(const std::optional<measure::StressRetest>& retest) {
    if (!retest) {
        return nullptr;
    }
    return {
        {"kernel", retest->kernel}, {"units", retest->units}, {"wrong_units", retest->wrongUnits}};
}

// A stress test keeps no runs to give an interval of.
void AddModeFields(Json& json, const StressResult& result, const Variation&) {
    // The time it ran is kept to the millisecond, while the planned time and the cycle are whole
    // seconds and are read as such.
    json["duration_s"] = Seconds(result.duration);
    json["planned_s"] = result.planned.count();
    // The flag stands beside the signal's number because the reader decides by the flag, and the
    // unversioned format had the flag without the number.
    json["interrupted"] = result.interruptedBy.has_value();
    json["interrupted_by"] = Nullable(result.interruptedBy);
    json["cycle_s"] = result.cycle ? Json(result.cycle->count()) : Json(nullptr);
    json["stop_on_error"] = result.stopOnError;
    // Said only of a test that carried on another: results before it lack it.
    if (result.resumed) {
        json["resumed"] = true;
    }
    json["pattern"] = measure::PatternName(result.bursts);
    // Said only where the processor lacked one: results before it lack it.
    if (!result.lackedKernels.empty()) {
        Json lacked = Json::array();
        for (const measure::LackedKernel& kernel : result.lackedKernels) {
            lacked.push_back({{"kernel", kernel.name}, {"why", kernel.why}});
        }
        json["kernels_lacked"] = std::move(lacked);
    }
    Json cpus = Json::array();
    for (const StressCpuResult& cpu : result.cpus) {
        // The verdict is given no retest here, as a stress test's retest has its own key below.
        // "result" is worked out from the other fields and not read back, whereas "pinned" is
        // read.
        cpus.push_back({{"cpu", cpu.cpu},
                        {"kind", cpu.kind},
                        {"result", measure::OutcomeName(cpu.Result())},
                        {"pinned", cpu.pinned},
                        {"runs_verified", cpu.runsVerified},
                        {"mean_us", Nullable(cpu.meanUs)},
                        {"wrong_runs", cpu.wrongRuns},
                        {"wrong_runs_at_s", SecondsOf(cpu.wrongRunsAt)},
                        {"observed", ObservedJson(cpu.observed)},
                        {"verdict", VerdictJson(cpu.verdict, std::nullopt)},
                        {"kernels", KernelsJson(cpu.kernels)},
                        {"retest", StressRetestJson(cpu.retest)},
                        {"work_s", cpu.workTime ? Json(Seconds(*cpu.workTime)) : Json(nullptr)}});
    }
    json["cpus"] = std::move(cpus);
    // Both lists repeat what the CPUs' own results say, for a reader who wants just the numbers;
    // reading passes over them.
    json["failed_cpus"] = result.CpusWith(StressCpuResult::Outcome::Failed);
    json["untested_cpus"] = result.CpusWith(StressCpuResult::Outcome::NotTested);
    json["timeline"] = TimelineJson(result.timeline);
}

// Adds nothing, but std::visit in ToJson needs an overload for this type too.
void AddModeFields(Json&, const SystemOnlyResult&, const Variation&) {}

// Null as a whole means that nothing was found out about frequency scaling; nulls inside mean that
// single settings were not.
Json FrequencyJson(const std::optional<sys::FrequencyScaling>& scaling) {
    if (!scaling) {
        return nullptr;
    }
    Json cpus = Json::array();
    for (const auto& cpu : scaling->cpus) {
        cpus.push_back({{"cpu", cpu.cpu},
                        {"governor", Nullable(cpu.governor)},
                        {"current_khz", Nullable(cpu.currentKhz)},
                        {"max_khz", Nullable(cpu.maxKhz)}});
    }
    return {{"driver", Nullable(scaling->driver)},
            {"governors", scaling->governors},
            {"boost", Nullable(scaling->boost)},
            {"amd_pstate_status", Nullable(scaling->amdPstateStatus)},
            {"cpus", std::move(cpus)}};
}

// The caller must have checked that there is a host, since it is dereferenced here. The processor
// and the kernel release are copied from the system report to make the host complete on its own;
// HostFrom leaves them out because SystemFrom reads the originals.
Json HostJson(const measure::Measurement& measurement) {
    const sys::Host& host = *measurement.host;
    return {{"name", Nullable(host.name)},
            {"machine_id", Nullable(host.machineId)},
            {"processor", Nullable(measurement.system.processor)},
            {"microcode", Nullable(host.microcode)},
            {"board_vendor", Nullable(host.boardVendor)},
            {"board_name", Nullable(host.boardName)},
            {"bios_version", Nullable(host.biosVersion)},
            {"kernel", measurement.system.kernel.release}};
}

sys::Host HostFrom(const Json& json) {
    return {.name = Optional<std::string>(json, "name"),
            .machineId = Optional<std::string>(json, "machine_id"),
            .microcode = Optional<std::string>(json, "microcode"),
            .boardVendor = Optional<std::string>(json, "board_vendor"),
            .boardName = Optional<std::string>(json, "board_name"),
            .biosVersion = Optional<std::string>(json, "bios_version")};
}

// Holds more than the system report: the program's build, the time of measuring and the realtime
// flag are here too, and FromJson fetches those from this object itself.
Json SystemJson(const measure::Measurement& measurement) {
    const sys::SystemReport& report = measurement.system;
    const measure::Build& build = measurement.build;
    return {{"kernel",
             {{"name", report.kernel.name},
              {"release", report.kernel.release},
              {"version", report.kernel.version},
              {"machine", report.kernel.machine}}},
            {"processor", Nullable(report.processor)},
            {"allowed_cpus", report.allowedCpus},
            {"online_cpus", report.onlineCpus},
            {"smt", Nullable(report.smt)},
            {"cpufreq", FrequencyJson(report.frequency)},
            {"hypervisor",
             {{"present", report.hypervisor.present}, {"name", Nullable(report.hypervisor.name)}}},
            {"pellucor",
             {{"version", build.version},
              {"engine_compiler", build.engineCompiler},
              {"engine_flags", build.engineFlags},
              {"engine_digest", build.engineDigest}}},
            {"measured_at", measurement.measuredAt},
            {"realtime", Nullable(measurement.realtime)}};
}

// A list of entries rather than an object by CPU, because one of them may belong to no particular
// CPU: a negative key is written as null, which ConditionsFrom reads as measure::UnpinnedCpu.
Json SlowerThanEarlierJson(const std::map<int, double>& slower) {
    Json list = Json::array();
    for (const auto& [cpu, fraction] : slower) {
        list.push_back({{"cpu", cpu < 0 ? Json(nullptr) : Json(cpu)}, {"slower", fraction}});
    }
    return list;
}

// JSON keys are text, so CPU 3 with a share of 0.25 becomes {"3": 0.25}. SharesFrom turns the keys
// into numbers again.
Json SharesJson(const std::map<int, double>& shares) {
    Json json = Json::object();
    for (const auto& [cpu, share] : shares) {
        json[std::to_string(cpu)] = share;
    }
    return json;
}

// The host's share is written only where it took some, as results without
// it have always been.
Json ConditionsJson(const measure::Conditions& conditions) {
    // Empty shares are null here but leave out the key for "steal_cpu_share" below. ConditionsFrom
    // expects just that: it requires the first key and looks whether the second is there.
    Json json{{"others_cpu_share",
               conditions.othersShare.empty() ? Json(nullptr) : SharesJson(conditions.othersShare)},
              {"throttled", Nullable(conditions.throttled)},
              {"throttled_cpus", conditions.throttledCpus},
              {"slower_than_earlier", SlowerThanEarlierJson(conditions.slowerThanEarlier)},
              {"run_spread", Nullable(conditions.runSpread)}};
    if (!conditions.stealShare.empty()) {
        json["steal_cpu_share"] = SharesJson(conditions.stealShare);
    }
    return json;
}

// --- Reading ---------------------------------------------------------------

// Results taken before these were kept have none.
measure::Observation ObservedFrom(const Json& entry) {
    const auto found = entry.find("observed");
    if (found == entry.end() || !found->is_object()) {
        return {};
    }
    const Json& observed = *found;
    measure::Observation read{
        .maxTemperatureC = Optional<double>(observed, "max_temperature_c"),
        .criticalTemperatureC = Optional<double>(observed, "critical_temperature_c"),
        .packageWatts = Optional<double>(observed, "package_watts"),
        .joulesPerRun = Optional<double>(observed, "joules_per_run")};
    const auto ghz = Optional<double>(observed, "clock_ghz");
    const auto source = Optional<std::string>(observed, "clock_source");
    // A speed without its source, or a source without its speed, is dropped rather than half
    // filled in.
    if (ghz && source) {
        read.clock = measure::CpuClock{*source, *ghz};
    }
    return read;
}

// Looks inside the verdict, where VerdictJson put it. A missing verdict, a null one and a verdict
// without a retest all come to "no retest".
std::optional<measure::Retest> RetestFrom(const Json& entry) {
    const auto verdict = entry.find("verdict");
    if (verdict == entry.end() || !verdict->is_object()) {
        return std::nullopt;
    }
    const auto found = verdict->find("retest");
    if (found == verdict->end() || found->is_null()) {
        return std::nullopt;
    }
    return measure::Retest{WholeAt<int>(*found, "series"), WholeAt<int>(*found, "wrong_series")};
}

std::optional<measure::CpuVerdict> VerdictFrom(const Json& entry) {
    const auto found = entry.find("verdict");
    if (found == entry.end() || found->is_null()) {
        return std::nullopt;
    }
    // The name must be one that measure knows: a verdict that is not known is refused, not read as
    // none, which would quietly lose it.
    const auto verdict = measure::VerdictNamed(found->at("verdict").get<std::string>());
    if (!verdict) {
        throw FormatError(_("an unknown verdict"));
    }
    return measure::CpuVerdict{*verdict, found->at("reasons").get<std::vector<std::string>>()};
}

// Takes the runs, means, wrong runs and observations. "verified" and "statistics" in the same
// object are not looked at, since the series gives them again when it is written.
Series SeriesFrom(const Json& json) {
    return {.runsMs = WholesAt<std::int32_t>(json, "runs_ms"),
            .runsUs = WholesAt<std::int64_t>(json, "runs_us"),
            .meanMs = WholeAt<std::int32_t>(json, "mean_ms"),
            .meanUs = WholeAt<std::int64_t>(json, "mean_us"),
            .wrongRuns = WholesAt<int>(json, "wrong_runs"),
            .observed = ObservedFrom(json)};
}

std::vector<Series> RoundsFrom(const Json& json) {
    std::vector<Series> rounds;
    const auto found = json.find("rounds");
    // Null or a missing key means that there was one round, and the list stays empty, as
    // RoundsJson had it. The medians and intervals beside "series" are not read.
    if (found != json.end() && found->is_object()) {
        for (const Json& series : found->at("series")) {
            rounds.push_back(SeriesFrom(series));
        }
    }
    return rounds;
}

std::vector<CpuSeries> CpuSeriesFrom(const Json& list) {
    std::vector<CpuSeries> cpus;
    for (const Json& entry : list) {
        // Results without "siblings" get an empty list, and a missing core type or efficiency
        // stays unknown; the other fields must be there.
        sys::LogicalCpu place{
            .cpu = WholeAt<int>(entry, "cpu"),
            .package = WholeAt<int>(entry, "package"),
            .core = WholeAt<int>(entry, "core"),
            .siblings = WholesOf<int>(entry.value("siblings", Json::array()), "siblings"),
            .kind = entry.at("kind").get<std::string>(),
            .coreType = Optional<std::string>(entry, "core_type"),
            .efficiency = Optional<int>(entry, "efficiency")};
        // Filled by position, so the order has to follow the fields of CpuSeries. All four helpers
        // read the same entry, in which the series fields lie flat.
        cpus.push_back({std::move(place), SeriesFrom(entry), RoundsFrom(entry), RetestFrom(entry),
                        VerdictFrom(entry)});
    }
    return cpus;
}

// ModeResultFrom picks the overload by the mode's result type. The version is passed to all of
// them, though this one has no field that depends on it.
void ReadModeFields(const Json& json, int, SeriesResult& result) {
    result.pinnedCpu = Optional<int>(json, "pinned_cpu");
    result.series = SeriesFrom(json);
    result.rounds = RoundsFrom(json);
}

void ReadModeFields(const Json& json, int version, PerCoreResult& result) {
    result.cpus = CpuSeriesFrom(json.at("cpus"));
    // Writing the result again asks for its fastest and slowest CPU, which an empty list could not
    // give.
    if (result.cpus.empty()) {
        throw FormatError(_("a per-core result without CPUs"));
    }
    if (version == Unversioned) {
        // The unversioned format had per cent under another key: 12.5 there becomes 0.125. It had
        // to be there, while "mean_spread" may be null.
        result.meanSpread = json.at("spread_percent").get<double>() / 100.0;
    } else {
        result.meanSpread = Optional<double>(json, "mean_spread");
    }
}

void ReadModeFields(const Json& json, int, AllCoresResult& result) {
    // The CPU number and the series fields share this object, so the same one is handed to
    // SeriesFrom.
    const Json& single = json.at("single");
    result.singleCpu = WholeAt<int>(single, "cpu");
    result.single = SeriesFrom(single);
    result.cpus = CpuSeriesFrom(json.at("cpus"));
    result.allCoreMeanMs = WholeAt<std::int32_t>(json, "all_core_mean_ms");
    result.allCoreMeanUs = WholeAt<std::int64_t>(json, "all_core_mean_us");
    result.multiCoreRatio = Optional<double>(json, "multi_core_ratio");
}

std::vector<std::chrono::milliseconds> MillisecondsOf(const Json& seconds, std::string_view name) {
    std::vector<std::chrono::milliseconds> durations;
    for (const Json& value : seconds) {
        durations.push_back(Milliseconds(value, name));
    }
    return durations;
}

std::uint64_t WordFrom(const Json& json, const char* name) {
    const std::string text = json.at(name).get<std::string>();
    std::uint64_t word = 0;
    // Steps over "0x", which std::from_chars does not accept in base 16, but by no more characters
    // than there are, so that `digits` does not pass the end of a shorter text.
    const char* digits = text.data() + std::min<std::size_t>(2, text.size());
    const char* end = text.data() + text.size();
    const auto read = std::from_chars(digits, end, word, 16);
    // Three ways to fail: no "0x" in front; no digits, or more than 64 bits hold, which set the
    // error code; and characters left over, as in "0x12g". Fewer than sixteen digits are fine:
    // "0xff" reads as 255.
    if (!text.starts_with("0x") || read.ec != std::errc() || read.ptr != end) {
        throw FormatError(fmt::format(fmt::runtime(_("{} is not a hexadecimal word")), name));
    }
    return word;
}

std::optional<measure::KernelMismatch> MismatchFrom(const Json& json) {
    if (json.is_null()) {
        return std::nullopt;
    }
    measure::KernelMismatch mismatch{.part = json.at("part").get<std::string>(),
                                     .word = Optional<std::uint64_t>(json, "word"),
                                     .expected = WordFrom(json, "expected"),
                                     .actual = WordFrom(json, "actual")};
    // The address may be null but its key must be there; "word", read by Optional, may also be
    // missing.
    if (!json.at("address").is_null()) {
        mismatch.address = WordFrom(json, "address");
    }
    return mismatch;
}

// Nothing in results saved before kernels kept their work.
std::int64_t WorkNsFrom(const Json& json) {
    const auto found = json.find("work_s");
    if (found == json.end()) {
        return 0;
    }
    const double seconds = found->get<double>();
    // Never negative; beyond this, far beyond any test, nanoseconds would
    // overflow their count.
    constexpr double Farthest = 1e9;
    // The negated form refuses NaN too. At the bound the count is 1e9 * 1e9 = 1e18 ns, within 64
    // bits.
    if (!(seconds >= 0.0 && seconds <= Farthest)) {
        throw FormatError(
            fmt::format(fmt::runtime(_("{} is {}, out of range")), "work_s", found->dump()));
    }
    return std::llround(seconds * 1e9);
}

std::vector<measure::StressPartWork> PartsFrom(const Json& kernel) {
    std::vector<measure::StressPartWork> parts;
    for (const Json& part : kernel.value("parts", Json::array())) {
        parts.push_back({.name = part.at("name").get<std::string>(),
                         .operations = WholeAt<std::uint64_t>(part, "operations"),
                         .workNs = WorkNsFrom(part)});
    }
    return parts;
}

// Results saved before stress tests ran kernels ran the workload alone.
std::vector<measure::StressKernelResult> KernelsFrom(const Json& entry,
                                                     const StressCpuResult& cpu) {
    // `cpu` must already have its verified and wrong runs, from which the single kernel of an
    // older result is made up: with 40 verified runs and 2 wrong ones it gets 40 verified units
    // and 2 wrong units.
    const auto found = entry.find("kernels");
    if (found == entry.end()) {
        return {{.name = std::string(measure::kernels::WorkloadKernel().name),
                 .unitsVerified = cpu.runsVerified,
                 .wrongUnits = static_cast<std::int64_t>(cpu.wrongRuns.size())}};
    }
    std::vector<measure::StressKernelResult> kernels;
    for (const Json& kernel : *found) {
        // Operations, work time and parts may be missing and then read as 0, 0 and none. The name,
        // the unit counts and the mismatch must be there.
        kernels.push_back({.name = kernel.at("name").get<std::string>(),
                           .unitsVerified = WholeAt<std::int64_t>(kernel, "units_verified"),
                           .wrongUnits = WholeAt<std::int64_t>(kernel, "wrong_units"),
                           .firstMismatch = MismatchFrom(kernel.at("first_mismatch")),
                           .operations = Optional<std::uint64_t>(kernel, "operations").value_or(0),
                           .workNs = WorkNsFrom(kernel),
                           .parts = PartsFrom(kernel)});
    }
    return kernels;
}

std::optional<measure::StressRetest> StressRetestFrom(const Json& entry) {
    const auto found = entry.find("retest");
    if (found == entry.end() || found->is_null()) {
        return std::nullopt;
    }
    return measure::StressRetest{.kernel = found->at("kernel").get<std::string>(),
                                 .units = WholeAt<int>(*found, "units"),
                                 .wrongUnits = WholeAt<int>(*found, "wrong_units")};
}

// The same key as in a kernel's entry, but this is the CPU's own: kept to the millisecond, and
// allowed to be null, where "not known" differs from no time at all.
std::optional<std::chrono::milliseconds> WorkTimeFrom(const Json& entry) {
    const auto found = entry.find("work_s");
    if (found == entry.end() || found->is_null()) {
        return std::nullopt;
    }
    return Milliseconds(*found, "work_s");
}

// Before version 1 a CPU that could not be pinned was only "failed", with
// no wrong run.
StressCpuResult StressCpuFrom(const Json& entry, int version) {
    StressCpuResult cpu{.cpu = WholeAt<int>(entry, "cpu"),
                        .kind = entry.value("kind", std::string("uniform")),
                        .runsVerified = WholeAt<std::int64_t>(entry, "runs_verified"),
                        .wrongRuns = WholesAt<std::int64_t>(entry, "wrong_runs"),
                        .wrongRunsAt = MillisecondsOf(entry.value("wrong_runs_at_s", Json::array()),
                                                      "wrong_runs_at_s"),
                        .meanUs = Optional<std::int64_t>(entry, "mean_us"),
                        .observed = ObservedFrom(entry),
                        .verdict = VerdictFrom(entry)};
    // For an unversioned result, "failed" with no wrong runs gives not pinned, "failed" with a
    // wrong run gives pinned, and not "failed" gives pinned. It needs the wrong runs read above.
    cpu.pinned = version == Unversioned ? !(entry.at("failed").get<bool>() && cpu.wrongRuns.empty())
                                        : entry.at("pinned").get<bool>();
    // Comes after the runs are read, because KernelsFrom may build its answer from them.
    cpu.kernels = KernelsFrom(entry, cpu);
    cpu.retest = StressRetestFrom(entry);
    cpu.workTime = WorkTimeFrom(entry);
    return cpu;
}

// at() throws where the column is shorter than asked for, so a timeline whose columns do not all
// reach its last sample is refused rather than read past its end.
template <typename Value>
std::optional<Value> NullableAt(const Json& column, std::size_t i) {
    return column.at(i).is_null() ? std::nullopt : std::optional(column.at(i).get<Value>());
}

// Nothing in timelines saved before it was kept.
std::string LastRunKernel(const Json& cpu, std::size_t sample,
                          const std::vector<std::string>& kernels) {
    const auto column = cpu.find("last_run_kernel");
    if (column == cpu.end()) {
        return "";
    }
    // Null is a sample for which no kernel was named, and gives the empty name that KernelIndex
    // writes as null again.
    const auto index = NullableAt<std::int64_t>(*column, sample);
    if (!index) {
        return "";
    }
    // The index comes from the input, so it is checked before it is used: with two kernels listed,
    // 0 and 1 are good and 2 is refused. The sign is tested first, since a negative number cast to
    // std::size_t becomes a huge one.
    if (*index < 0 || static_cast<std::size_t>(*index) >= kernels.size()) {
        throw FormatError(_("a timeline names a kernel it does not list"));
    }
    return kernels[static_cast<std::size_t>(*index)];
}

// Turns the columns of TimelineJson back into samples. "at_s" says how many samples there are, and
// element `sample` of every column belongs to the same moment.
std::vector<measure::TimelineSample> TimelineFrom(const Json& json) {
    std::vector<measure::TimelineSample> timeline;
    const auto kernels = json.value("kernels", std::vector<std::string>());
    const Json& at = json.at("at_s");
    for (std::size_t sample = 0; sample < at.size(); ++sample) {
        measure::TimelineSample read{
            .at = Milliseconds(at.at(sample), "at_s"),
            .packageWatts = NullableAt<double>(json.at("package_watts"), sample)};
        for (const Json& cpu : json.at("cpus")) {
            // The CPU's number stands once per column and is repeated in each sample.
            read.cpus.push_back(
                {.cpu = WholeAt<int>(cpu, "cpu"),
                 .runsVerified =
                     Whole<std::int64_t>(cpu.at("runs_verified").at(sample), "runs_verified"),
                 .lastRunUs = NullableAt<std::int64_t>(cpu.at("last_run_us"), sample),
                 .lastRunKernel = LastRunKernel(cpu, sample, kernels),
                 .ghz = NullableAt<double>(cpu.at("clock_ghz"), sample),
                 .temperatureC = NullableAt<double>(cpu.at("temperature_c"), sample)});
        }
        timeline.push_back(std::move(read));
    }
    return timeline;
}

void ReadModeFields(const Json& json, int version, StressResult& result) {
    result.duration = Milliseconds(json.at("duration_s"), "duration_s");
    result.planned = std::chrono::seconds(WholeAt<std::int64_t>(json, "planned_s"));
    // The flag decides: "interrupted_by" is not looked at unless it is true, and in a versioned
    // result it must then be a number.
    if (json.at("interrupted").get<bool>()) {
        // The unversioned format did not say which signal.
        result.interruptedBy = version == Unversioned ? 0 : WholeAt<int>(json, "interrupted_by");
    }
    if (const auto cycle = Optional<std::int64_t>(json, "cycle_s")) {
        result.cycle = std::chrono::seconds(*cycle);
    }
    result.stopOnError = json.at("stop_on_error").get<bool>();
    result.resumed = json.value("resumed", false);
    // The pattern is a name in the JSON but a flag in memory: the name for bursts gives true, and
    // any other text gives false.
    result.bursts = json.value("pattern", std::string()) == measure::PatternName(true);
    for (const Json& entry : json.at("cpus")) {
        result.cpus.push_back(StressCpuFrom(entry, version));
    }
    for (const Json& lacked : json.value("kernels_lacked", Json::array())) {
        result.lackedKernels.push_back(
            {lacked.at("kernel").get<std::string>(), lacked.at("why").get<std::string>()});
    }
    // A missing timeline leaves the result with an empty one.
    if (const auto timeline = json.find("timeline"); timeline != json.end()) {
        result.timeline = TimelineFrom(*timeline);
    }
}

// Nothing to read, but ModeResultFrom calls this for every mode's result type, so the overload
// must exist.
void ReadModeFields(const Json&, int, SystemOnlyResult&) {}

sys::SystemReport SystemFrom(const Json& json) {
    sys::SystemReport report;
    const Json& kernel = json.at("kernel");
    // Filled by position: name, release, version, machine.
    report.kernel = {kernel.at("name").get<std::string>(), kernel.at("release").get<std::string>(),
                     kernel.at("version").get<std::string>(),
                     kernel.at("machine").get<std::string>()};
    report.processor = Optional<std::string>(json, "processor");
    report.allowedCpus = WholesAt<int>(json, "allowed_cpus");
    report.onlineCpus = WholesAt<int>(json, "online_cpus");
    report.smt = Optional<bool>(json, "smt");
    // The key must be there; null means that nothing was known about scaling and leaves
    // `frequency` empty.
    if (const Json& cpufreq = json.at("cpufreq"); !cpufreq.is_null()) {
        sys::FrequencyScaling scaling{
            .driver = Optional<std::string>(cpufreq, "driver"),
            .governors = cpufreq.at("governors").get<std::vector<std::string>>(),
            .boost = Optional<bool>(cpufreq, "boost"),
            .amdPstateStatus = Optional<std::string>(cpufreq, "amd_pstate_status")};
        for (const Json& cpu : cpufreq.at("cpus")) {
            scaling.cpus.push_back({.cpu = WholeAt<int>(cpu, "cpu"),
                                    .governor = Optional<std::string>(cpu, "governor"),
                                    .currentKhz = Optional<std::uint64_t>(cpu, "current_khz"),
                                    .maxKhz = Optional<std::uint64_t>(cpu, "max_khz")});
        }
        report.frequency = std::move(scaling);
    }
    const Json& hypervisor = json.at("hypervisor");
    report.hypervisor = {hypervisor.at("present").get<bool>(),
                         Optional<std::string>(hypervisor, "name")};
    return report;
}

measure::Build BuildFrom(const Json& json) {
    return {.version = json.at("version").get<std::string>(),
            .engineCompiler = json.at("engine_compiler").get<std::string>(),
            .engineFlags = json.at("engine_flags").get<std::string>(),
            .engineDigest = json.at("engine_digest").get<std::string>()};
}

// The key's text must be a whole number that fits an int; anything else refuses the result, and
// the message names both the field and the key.
std::map<int, double> SharesFrom(const Json& shares, std::string_view name) {
    std::map<int, double> byCpu;
    for (const auto& [key, share] : shares.items()) {
        const auto cpu = sys::WholeNumber<int>(key);
        if (!cpu) {
            throw FormatError(fmt::format(
                fmt::runtime(_("{} has the key '{}', which is no CPU number")), name, key));
        }
        byCpu[*cpu] = share.get<double>();
    }
    return byCpu;
}

measure::Conditions ConditionsFrom(const Json& json, int version) {
    measure::Conditions conditions;
    if (const Json& shares = json.at("others_cpu_share"); !shares.is_null()) {
        conditions.othersShare = SharesFrom(shares, "others_cpu_share");
    }
    if (const auto steal = json.find("steal_cpu_share"); steal != json.end()) {
        conditions.stealShare = SharesFrom(*steal, "steal_cpu_share");
    }
    conditions.throttled = Optional<bool>(json, "throttled");
    const auto throttledCpus =
        WholesOf<int>(json.value("throttled_cpus", Json::array()), "throttled_cpus");
    // Read as a list first, so that each number passes the checks of Whole before it goes into the
    // conditions' own container.
    conditions.throttledCpus = {throttledCpus.begin(), throttledCpus.end()};
    for (const Json& entry : json.value("slower_than_earlier", Json::array())) {
        // Undoes SlowerThanEarlierJson: a null or missing CPU goes under measure::UnpinnedCpu.
        // Where two entries name the same CPU, the later one stands.
        conditions.slowerThanEarlier[Optional<int>(entry, "cpu").value_or(measure::UnpinnedCpu)] =
            entry.at("slower").get<double>();
    }
    // The same figure under its older name in the unversioned format.
    conditions.runSpread = Optional<double>(json, version == Unversioned ? "spread" : "run_spread");
    return conditions;
}

// Infinite degrees, a variation taken as known, are null.
Variation VariationFrom(const Json& json) {
    const auto found = json.find("variation");
    if (found == json.end() || found->is_null()) {
        return std::nullopt;
    }
    const auto name = found->at("source").get<std::string>();
    const auto source = measure::VariationSourceNamed(name);
    if (!source) {
        throw FormatError(fmt::format(fmt::runtime(_("an unknown variation source '{}'")), name));
    }
    // Brings the percentage back to a fraction: 1.23 becomes 0.0123. The degrees may be null or
    // missing, but the source, the percentage and the number of measurements are required.
    return measure::HostVariation{
        .relative = found->at("between_measurements_percent").get<double>() / 100.0,
        .source = *source,
        .measurements = WholeAt<int>(*found, "measurements"),
        .degrees =
            Optional<double>(*found, "degrees").value_or(std::numeric_limits<double>::infinity())};
}

measure::WarningCode WarningCodeFrom(const Json& json) {
    const auto name = json.get<std::string>();
    // A code that is not known is an error, since a warning read without its meaning could not be
    // shown or written again.
    const auto code = measure::WarningNamed(name);
    if (!code) {
        throw FormatError(fmt::format(fmt::runtime(_("an unknown warning code '{}'")), name));
    }
    return *code;
}

std::vector<measure::Warning> WarningsFrom(const Json& list, int version,
                                           const std::vector<std::string>& texts) {
    std::vector<measure::Warning> warnings;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The unversioned format has a plain list of code names. Their texts come from the caller
        // and are matched by position, with an empty text where there are fewer texts than codes.
        // Later versions keep code and text together, and `texts` is not used.
        if (version == Unversioned) {
            warnings.push_back(
                {WarningCodeFrom(list[i]), i < texts.size() ? texts[i] : std::string()});
        } else {
            warnings.push_back(
                {WarningCodeFrom(list[i].at("code")), list[i].at("text").get<std::string>()});
        }
    }
    return warnings;
}

measure::ModeResult ModeResultFrom(const Json& json, int version) {
    const std::string name = json.at("mode").get<std::string>();
    std::optional<measure::ModeResult> result;
    // Runs the lambda once for each registered mode, with the mode as its template argument, which
    // is how a name known only at run time leads to a result type fixed at compile time. Modes of
    // other names do nothing.
    measure::Registry::ForEach([&]<typename Mode>() {
        if (Mode::Info.name == name) {
            typename Mode::Result modeResult;
            ReadModeFields(json, version, modeResult);
            // Names the variant's alternative outright instead of leaving it to be deduced from
            // the value.
            result.emplace(std::in_place_type<typename Mode::Result>, std::move(modeResult));
        }
    });
    if (!result) {
        throw FormatError(fmt::format(fmt::runtime(_("an unknown mode '{}'")), name));
    }
    return std::move(*result);
}

// The library's names of JSON's types, as type_name() gives them.
constexpr std::array<const char*, 8> JsonTypes{N_("null"),   N_("object"),   N_("array"),
                                               N_("string"), N_("boolean"),  N_("number"),
                                               N_("binary"), N_("discarded")};

// Translates the library's name of a type. A name that is not in the table is given as the library
// has it.
std::string JsonType(std::string_view name) {
    const auto* found =
        std::ranges::find_if(JsonTypes, [name](const char* type) { return type == name; });
    return found != JsonTypes.end() ? _(*found) : std::string(name);
}

// What the library says, without its "[json.exception.type_error.302] " tag.
// It says it only in English: the two reasons that a line made by hand
// mostly meets are said again in the user's words.
std::string LibraryReason(const Json::exception& error) {
    // From "[json.exception.type_error.302] type must be number" this keeps what follows the first
    // "] "; a message without a tag is kept whole.
    const std::string what = error.what();
    const std::string said =
        what.substr(what.find("] ") == std::string::npos ? 0 : what.find("] ") + 2);
    constexpr int KeyNotFound = 403;  // "key 'mode' not found"
    constexpr int WrongType = 302;    // "type must be number, but is string"
    constexpr std::string_view Key = "key '", NotFound = "' not found";
    constexpr std::string_view MustBe = "type must be ", ButIs = ", but is ";
    // Both the id and the wording must match, so a message that the library words differently
    // falls through to the end and is shown in English.
    if (error.id == KeyNotFound && said.starts_with(Key) && said.ends_with(NotFound)) {
        // Cuts the key out from between the fixed texts: "key 'mode' not found" has 20 characters,
        // less 5 in front and 11 behind, which leaves the 4 of "mode".
        return fmt::format(fmt::runtime(_("key '{}' not found")),
                           said.substr(Key.size(), said.size() - Key.size() - NotFound.size()));
    }
    if (const auto but = said.find(ButIs);
        error.id == WrongType && said.starts_with(MustBe) && but != std::string::npos) {
        // In "type must be number, but is string" the second part is found at 19 and the first
        // takes 13 characters, so 6 are left for "number"; "string" begins at 19 + 9 = 28.
        return fmt::format(fmt::runtime(_("type must be {}, but is {}")),
                           JsonType(said.substr(MustBe.size(), but - MustBe.size())),
                           JsonType(said.substr(but + ButIs.size())));
    }
    return said;
}

// Called outside FromJson's try block, so it checks each type before it reads the value and throws
// FormatError itself.
int FormatVersionOf(const Json& json) {
    if (!json.is_object()) {
        throw FormatError(_("not a JSON object"));
    }
    const auto found = json.find("format_version");
    if (found == json.end()) {
        return Unversioned;
    }
    // A written version starts at 1: a 0 is refused, as the unversioned format is known by having
    // no such key. Text and numbers with a point, such as 1.0, are refused too.
    if (!found->is_number_integer() || found->get<std::int64_t>() < 1) {
        throw FormatError(_("format_version is not a version number"));
    }
    // A newer format might have changed what a field means, so it is refused here, before anything
    // else is read.
    if (found->get<std::int64_t>() > FormatVersion) {
        throw FormatError(fmt::format(
            fmt::runtime(
                _("written in result format {} by a newer Pellucor (this one reads up to {})")),
            found->dump(), FormatVersion));
    }
    return found->get<int>();
}

}  // namespace

Json ToJson(const measure::Measurement& measurement) {
    Json json = {{"format_version", FormatVersion}, {"mode", measurement.Mode().name}};
    if (measurement.Mode().measures) {
        json["verified"] = measurement.Verified();
    }
    // What follows uses this rounded copy. With the measurement's own variation the long-run
    // intervals could differ from those worked out after reading the result back.
    const Variation variation = AsStored(measurement.variation);
    // Comes after "verified" is set, because the overload for a single series sets that key again.
    std::visit([&](const auto& result) { AddModeFields(json, result, variation); },
               measurement.result);
    if (measurement.host) {
        json["host"] = HostJson(measurement);
    }
    json["system"] = SystemJson(measurement);
    if (measurement.conditions) {
        json["conditions"] = ConditionsJson(*measurement.conditions);
    }
    if (variation) {
        json["variation"] = VariationJson(*variation);
    }
    // Only where there was one: results without keep their bytes.
    if (measurement.warmup) {
        json["warmup_s"] = measurement.warmup->count();
    }
    json["warnings"] = WarningsJson(measurement.warnings);
    if (measurement.elapsed) {
        json["elapsed_s"] = Seconds(*measurement.elapsed);
    }
    return json;
}

// `warningTexts` matters for unversioned results alone, which hold their warnings' codes without
// the texts.
measure::Measurement FromJson(const Json& json, const std::vector<std::string>& warningTexts) {
    const int version = FormatVersionOf(json);
    try {
        measure::Measurement measurement;
        measurement.result = ModeResultFrom(json, version);
        const Json& system = json.at("system");
        // "system" also holds the build, the time of measuring and the realtime flag, which are
        // taken from it below.
        measurement.system = SystemFrom(system);
        if (json.contains("host")) {
            measurement.host = HostFrom(json.at("host"));
        }
        measurement.build = BuildFrom(system.at("pellucor"));
        measurement.measuredAt = system.at("measured_at").get<std::string>();
        measurement.realtime = Optional<bool>(system, "realtime");
        if (json.contains("conditions")) {
            measurement.conditions = ConditionsFrom(json.at("conditions"), version);
        }
        measurement.variation = VariationFrom(json);
        if (const auto warmup = Optional<std::int64_t>(json, "warmup_s")) {
            measurement.warmup = std::chrono::seconds(*warmup);
        }
        measurement.warnings = WarningsFrom(json.at("warnings"), version, warningTexts);
        if (const auto elapsed = json.find("elapsed_s");
            elapsed != json.end() && !elapsed->is_null()) {
            // Optional would hand back a bare number; reading the field here lets Milliseconds
            // check its bound and quote it in the error.
            measurement.elapsed = Milliseconds(*elapsed, "elapsed_s");
        }
        return measurement;
    } catch (const Json::exception& error) {
        // Missing keys and wrong types anywhere below come here, so the helpers can use at() and
        // get() without checks of their own, and callers have one kind of error to handle.
        throw FormatError(LibraryReason(error));
    }
}

Json WarningsJson(const std::vector<measure::Warning>& warnings) {
    Json list = Json::array();
    for (const measure::Warning& warning : warnings) {
        list.push_back({{"code", measure::WarningName(warning.code)}, {"text", warning.text}});
    }
    return list;
}

std::string JsonLine(const Json& json) {
    // No indentation keeps it on one line, as line breaks within strings are written as \n. Text
    // that is not valid UTF-8 gets replacement characters; by default dump() would throw, and one
    // odd byte in a name would keep the result from being written.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace record
