// Many machines' results ranked: medians by model, disturbed results kept
// out of them, and the CPUs and runs that stand out.
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "analysis/outliers.h"
#include "analysis/rankings.h"
#include "measure/all_cores.h"
#include "record/result_json.h"
#include "record/saved_result.h"
#include "record/summary.h"

namespace {

using record::SavedResult;

// Ten identical runs, so the series has no spread of its own and a test sets only its mean.
// Milliseconds are truncated from the microseconds: 54'500 us becomes 54 ms.
measure::Series Runs(std::int64_t meanUs, std::vector<int> wrongRuns = {}) {
    return {.runsMs = std::vector<std::int32_t>(10, static_cast<std::int32_t>(meanUs / 1000)),
            .runsUs = std::vector<std::int64_t>(10, meanUs),
            .meanMs = static_cast<std::int32_t>(meanUs / 1000),
            .meanUs = meanUs,
            .wrongRuns = std::move(wrongRuns)};
}

// Every result names the same processor, so results differ in model group only through their
// warnings. The machine id is derived from the host name: two results with one host count as one
// machine, whatever their ids. The fixed time of measurement is overwritten by the tests in which
// the order of measuring matters.
SavedResult Saved(std::int64_t id, const std::string& host, measure::ModeResult result,
                  std::vector<measure::WarningCode> warnings = {}) {
    SavedResult saved{.id = id};
    saved.measurement.result = std::move(result);
    saved.measurement.host = sys::Host{.name = host, .machineId = host + "-id"};
    saved.measurement.system.processor = "Fixture CPU";
    saved.measurement.measuredAt = "2026-12-01T10:00:00Z";
    for (const measure::WarningCode code : warnings) {
        saved.measurement.warnings.push_back({code, std::string(measure::WarningName(code))});
    }
    return saved;
}

SavedResult Series(std::int64_t id, const std::string& host, std::int64_t meanUs,
                   std::vector<measure::WarningCode> warnings = {}) {
    return Saved(id, host, measure::SeriesResult{.series = Runs(meanUs)}, std::move(warnings));
}

// The position of a mean in `meansUs` becomes its CPU's number, and the warnings hold for the
// result as a whole, not for one CPU.
SavedResult PerCore(std::int64_t id, const std::string& host, std::vector<std::int64_t> meansUs,
                    std::vector<measure::WarningCode> warnings = {}) {
    measure::PerCoreResult result;
    for (std::size_t cpu = 0; cpu < meansUs.size(); ++cpu) {
        result.cpus.push_back(
            {{.cpu = static_cast<int>(cpu), .kind = "uniform"}, Runs(meansUs[cpu])});
    }
    return Saved(id, host, result, std::move(warnings));
}

// Each CPU judged by the measurement: ok unless `verdicts` says otherwise.
SavedResult Judged(SavedResult saved, const std::map<int, measure::Verdict>& verdicts = {}) {
    for (measure::CpuSeries& cpu :
         std::get<measure::PerCoreResult>(saved.measurement.result).cpus) {
        const auto found = verdicts.find(cpu.place.cpu);
        cpu.verdict = {found == verdicts.end() ? measure::Verdict::Ok : found->second, {}};
    }
    return saved;
}

SavedResult AllCores(std::int64_t id, const std::string& host, std::int64_t meanUs) {
    measure::AllCoresResult result{.single = Runs(meanUs)};
    for (int cpu = 0; cpu < 4; ++cpu) {
        result.cpus.push_back(
            {{.cpu = cpu, .kind = "uniform"}, Runs(meanUs), {}, {}, measure::CpuVerdict{}});
    }
    result.WorkOutFigures();
    return Saved(id, host, result);
}

// What a quiet fleet's results differ by from one machine or moment to the
// next: within ±3 %, as measured means of one host at other moments moved.
constexpr std::array<double, 12> Noise{0.0,   0.021, -0.018, 0.03,  -0.025, 0.012,
                                       -0.03, 0.026, -0.008, 0.017, -0.022, 0.005};

std::int64_t Noisy(std::int64_t us, std::size_t draw) {
    return static_cast<std::int64_t>(static_cast<double>(us) * (1.0 + Noise[draw % Noise.size()]));
}

// The analysis takes summaries, not saved results, so each fixture goes through record::Summarize
// first and the tests cover that step too. The order of the results is kept.
std::vector<record::ResultSummary> Summarized(const std::vector<SavedResult>& results) {
    std::vector<record::ResultSummary> summaries;
    for (const SavedResult& saved : results) {
        summaries.push_back(record::Summarize(saved.id, saved.measurement));
    }
    return summaries;
}

TEST(Machines, GroupsByModelWithMediansOfUndisturbedResults) {
    const auto models = analysis::RankByProcessor(
        Summarized({Series(1, "a", 50'000), Series(2, "a", 51'000), Series(3, "a", 60'000),
                    Series(4, "b", 54'500), Series(5, "c", 40'000, {measure::WarningCode::Busy})}),
        std::string("b-id"));
    ASSERT_EQ(models.size(), 1u);
    const auto& model = models.front();
    ASSERT_EQ(model.machines.size(), 3u);
    // Fastest first: a, b; c, whose only result was disturbed, has no place.
    const auto& a = model.machines[0];
    EXPECT_EQ(a.name, "a");
    EXPECT_EQ(a.modes.at("series").bestUs, 50'000);
    EXPECT_EQ(a.modes.at("series").medianUs, 51'000);
    EXPECT_EQ(a.modes.at("series").results, 3);
    EXPECT_TRUE(model.machines[1].thisMachine);
    const auto& c = model.machines[2].modes.at("series");
    EXPECT_EQ(c.disturbed, 1);
    EXPECT_EQ(c.bestUs, std::nullopt);
    EXPECT_EQ(c.disturbedMedianUs, 40'000);
    EXPECT_EQ(model.machines[2].place, std::nullopt);
    // Medians 51 and 54.5 ms; c's disturbed 40 ms is left out, and counted.
    EXPECT_EQ(model.medianUs.at("series"), 52'750);
    EXPECT_EQ(model.notJudged, 1);
}

// A disturbed result is counted, never a machine's best or median score,
// whether its warnings or a CPU's own verdict tell it.
TEST(Machines, LeaveDisturbedResultsOutOfBestAndMedian) {
    const auto models = analysis::RankByProcessor(
        Summarized({Series(1, "a", 50'000), Series(2, "a", 51'000),
                    Series(3, "a", 45'000, {measure::WarningCode::Busy}),
                    Judged(PerCore(4, "a", {40'000, 40'000}), {{1, measure::Verdict::Disturbed}}),
                    Judged(PerCore(5, "a", {41'000, 41'000}))}),
        std::string());
    const auto& modes = models.at(0).machines.at(0).modes;
    EXPECT_EQ(modes.at("series").bestUs, 50'000);
    EXPECT_EQ(modes.at("series").medianUs, 50'500);
    EXPECT_EQ(modes.at("series").disturbed, 1);
    EXPECT_EQ(modes.at("per-core").bestUs, 41'000);
    EXPECT_EQ(modes.at("per-core").disturbed, 1);
}

struct PlacesCase {
    const char* name;
    std::vector<std::int64_t> seriesUs;  // one machine each, one result each
    std::vector<int> places;             // in the fastest-first order
    std::vector<bool> shared;
};

class Places : public testing::TestWithParam<PlacesCase> {};

// The order is told only between places: machines whose scores differ by
// less than the variation between measurements (2 % each here, physical
// machines with the default) share one.
TEST_P(Places, AreSharedWhereTheVariationCannotTellMachinesApart) {
    std::vector<SavedResult> results;
    for (std::size_t i = 0; i < GetParam().seriesUs.size(); ++i) {
        results.push_back(Series(static_cast<std::int64_t>(i) + 1, "m" + std::to_string(i),
                                 GetParam().seriesUs[i]));
    }
    const auto models = analysis::RankByProcessor(Summarized(results), std::string());
    std::vector<int> places;
    std::vector<bool> shared;
    for (const analysis::RankedMachine& machine : models.at(0).machines) {
        places.push_back(machine.place.value_or(0));
        shared.push_back(machine.sharesPlace);
    }
    EXPECT_EQ(places, GetParam().places);
    EXPECT_EQ(shared, GetParam().shared);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, Places,
    testing::Values(
        // One host's results relabelled as separate hosts: 49.0 to 59.1 ms
        // is no order at this variation where each is one measurement.
        PlacesCase{"one_host_relabelled",
                   {49'000, 50'500, 51'800, 53'000, 54'600, 56'000, 57'500, 59'100},
                   {1, 1, 1, 1, 1, 1, 1, 1},
                   {true, true, true, true, true, true, true, true}},
        PlacesCase{"two_apart", {50'000, 60'000}, {1, 2}, {false, false}},
        PlacesCase{"a_pair_then_one", {50'000, 50'600, 61'000}, {1, 1, 2}, {true, true, false}},
        PlacesCase{"one_then_a_pair", {40'000, 50'000, 50'900}, {1, 2, 2}, {false, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// A cloud fleet is all virtual machines: ranked among themselves, with a
// median of their own, by score.
TEST(Machines, RanksVirtualMachinesApartByScore) {
    using enum measure::WarningCode;
    // This result has vm-b's highest id and comes after its other one in the list, but was
    // measured eleven days earlier. Taking the last id or the last entry for the latest would give
    // the wrong date below.
    auto older = Series(3, "vm-b", 52'000, {VirtualMachine});
    older.measurement.measuredAt = "2026-11-20T10:00:00Z";
    const auto models =
        analysis::RankByProcessor(Summarized({Series(1, "vm-a", 53'400, {VirtualMachine}),
                                              Series(2, "vm-b", 52'200, {VirtualMachine}), older,
                                              Series(4, "metal", 45'000)}),
                                  std::string());
    // One processor gives two groups here: the physical machine comes first, the virtual ones
    // follow.
    ASSERT_EQ(models.size(), 2u);
    EXPECT_FALSE(models[0].virtualMachines);
    const auto& cloud = models[1];
    EXPECT_TRUE(cloud.virtualMachines);
    // Being virtual is a warning too, yet by itself it does not keep a result from being judged.
    EXPECT_EQ(cloud.notJudged, 0);
    ASSERT_EQ(cloud.machines.size(), 2u);
    EXPECT_EQ(cloud.machines[0].name, "vm-b");
    EXPECT_EQ(cloud.machines[0].modes.at("series").lastMeasured, "2026-12-01T10:00:00Z");
    // The two results of vm-b have the median (52'000 + 52'200) / 2 = 52'100, and vm-a has its
    // single 53'400. The median of both machines is therefore 52'750.
    EXPECT_EQ(cloud.medianUs.at("series"), (52'100 + 53'400) / 2.0);
}

// CPU 1 of the slow machine takes 61'000 against 55'200 on the others, about 10.5 % more, and is
// named. Its CPU 2 takes 56'500 against 55'100, about 2.5 % more, and is not, although the others
// agree there exactly.
TEST(Outliers, NamesACpuClearlySlowerThanItsPeers) {
    std::vector<SavedResult> results;
    for (int machine = 0; machine < 5; ++machine) {
        // CPU 0 runs from 55'000 to 55'400 across the five machines, a small spread that must not
        // get any of them named.
        results.push_back(PerCore(machine + 1, "m" + std::to_string(machine),
                                  {55'000 + machine * 100, 55'200, 55'100, 54'900}));
    }
    // Well beyond the noise: named. Within 3 %: not, however tight the others.
    results.push_back(PerCore(6, "slow", {55'000, 61'000, 56'500, 55'000}));
    const auto outliers = analysis::FindOutliers(Summarized(results));
    ASSERT_EQ(outliers.slowCpus.size(), 1u);
    EXPECT_EQ(outliers.slowCpus[0].machine, "slow");
    EXPECT_EQ(outliers.slowCpus[0].cpu, 1);
    EXPECT_EQ(outliers.slowCpus[0].resultId, 6);
    EXPECT_TRUE(outliers.wrongRuns.empty());
}

TEST(Outliers, NamesWrongRunsAndDisturbedResults) {
    auto wrong = PerCore(1, "flaky", {55'000, 55'000});
    // The helper gives its CPUs no wrong runs, so one is set afterwards, in place: std::get
    // returns a reference into the result's variant. Both CPUs keep equal means, so only the wrong
    // run can get this machine named.
    std::get<measure::PerCoreResult>(wrong.measurement.result).cpus[1].series.wrongRuns = {4};
    const auto outliers = analysis::FindOutliers(
        Summarized({wrong, Series(2, "busy", 55'000,
                                  {measure::WarningCode::Busy, measure::WarningCode::Governor})}));
    ASSERT_EQ(outliers.wrongRuns.size(), 1u);
    EXPECT_EQ(outliers.wrongRuns[0].machine, "flaky");
    EXPECT_EQ(outliers.wrongRuns[0].cpu, 1);
    ASSERT_EQ(outliers.disturbed.size(), 1u);
    // The result carries a Governor warning as well, but only Busy is listed as having disturbed
    // it.
    EXPECT_EQ(outliers.disturbed[0].codes, std::vector{measure::WarningCode::Busy});
}

// A cloud fleet is all virtual machines: they are judged among themselves,
// and only a result disturbed by something else is kept out, and counted.
TEST(Outliers, JudgesVirtualMachinesAmongThemselves) {
    using enum measure::WarningCode;
    std::vector<SavedResult> results;
    for (int machine = 0; machine < 5; ++machine) {
        // The Governor warning beside VirtualMachine leaves these five as peers: they are neither
        // listed as disturbed nor counted as not judged below.
        results.push_back(PerCore(machine + 1, "vm" + std::to_string(machine),
                                  {55'000 + machine * 100, 55'200}, {VirtualMachine, Governor}));
    }
    results.push_back(PerCore(6, "slow", {55'000, 61'600}, {VirtualMachine}));
    // CPU 0 at 90'000 would stand out by far if this result were judged. That only one slow CPU is
    // expected below shows that it is kept out.
    results.push_back(PerCore(7, "busy", {90'000, 55'000}, {VirtualMachine, Busy}));
    // Physical machines of the same model, much faster, are no peers of theirs.
    for (int machine = 0; machine < 3; ++machine) {
        results.push_back(
            PerCore(8 + machine, "metal" + std::to_string(machine), {40'000, 40'100}));
    }
    const auto outliers = analysis::FindOutliers(Summarized(results));
    ASSERT_EQ(outliers.slowCpus.size(), 1u);
    EXPECT_EQ(outliers.slowCpus[0].machine, "slow");
    EXPECT_EQ(outliers.slowCpus[0].cpu, 1);
    EXPECT_TRUE(outliers.slowCpus[0].virtualMachine);
    ASSERT_EQ(outliers.disturbed.size(), 1u);
    EXPECT_EQ(outliers.disturbed[0].machine, "busy");
    // VirtualMachine is on this result too but is not among the codes, since it is no disturbance.
    EXPECT_EQ(outliers.disturbed[0].codes, std::vector{Busy});
    EXPECT_EQ(outliers.notJudged, 1);
    EXPECT_TRUE(outliers.NamesAnything());
}

// Results arrive in any order by import: the newest is the one measured last.
TEST(Outliers, JudgesEachMachinesLatestMeasurementWhateverItsId) {
    std::vector<SavedResult> results;
    for (int machine = 0; machine < 5; ++machine) {
        results.push_back(PerCore(machine + 1, "m" + std::to_string(machine), {55'000, 55'100}));
    }
    // The slow result has the lower id and stands earlier in the list, but was measured two days
    // after the healthy one. Choosing by id or by position would pick the healthy result, and
    // nothing would be named.
    SavedResult slowNow = PerCore(6, "node", {55'000, 61'000});
    slowNow.measurement.measuredAt = "2026-12-02T10:00:00Z";
    SavedResult healthyBefore = PerCore(7, "node", {55'000, 55'000});
    healthyBefore.measurement.measuredAt = "2026-11-30T10:00:00Z";
    results.push_back(slowNow);
    results.push_back(healthyBefore);
    const auto outliers = analysis::FindOutliers(Summarized(results));
    ASSERT_EQ(outliers.slowCpus.size(), 1u);
    EXPECT_EQ(outliers.slowCpus[0].resultId, 6);
}

struct FleetCase {
    const char* name;
    std::vector<SavedResult> results;
    std::vector<std::pair<std::string, int>> slowCpus;              // machine, CPU
    std::vector<std::pair<std::string, std::string>> slowMachines;  // machine, mode
    int cpusNotJudged = 0;
};

// Five machines of four CPUs each, judged, each CPU's mean within ±3 % of
// 55 ms; `slower` (CPU, factor, verdict) changes one CPU of the last.
std::vector<SavedResult> QuietPerCoreFleet(
    std::optional<std::tuple<int, double, measure::Verdict>> slower = std::nullopt) {
    std::vector<SavedResult> results;
    std::size_t draw = 0;
    for (int machine = 0; machine < 5; ++machine) {
        std::vector<std::int64_t> means;
        for (int cpu = 0; cpu < 4; ++cpu) {
            means.push_back(Noisy(55'000, draw++));
        }
        std::map<int, measure::Verdict> verdicts;
        if (slower && machine == 4) {
            const auto [cpu, factor, verdict] = *slower;
            means[static_cast<std::size_t>(cpu)] = static_cast<std::int64_t>(55'000.0 * factor);
            verdicts[cpu] = verdict;
        }
        results.push_back(
            Judged(PerCore(machine + 1, "node" + std::to_string(machine), means), verdicts));
    }
    return results;
}

// `machines` machines of one model, each with `perMachine` results of
// `mode` within ±3 % of 55 ms; the last machine `factor` times slower.
std::vector<SavedResult> MachineFleet(const std::string& mode, int machines, double factor,
                                      int perMachine = 1) {
    std::vector<SavedResult> results;
    std::size_t draw = 3;
    for (int machine = 0; machine < machines; ++machine) {
        for (int k = 0; k < perMachine; ++k) {
            const auto id = static_cast<std::int64_t>(results.size()) + 1;
            const std::int64_t us = Noisy(
                static_cast<std::int64_t>(55'000.0 * (machine + 1 == machines ? factor : 1.0)),
                draw++);
            const std::string host = "box" + std::to_string(machine);
            results.push_back(mode == "series" ? Series(id, host, us) : AllCores(id, host, us));
        }
    }
    return results;
}

class Fleet : public testing::TestWithParam<FleetCase> {};

TEST_P(Fleet, NamesOnlyWhatStandsOutBeyondTheVariationBetweenMeasurements) {
    const auto outliers = analysis::FindOutliers(Summarized(GetParam().results));
    std::vector<std::pair<std::string, int>> slowCpus;
    for (const analysis::SlowCpu& cpu : outliers.slowCpus) {
        slowCpus.emplace_back(cpu.machine, cpu.cpu);
    }
    std::vector<std::pair<std::string, std::string>> slowMachines;
    for (const analysis::SlowMachine& machine : outliers.slowMachines) {
        slowMachines.emplace_back(machine.machine, machine.mode);
    }
    EXPECT_EQ(slowCpus, GetParam().slowCpus);
    EXPECT_EQ(slowMachines, GetParam().slowMachines);
    EXPECT_EQ(outliers.cpusNotJudged, GetParam().cpusNotJudged);
    // A quiet fleet names nothing, so that its check passes.
    if (GetParam().slowCpus.empty() && GetParam().slowMachines.empty() &&
        GetParam().cpusNotJudged == 0) {
        EXPECT_FALSE(outliers.NamesAnything());
    }
}

using enum measure::Verdict;

INSTANTIATE_TEST_SUITE_P(
    Outliers, Fleet,
    testing::Values(
        FleetCase{"quiet_per_core_fleet", QuietPerCoreFleet()},
        // Its own verdict says others took its time: never slow, however
        // slow, and the other CPUs of its result are judged all the same.
        FleetCase{
            "a_disturbed_cpu_is_never_slow", QuietPerCoreFleet({{2, 1.25, Disturbed}}), {}, {}, 1},
        FleetCase{"a_faulty_cpu_is_never_slow", QuietPerCoreFleet({{2, 1.25, Faulty}}), {}, {}, 1},
        FleetCase{"a_slow_cpu_is_named", QuietPerCoreFleet({{2, 1.12, Slow}}), {{"node4", 2}}},
        FleetCase{"quiet_series_fleet", MachineFleet("series", 5, 1.0)},
        FleetCase{"quiet_all_cores_fleet", MachineFleet("all-cores", 5, 1.0, 3)},
        FleetCase{"a_series_machine_10_percent_slower_than_four_siblings",
                  MachineFleet("series", 5, 1.10),
                  {},
                  {{"box4", "series"}}},
        FleetCase{"an_all_cores_machine_10_percent_slower_than_four_siblings",
                  MachineFleet("all-cores", 5, 1.10, 2),
                  {},
                  {{"box4", "all-cores"}}},
        FleetCase{"a_machine_17_percent_slower_than_two_siblings",
                  MachineFleet("series", 3, 1.17),
                  {},
                  {{"box2", "series"}}},
        // Two machines tell no median apart from either.
        FleetCase{"two_machines_name_none", MachineFleet("series", 2, 1.17)}),
    [](const auto& info) { return std::string(info.param.name); });

// A machine whose results were all disturbed has no score to be slow by.
TEST(Outliers, ADisturbedMachineIsNoSlowMachine) {
    auto results = MachineFleet("series", 5, 1.0);
    for (int k = 0; k < 3; ++k) {
        results.push_back(Series(20 + k, "busy", 64'000, {measure::WarningCode::Busy}));
    }
    const auto outliers = analysis::FindOutliers(Summarized(results));
    EXPECT_TRUE(outliers.slowMachines.empty());
    EXPECT_EQ(outliers.disturbed.size(), 3u);
}

// Summaries stored before verdicts were kept read as before, judged by
// their warnings alone.
TEST(Outliers, JudgeSummariesWithoutVerdictsByTheirWarnings) {
    std::vector<record::ResultSummary> summaries = Summarized(QuietPerCoreFleet());
    auto busy = Summarized({PerCore(9, "old", {70'000, 55'000}, {measure::WarningCode::Busy})});
    const std::string stored = record::SummaryJson(busy.front());
    record::Json older = record::Json::parse(stored);
    older.erase("verdicts");
    older.erase("variation");
    summaries.push_back(record::SummaryFromJson(9, older.dump()));
    EXPECT_TRUE(summaries.back().verdicts.empty());
    EXPECT_EQ(summaries.back().variation, measure::DefaultPhysicalVariation);
    const auto outliers = analysis::FindOutliers(summaries);
    EXPECT_TRUE(outliers.slowCpus.empty());
    EXPECT_EQ(outliers.notJudged, 1);
    ASSERT_EQ(outliers.disturbed.size(), 1u);
    EXPECT_EQ(outliers.disturbed[0].machine, "old");
}

// What the rankings read of a result survives the store: each CPU's
// verdict and the variation it was judged with.
TEST(Summaries, KeepVerdictsAndVariation) {
    SavedResult saved = Judged(PerCore(1, "a", {55'000, 56'000}), {{1, Disturbed}});
    saved.measurement.variation = measure::HostVariation{.relative = 0.014};
    const auto read =
        record::SummaryFromJson(1, record::SummaryJson(record::Summarize(1, saved.measurement)));
    EXPECT_EQ(read.verdicts, (std::map<int, measure::Verdict>{{0, Ok}, {1, Disturbed}}));
    EXPECT_EQ(read.variation, 0.014);
    EXPECT_EQ(read.DisturbedCpus(), std::vector{1});
    EXPECT_TRUE(read.Disturbed());
    EXPECT_TRUE(read.SpeaksFor(0));
    EXPECT_FALSE(read.SpeaksFor(1));
}

}  // namespace
