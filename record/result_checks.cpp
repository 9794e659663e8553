/*
 * Decides whether a result from outside makes sense as a whole: its figures have to be in range,
 * agree with each other and match the JSON they came from. CheckImported takes it through
 * CheckBounds for size, CheckMeasurement for the sense of each part, and CheckFieldsAs for a
 * comparison with the same result written out again. CheckMode has an overload for each kind of
 * result, put together from shared checks of series, rounds and CPUs. The first thing that does
 * not hold throws FormatError with the field's path; nothing is corrected on the way.
 */
#include "record/result_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bench/series.h"
#include "measure/kernels/registry.h"
#include "record/check_words.h"
#include "record/result_bounds.h"
#include "sys/numbers.h"
#include "sys/translation.h"

namespace record {
namespace {

using checks::AtLeast;
using checks::Field;
using checks::Require;
using checks::Within;
using measure::AllCoresResult;
using measure::CpuSeries;
using measure::PerCoreResult;
using measure::Series;
using measure::SeriesResult;
using measure::StressCpuResult;
using measure::StressResult;
using measure::SystemOnlyResult;

// The highest signal number Linux has (SIGRTMAX).
constexpr int LastSignal = 64;

double Seconds(std::chrono::milliseconds duration) {
    return static_cast<double>(duration.count()) / 1000.0;
}

// An absent value passes. This overload and checks::AtLeast do not compete: there an optional and
// a plain least would deduce two types for Number, so only this one fits. The call inside, with
// two plain values, finds the other.
template <typename Number>
void AtLeast(const std::optional<Number>& value, Number least, std::string_view name) {
    if (value) {
        AtLeast(*value, least, name);
    }
}

template <typename Number>
void Distinct(const std::vector<Number>& values, std::string_view name) {
    // A set drops equal values, so 1, 3, 3 leaves two numbers for three entries and is refused.
    // The order of the list plays no part.
    const std::set<Number> distinct(values.begin(), values.end());
    Require(distinct.size() == values.size(), N_("{} names a number twice"), name);
}

void CpuList(const std::vector<int>& cpus, std::string_view name) {
    for (const int cpu : cpus) {
        AtLeast(cpu, 0, name);
    }
    Distinct(cpus, name);
}

bool IsLowerHex(std::string_view text, std::size_t length) {
    return text.size() == length && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// A moment as results name it: "2026-12-15T10:20:00Z", a real date and time.
bool IsUtcTime(std::string_view text) {
    // The length is tested first: the indexes after it, up to 19, and the substr calls below need
    // all 20 characters.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
        return false;
    }
    const auto part = [&](std::size_t at, std::size_t length) {
        return sys::WholeNumber<int>(text.substr(at, length));
    };
    const auto year = part(0, 4), month = part(5, 2), day = part(8, 2);
    const auto hour = part(11, 2), minute = part(14, 2), second = part(17, 2);
    if (!year || !month || !day || !hour || !minute || !second) {
        return false;
    }
    // year_month_day can be built from a day that does not exist, and only ok() tells: 2025-02-29
    // is built here and refused below, while 2024-02-29 passes.
    const std::chrono::year_month_day date{std::chrono::year(*year),
                                           std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // A leap second is a 60th.
    return date.ok() && *hour < 24 && *minute < 60 && *second <= 60;
}

// uniform, performance, efficiency, intermediate, or "kind N".
bool IsCoreKind(std::string_view kind) {
    constexpr std::string_view Numbered = "kind ";
    if (kind.starts_with(Numbered)) {
        return sys::WholeNumber<int>(kind.substr(Numbered.size())).has_value();
    }
    return kind == "uniform" || kind == "performance" || kind == "efficiency" ||
           kind == "intermediate";
}

// Temperatures are not looked at here: they may lie below 0, and CheckBounds has already held them
// to their range.
void CheckObserved(const measure::Observation& observed, std::string_view where) {
    if (observed.clock) {
        const std::string& source = observed.clock->source;
        Require(source == "cycle-counter" || source == "aperf" || source == "dependent-adds",
                N_("{} is '{}', no clock source"), Field(where, "clock_source"), source);
        AtLeast(observed.clock->ghz, 0.0, Field(where, "clock_ghz"));
    }
    AtLeast(observed.packageWatts, 0.0, Field(where, "package_watts"));
    AtLeast(observed.joulesPerRun, 0.0, Field(where, "joules_per_run"));
}

// A run's whole milliseconds come from the same two clock readings as its
// microseconds, each truncated: they are the microseconds' thousands, or
// one more.
void CheckRunsAgree(const Series& series, std::string_view where) {
    for (std::size_t run = 0; run < series.runsUs.size(); ++run) {
        const std::int64_t thousands = series.runsUs[run] / 1000;
        const std::int64_t ms = series.runsMs[run];
        // A run from 0.9 ms to 2.0 ms on the clock took 1100 us, so `thousands` is 1; its
        // milliseconds were truncated to 0 and 2, which gives 2. Both 1 and 2 pass, and 3 is
        // refused.
        Require(ms == thousands || ms == thousands + 1,
                N_("{} says run {} took {} ms, but runs_us says {} us"), Field(where, "runs_ms"),
                run + 1, ms, series.runsUs[run]);
    }
}

template <typename Run>
void CheckRuns(const std::vector<Run>& runs, std::string_view name) {
    Require(runs.size() == bench::RunCount, N_("{} holds {} runs, not {}"), name, runs.size(),
            bench::RunCount);
    for (const Run run : runs) {
        AtLeast(run, Run{0}, name);
    }
}

template <typename Run, typename Mean>
void CheckMean(const std::vector<Run>& runs, Mean mean, std::string_view name) {
    const auto rounded = bench::RoundedMean(std::span<const Run>(runs));
    Require(rounded == mean, N_("{} is {}, but the mean of its runs is {}"), name, mean, rounded);
}

void CheckSeries(const Series& series, std::string_view where) {
    // Both lists are held to the same length before CheckRunsAgree walks them by one index: a
    // shorter runs_ms would be read past its end.
    CheckRuns(series.runsMs, Field(where, "runs_ms"));
    CheckRuns(series.runsUs, Field(where, "runs_us"));
    CheckRunsAgree(series, where);
    CheckMean(series.runsMs, series.meanMs, Field(where, "mean_ms"));
    CheckMean(series.runsUs, series.meanUs, Field(where, "mean_us"));
    // Runs are numbered from 1, as in the message of CheckRunsAgree: a wrong first run stands in
    // the list as 1, not 0.
    for (const int run : series.wrongRuns) {
        Within(run, 1, bench::RunCount, Field(where, "wrong_runs"));
    }
    Distinct(series.wrongRuns, Field(where, "wrong_runs"));
    CheckObserved(series.observed, Field(where, "observed"));
}

void CheckRounds(const std::vector<Series>& rounds, std::string_view where) {
    // An empty list passes and means that no rounds were kept, so a list of exactly one series is
    // the only length refused.
    Require(rounds.empty() || rounds.size() >= 2, N_("{} holds one series: rounds are two or more"),
            Field(where, "rounds"));
    for (std::size_t round = 0; round < rounds.size(); ++round) {
        CheckSeries(rounds[round], fmt::format("{}.series[{}]", Field(where, "rounds"), round));
    }
}

void CheckCpuSeries(const CpuSeries& cpu, std::string_view where) {
    const sys::LogicalCpu& place = cpu.place;
    AtLeast(place.cpu, 0, Field(where, "cpu"));
    AtLeast(place.package, 0, Field(where, "package"));
    AtLeast(place.core, 0, Field(where, "core"));
    CpuList(place.siblings, Field(where, "siblings"));
    Require(IsCoreKind(place.kind), N_("{} is '{}', no kind of core"), Field(where, "kind"),
            place.kind);
    AtLeast(place.efficiency, 0, Field(where, "efficiency"));
    CheckSeries(cpu.series, where);
    CheckRounds(cpu.rounds, where);
    if (cpu.retest) {
        // `series` is held to 1 or more first and is then the upper end for the wrong ones: 2
        // wrong of 3 passes, 4 of 3 does not.
        AtLeast(cpu.retest->series, 1, Field(where, "verdict.retest.series"));
        Within(cpu.retest->wrongSeries, 0, cpu.retest->series,
               Field(where, "verdict.retest.wrong_series"));
    }
}

void CheckCpus(const std::vector<CpuSeries>& cpus) {
    // The callers go on to SpreadOfMeans and WorkOutFigures, which work on these CPUs, so an empty
    // list is refused before they run.
    Require(!cpus.empty(), N_("cpus is empty"));
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        CheckCpuSeries(cpus[i], fmt::format("cpus[{}]", i));
    }
}

template <typename Value>
void Agrees(const Value& given, const Value& worked, std::string_view name) {
    Require(given == worked, N_("{} disagrees with what its series give"), name);
}

void CheckMode(const SeriesResult& result) {
    AtLeast(result.pinnedCpu, 0, "pinned_cpu");
    CheckSeries(result.series, "");
    CheckRounds(result.rounds, "");
}

// Results saved before the format had a version kept the spread as a
// percentage to a tenth, so their exports give it that coarsely: within
// half of that step it is the same spread.
void SpreadAgrees(std::optional<double> given, std::optional<double> worked) {
    constexpr double CoarsestStep = 0.001;
    // Both absent agree; one alone does not, and the test of `given` keeps an absent value from
    // being read. The tolerance is 0.0005: a spread of 0.0123 kept as 1.2 percent comes back as
    // 0.012, which is 0.0003 away and passes. The 1e-12 covers floating-point error where the
    // difference is just half a step.
    Require(given.has_value() == worked.has_value() &&
                (!given || std::abs(*given - *worked) <= CoarsestStep / 2 + 1e-12),
            N_("{} disagrees with what its series give"), "mean_spread");
}

void CheckMode(const PerCoreResult& result) {
    CheckCpus(result.cpus);
    SpreadAgrees(result.meanSpread, result.SpreadOfMeans());
}

void CheckMode(const AllCoresResult& result) {
    AtLeast(result.singleCpu, 0, "single.cpu");
    CheckSeries(result.single, "single");
    CheckCpus(result.cpus);
    // Worked out on a copy, so that the given figures are still there to compare with. They have
    // to be equal with no tolerance, unlike the spread. The series must have passed their own
    // checks by now, as the figures are worked out from them.
    AllCoresResult worked = result;
    worked.WorkOutFigures();
    Agrees(result.allCoreMeanMs, worked.allCoreMeanMs, "all_core_mean_ms");
    Agrees(result.allCoreMeanUs, worked.allCoreMeanUs, "all_core_mean_us");
    Agrees(result.multiCoreRatio, worked.multiCoreRatio, "multi_core_ratio");
}

// The mean is of the workload kernel's runs; results saved before kernels
// ran read as its alone.
std::int64_t WorkloadRunsVerified(const StressCpuResult& cpu) {
    // Gives 0 both where the workload kernel is not in the list and where none of its units were
    // verified: the caller treats the two alike and accepts no mean for either.
    for (const measure::StressKernelResult& kernel : cpu.kernels) {
        if (kernel.name == measure::kernels::WorkloadKernel().name) {
            return kernel.unitsVerified;
        }
    }
    return 0;
}

// Each run is one kernel's unit: the kernels' counts add up to the CPU's.
// A resumed test's runs include the earlier test's, which its journal kept
// without their kernels: there the kernels' counts are its own part.
void CheckKernels(const StressCpuResult& cpu, std::string_view where, bool resumed) {
    std::int64_t verified = 0;
    std::int64_t wrong = 0;
    for (const measure::StressKernelResult& kernel : cpu.kernels) {
        AtLeast(kernel.unitsVerified, std::int64_t{0}, Field(where, "kernels"));
        AtLeast(kernel.wrongUnits, std::int64_t{0}, Field(where, "kernels"));
        // Holds both ways: wrong units without a first mismatch are refused, and so is a mismatch
        // without wrong units.
        Require(kernel.firstMismatch.has_value() == (kernel.wrongUnits > 0),
                N_("{} gives a first mismatch only with wrong units"), Field(where, "kernels"));
        verified += kernel.unitsVerified;
        wrong += kernel.wrongUnits;
    }
    const auto wrongRuns = static_cast<std::int64_t>(cpu.wrongRuns.size());
    // Kernels with 300 and 200 verified units need a CPU count of exactly 500. In a resumed test
    // 800 passes as well, since the other 300 may be the earlier test's. A count of 400 is refused
    // either way.
    const bool addUp = resumed ? verified <= cpu.runsVerified && wrong <= wrongRuns
                               : verified == cpu.runsVerified && wrong == wrongRuns;
    Require(addUp, N_("{} do not add up to the CPU's runs"), Field(where, "kernels"));
    if (cpu.retest) {
        // The two lines together hold 0 <= wrongUnits <= units.
        AtLeast(cpu.retest->wrongUnits, 0, Field(where, "retest"));
        AtLeast(cpu.retest->units, cpu.retest->wrongUnits, Field(where, "retest"));
    }
    if (cpu.workTime) {
        AtLeast(cpu.workTime->count(), std::int64_t{0}, Field(where, "work_s"));
    }
}

void CheckStressCpu(const StressCpuResult& cpu, std::string_view where, bool resumed) {
    AtLeast(cpu.cpu, 0, Field(where, "cpu"));
    AtLeast(cpu.runsVerified, std::int64_t{0}, Field(where, "runs_verified"));
    AtLeast(cpu.meanUs, std::int64_t{0}, Field(where, "mean_us"));
    // Holds both ways: a mean needs verified runs of the workload kernel, and such runs need a
    // mean. A CPU that verified units of other kernels alone gives none.
    Require(cpu.meanUs.has_value() == (WorkloadRunsVerified(cpu) > 0),
            N_("{} is given only with verified runs"), Field(where, "mean_us"));
    // Numbered from 1 with no upper end here: a stress test has no fixed number of runs, as a
    // series has.
    for (const std::int64_t run : cpu.wrongRuns) {
        AtLeast(run, std::int64_t{1}, Field(where, "wrong_runs"));
    }
    Distinct(cpu.wrongRuns, Field(where, "wrong_runs"));
    // The times are left out altogether or pair with the wrong runs one to one: two times for
    // three wrong runs are refused.
    Require(cpu.wrongRunsAt.empty() || cpu.wrongRunsAt.size() == cpu.wrongRuns.size(),
            N_("{} does not give a time for each wrong run"), Field(where, "wrong_runs_at_s"));
    for (const auto at : cpu.wrongRunsAt) {
        AtLeast(at.count(), std::int64_t{0}, Field(where, "wrong_runs_at_s"));
    }
    CheckObserved(cpu.observed, Field(where, "observed"));
    CheckKernels(cpu, where, resumed);
}

void CheckMode(const StressResult& result) {
    // A test overruns its plan by its last runs: a day is more than they take.
    constexpr double LongestSeconds =
        static_cast<double>((measure::LongestDuration + std::chrono::hours(24)).count());
    Within(Seconds(result.duration), 0.0, LongestSeconds, "duration_s");
    Within(result.planned.count(), std::int64_t{0}, measure::LongestDuration.count(), "planned_s");
    if (result.interruptedBy) {
        Within(*result.interruptedBy, 1, LastSignal, "interrupted_by");
    }
    if (result.cycle) {
        Within(result.cycle->count(), std::int64_t{1}, measure::LongestDuration.count(), "cycle_s");
    }
    for (std::size_t i = 0; i < result.cpus.size(); ++i) {
        CheckStressCpu(result.cpus[i], fmt::format("cpus[{}]", i), result.resumed);
    }
    for (const measure::TimelineSample& sample : result.timeline) {
        Within(Seconds(sample.at), 0.0, LongestSeconds, "timeline.at_s");
    }
}

void CheckMode(const SystemOnlyResult&) {}

void CheckSystem(const measure::Measurement& read) {
    const sys::SystemReport& system = read.system;
    CpuList(system.allowedCpus, "system.allowed_cpus");
    CpuList(system.onlineCpus, "system.online_cpus");
    if (system.frequency) {
        for (const auto& cpu : system.frequency->cpus) {
            AtLeast(cpu.cpu, 0, "system.cpufreq.cpus.cpu");
        }
    }
    Require(IsLowerHex(read.build.engineDigest, 16),
            N_("system.pellucor.engine_digest is not 16 hexadecimal digits"));
    Require(IsUtcTime(read.measuredAt),
            N_("system.measured_at is '{}', not a time such as 2026-12-15T10:20:00Z"),
            read.measuredAt);
    if (read.host && read.host->machineId) {
        Require(IsLowerHex(*read.host->machineId, 64),
                N_("host.machine_id is not 64 hexadecimal digits"));
    }
}

void CheckConditions(const measure::Conditions& conditions) {
    // Shares are fractions: a quarter of a CPU is 0.25, and 25 is refused.
    for (const auto& [cpu, share] : conditions.othersShare) {
        Within(share, 0.0, 1.0, "conditions.others_cpu_share");
    }
    for (const auto& [cpu, share] : conditions.stealShare) {
        Within(share, 0.0, 1.0, "conditions.steal_cpu_share");
    }
    CpuList({conditions.throttledCpus.begin(), conditions.throttledCpus.end()},
            "conditions.throttled_cpus");
    for (const auto& [cpu, slower] : conditions.slowerThanEarlier) {
        Require(cpu >= 0 || cpu == measure::UnpinnedCpu, N_("{} is {}, below {}"),
                "conditions.slower_than_earlier.cpu", cpu, 0);
        AtLeast(slower, 0.0, "conditions.slower_than_earlier.slower");
    }
    AtLeast(conditions.runSpread, 0.0, "conditions.run_spread");
}

// A variation is a spread: a NaN or a negative one would give every
// interval from it the same.
void CheckVariation(const measure::HostVariation& variation) {
    // `relative` is a fraction, so its limit of 1.0 stands for 100 percent. A NaN fails every
    // comparison, so Within refuses it without a test of its own.
    Within(variation.relative, 0.0, 1.0, "variation.between_measurements_percent");
    AtLeast(variation.measurements, 0, "variation.measurements");
    Require(variation.degrees > 0.0, N_("{} is {}, below {}"), "variation.degrees",
            variation.degrees, 0);
}

void CheckMeasurement(const measure::Measurement& read) {
    std::visit([](const auto& result) { CheckMode(result); }, read.result);
    CheckSystem(read);
    if (read.conditions) {
        CheckConditions(*read.conditions);
    }
    if (read.variation) {
        CheckVariation(*read.variation);
    }
    for (const measure::Warning& warning : read.warnings) {
        Require(warning.code != measure::WarningCode::DifferentModes &&
                    warning.code != measure::WarningCode::DifferentEngines &&
                    warning.code != measure::WarningCode::DisturbedResult,
                N_("warnings name '{}', which only a comparison has"),
                measure::WarningName(warning.code));
    }
    if (read.elapsed) {
        AtLeast(Seconds(*read.elapsed), 0.0, "elapsed_s");
    }
    // A warmup is absent or lasts at least 1 s: a time of 0 is refused, not read as none.
    if (read.warmup) {
        Within(read.warmup->count(), std::int64_t{1}, measure::LongestDuration.count(), "warmup_s");
    }
}

std::string Element(std::string_view path, std::size_t index) {
    return fmt::format("{}[{}]", path, index);
}

void CheckSameAs(const Json& given, const Json& written, const std::string& path);

// Each field of `given` but the one `skipped` is `written`'s.
void CheckFieldsAs(const Json& given, const Json& written, const std::string& path,
                   std::string_view skipped = {}) {
    // Walks the given fields alone. One that ToJson writes but `given` lacks passes, so a result
    // without a newer field is not refused for that; one that ToJson does not write is refused.
    // `skipped` holds for this level only, as the calls further down do not pass it on: a "label"
    // deeper in the result gets no exception.
    for (const auto& [key, value] : given.items()) {
        if (key == skipped) {
            continue;
        }
        const auto found = written.find(key);
        Require(found != written.end(), N_("{} is no field of this result"), Field(path, key));
        CheckSameAs(value, *found, Field(path, key));
    }
}

// The first place where `given` says something other than `written`. The
// walk that names it is taken only where they differ: most results are
// read back as they were given, and it costs many times the comparison.
void CheckSameAs(const Json& given, const Json& written, const std::string& path) {
    // Being unequal is not yet a refusal: where a nested object only lacks a field, the walk below
    // ends without a throw.
    if (given == written) {
        return;
    }
    if (given.is_object() && written.is_object()) {
        return CheckFieldsAs(given, written, path);
    }
    if (given.is_array() && written.is_array()) {
        Require(given.size() == written.size(),
                N_("{} holds {} entries, but the rest of the result gives {}"), path, given.size(),
                written.size());
        for (std::size_t i = 0; i < given.size(); ++i) {
            CheckSameAs(given[i], written[i], Element(path, i));
        }
        return;
    }
    // Reached by plain values that differ and by values of two kinds, such as a list against a
    // number. The condition is false outright, so this line always throws.
    Require(false, N_("{} is {}, but the rest of the result gives {}"), path, JsonLine(given),
            JsonLine(written));
}

}  // namespace

// `read` has to be what FromJson made of `given`: the last step writes it out again, and a
// difference there shows a field that was dropped or read as something else.
void CheckImported(const Json& given, const measure::Measurement& read) {
    // A field far beyond what any machine gives is refused for that, before
    // anything is worked out from it.
    CheckBounds(read);
    CheckMeasurement(read);
    // The label travels beside the result, not in it.
    CheckFieldsAs(given, ToJson(read), "", "label");
}

}  // namespace record
