// Hand-built results that the renderers' tests and benchmarks share.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "measure/measurement.h"
#include "measure/series.h"
#include "measure/stress.h"

namespace fixtures {

// Ten runs alternating between `ms` and a millisecond more.
inline measure::Series TenRuns(std::int32_t ms, std::vector<int> wrongRuns = {}) {
    // TenRuns(56) gives 56, 57, 56, 57 and so on in milliseconds, and 56'250 and 57'250 in turn in
    // microseconds. No run is wrong unless the caller lists its number.
    measure::Series series;
    for (int run = 0; run < 10; ++run) {
        series.runsMs.push_back(ms + run % 2);
        series.runsUs.push_back((ms + run % 2) * 1000 + 250);
    }
    // Half the runs are a millisecond longer, so the exact mean for 56 is 56'750 µs. The mean in
    // milliseconds is that value cut to 56, not rounded to 57.
    series.meanMs = ms;
    series.meanUs = ms * 1000 + 750;
    series.wrongRuns = std::move(wrongRuns);
    return series;
}

// What a machine with a cycle counter, sensors and power counters observes.
inline measure::Observation Instrumented() {
    // The figures are constants, the same whichever series or CPU they are attached to.
    return {.clock = measure::CpuClock{"cycle-counter", 4.812},
            .maxTemperatureC = 71.5,
            .criticalTemperatureC = 100.0,
            .packageWatts = 65.25,
            .joulesPerRun = 3.71};
}

// An hour's stress test on 192 CPUs, sampled every second: the biggest
// result a page is made of.
inline measure::StressResult HourOn192Cpus() {
    measure::StressResult result{.duration = std::chrono::hours(1),
                                 .planned = std::chrono::hours(1)};
    for (int cpu = 0; cpu < 192; ++cpu) {
        // 65'000 runs of 55 ms come to 3575 s, which just fits into the hour.
        result.cpus.push_back({.cpu = cpu, .runsVerified = 65'000, .meanUs = 55'000});
    }
    // The recorder gets 3600 snapshots in rising order of time, each with 192 CPUs. What the
    // result's timeline holds is whatever the recorder gives back after the last of them.
    measure::TimelineRecorder recorder;
    for (int second = 1; second <= 3600; ++second) {
        measure::StressProgress progress{.elapsed = std::chrono::seconds(second),
                                         .packageWatts = 280.5};
        for (int cpu = 0; cpu < 192; ++cpu) {
            // The readings vary by plain arithmetic, so every build of this result is the same.
            // The last run goes from 55'000 to 55'899 µs (55'007 for CPU 0 in second 1), the clock
            // takes 3.1, 3.15 or 3.2 GHz by CPU, and the temperature climbs from 60 to 79 °C and
            // starts over every 20 seconds.
            progress.cpus.push_back({.cpu = cpu,
                                     .runsVerified = second * 18,
                                     .lastRunUs = 55'000 + (second * 7 + cpu) % 900,
                                     .ghz = 3.1 + cpu % 3 * 0.05,
                                     .temperatureC = 60.0 + second % 20});
        }
        recorder.Offer(progress);
    }
    result.timeline = recorder.Samples();
    return result;
}

struct NamedResult {
    // The stem of the golden file's name: "per_core" goes with "per_core.json".
    const char* name;
    measure::Measurement measurement;
};

// CPUs come in pairs that share a core: 0 and 1 are core 0, 2 and 3 are core 1. Turning over the
// lowest bit gives the other one of the pair, so CPU 1 has sibling 0 and CPU 0 has sibling 1.
inline sys::LogicalCpu Place(int cpu, const char* kind) {
    return {.cpu = cpu,
            .package = 0,
            .core = cpu / 2,
            .siblings = {cpu ^ 1},
            .kind = kind,
            .coreType = "IntelCore",
            .efficiency = 1};
}

// Wraps a mode's result in the same fixed surroundings each time, so that golden files differ by
// the result and not by the machine or the time. The result is set first because what is filled in
// further down depends on its mode.
inline measure::Measurement Taken(measure::ModeResult result) {
    measure::Measurement m;
    m.result = std::move(result);
    m.system.kernel = {"Linux", "6.1.0-28-amd64", "#1 SMP Debian", "x86_64"};
    m.system.processor = "Fixture CPU @ 3.00GHz";
    // The process may use only two of the four CPUs online, so the two lists differ.
    m.system.allowedCpus = {0, 1};
    m.system.onlineCpus = {0, 1, 2, 3};
    m.system.smt = true;
    // CPU 1 has a governor but no frequencies, so a renderer meets both a full entry and a partial
    // one.
    m.system.frequency = sys::FrequencyScaling{
        .driver = "intel_pstate",
        .governors = {"powersave"},
        .boost = true,
        .cpus = {{.cpu = 0, .governor = "powersave", .currentKhz = 800000, .maxKhz = 4700000},
                 {.cpu = 1, .governor = "powersave"}}};
    m.build = {"1.3.0", "GNU 12.2.0", "-O2 -march=x86-64", "0123456789abcdef"};
    m.measuredAt = "2026-12-01T10:00:00Z";
    // A mode that measures nothing, such as the system report, keeps its realtime answer,
    // conditions and elapsed time unset. Code that changes the conditions afterwards has to be
    // sure that the mode measures.
    if (m.Mode().measures) {
        // Either true or absent: a mode that does not ask for realtime says nothing about it,
        // which is not the same as false.
        m.realtime = m.Mode().asksForRealtime ? std::optional<bool>(true) : std::nullopt;
        m.conditions = measure::Conditions{
            .othersShare = {{0, 0.0123}, {1, 0.5}}, .throttled = false, .runSpread = 0.0456};
        m.elapsed = std::chrono::milliseconds(1250);
    }
    // Agrees with the powersave governor given above; change the two together.
    m.warnings = {{measure::WarningCode::Governor, "the frequency governor is powersave"}};
    return m;
}

// Adds the machine's identity to a copy. Results that do not pass through here have no host, so
// both forms get rendered.
inline measure::Measurement Hosted(measure::Measurement m) {
    m.host = sys::Host{.name = "node17",
                       .machineId = std::string(64, 'a'),
                       .microcode = "0xa201030",
                       .boardVendor = "Fixture Boards",
                       .boardName = "X570",
                       .biosVersion = "F37"};
    return m;
}

// What a well-instrumented machine tells of a series: a real processor
// with its hardware cycle counter, sensors and power counters.
inline measure::Series Observed(measure::Series series) {
    // Replaces only the observation; the runs, means and wrong runs stay as they came.
    series.observed = fixtures::Instrumented();
    return series;
}

// The variation a result took, from each of its sources in turn.
inline measure::Measurement Varying(measure::Measurement m, measure::HostVariation variation) {
    m.variation = variation;
    return m;
}

// The degrees are one less than the measurements, 11 for 12 here and 7 for 8 in the calibration
// below. Keep that relation when changing either number.
inline measure::HostVariation FromHistory() {
    return {.relative = 0.024,
            .source = measure::VariationSource::History,
            .measurements = 12,
            .degrees = 11.0};
}

inline measure::HostVariation FromCalibration() {
    return {.relative = 0.015,
            .source = measure::VariationSource::Calibration,
            .measurements = 8,
            .degrees = 7.0};
}

// The reasons describe CPU 1 of the per-core result below, whose run 2 is wrong and whose retest
// took 3 series. They are plain text, so they have to be changed by hand along with those numbers.
inline measure::CpuVerdict Faulty() {
    return {
        .verdict = measure::Verdict::Faulty,
        .reasons = {"computed wrongly in run 2", "seen once: 3 more series computed correctly"}};
}

// One result of every mode, each named as its golden files are.
inline std::vector<NamedResult> ResultOfEveryMode() {
    // The numbers of CPU 0 fit together: 8 verified units of x87 and 3 of cache make its 11
    // verified runs, and the wrong unit is run 12. The cache's two parts add up to its operations
    // and to its 150'000'001 ns. The mismatching words differ in one bit, f7 against f5 at the
    // end. The memory kernel, CPU 1 and the second sample leave values out, so that renderers meet
    // the gaps too.
    measure::StressResult stress{
        .duration = std::chrono::milliseconds(61'500),
        .planned = std::chrono::seconds(120),
        .interruptedBy = 2,
        .cycle = std::chrono::seconds(30),
        .cpus = {{.cpu = 0,
                  .runsVerified = 11,
                  .wrongRuns = {12},
                  .wrongRunsAt = {std::chrono::milliseconds(60'950)},
                  .meanUs = 55'100,
                  .observed = Observed({}).observed,
                  .verdict =
                      measure::CpuVerdict{measure::Verdict::Faulty, {"computed wrongly in run 12"}},
                  .kernels = {{.name = "x87",
                               .unitsVerified = 8,
                               .wrongUnits = 1,
                               .firstMismatch =
                                   measure::KernelMismatch{.part = "x87",
                                                           .word = 4567,
                                                           .expected = 0x40e0b718eae221f7,
                                                           .actual = 0x40e0b718eae221f5},
                               .operations = 8 * 55'080'000,
                               .workNs = 440'812'345},
                              {.name = "cache",
                               .unitsVerified = 3,
                               .operations = std::uint64_t{3} << 30,
                               .workNs = 150'000'001,
                               .parts = {{.name = "L2",
                                          .operations = std::uint64_t{3} << 29,
                                          .workNs = 60'000'000},
                                         {.name = "L3",
                                          .operations = std::uint64_t{3} << 29,
                                          .workNs = 90'000'001}}},
                              {.name = "memory"}}},
                 {.cpu = 1, .runsVerified = 0}},
        .lackedKernels = {{"avx512", "this processor has no AVX-512"}},
        .timeline = {
            {.at = std::chrono::milliseconds(1'000),
             .packageWatts = 64.5,
             .cpus = {{.cpu = 0,
                       .runsVerified = 1,
                       .lastRunUs = 55'125,
                       .lastRunKernel = "x87",
                       .ghz = 4.8,
                       .temperatureC = 70.0},
                      {.cpu = 1}}},
            {.at = std::chrono::milliseconds(2'000),
             .cpus = {{.cpu = 0, .runsVerified = 3, .lastRunUs = 55'250, .lastRunKernel = "x87"},
                      {.cpu = 1}}}}};
    measure::Measurement stressed = Varying(Taken(stress), measure::DefaultVariation(false));
    // Leaves of the conditions only whether the CPU was throttled. The conditions are there to be
    // changed because Taken fills them in for a mode that measures; without them this access would
    // be undefined.
    stressed.conditions->othersShare.clear();
    stressed.conditions->runSpread.reset();
    // The variation comes from history, from calibration or from the default, and the system
    // result has none. The series repeats the first of its three rounds, whose means of 56, 57 and
    // 55 ms put it in the middle. In the per-core result only CPU 1 has a retest and a faulty
    // verdict, next to a CPU 0 without either.
    return {
        {"series", Varying(Hosted(Taken(measure::SeriesResult{
                               .pinnedCpu = 1,
                               .series = TenRuns(56, {4, 7}),
                               .rounds = {TenRuns(56, {4, 7}), TenRuns(57), TenRuns(55)}})),
                           FromHistory())},
        {"per_core", Varying(Taken(measure::PerCoreResult{.cpus = {{Place(0, "performance"),
                                                                    Observed(TenRuns(56)),
                                                                    {},
                                                                    std::nullopt,
                                                                    measure::CpuVerdict{}},
                                                                   {Place(1, "efficiency"),
                                                                    TenRuns(80, {2}),
                                                                    {},
                                                                    measure::Retest{.series = 3},
                                                                    Faulty()}},
                                                          .meanSpread = 0.4283}),
                             FromCalibration())},
        {"all_cores",
         Varying(Taken(measure::AllCoresResult{.singleCpu = 0,
                                               .single = TenRuns(55),
                                               .cpus = {{Place(0, "uniform"), TenRuns(58)},
                                                        {Place(1, "uniform"), TenRuns(60)}},
                                               .allCoreMeanMs = 59,
                                               .allCoreMeanUs = 59'250,
                                               .multiCoreRatio = 1.87}),
                 measure::DefaultVariation(false))},
        {"stress", stressed},
        {"system", Taken(measure::SystemOnlyResult{})},
    };
}

}  // namespace fixtures
