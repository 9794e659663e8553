// Many machines' results ranked: medians by model, disturbed results kept
// out of them, and the CPUs and runs that stand out.
#include <gtest/gtest.h>

#include "analysis/outliers.h"
#include "analysis/rankings.h"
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

// The analysis takes summaries, not saved results, so each fixture goes through record::Summarize
// first and the tests cover that step too. The order of the results is kept.
std::vector<record::ResultSummary> Summarized(const std::vector<SavedResult>& results) {
    std::vector<record::ResultSummary> summaries;
    for (const SavedResult& saved : results) {
        summaries.push_back(record::Summarize(saved.id, saved.measurement));
    }
    return summaries;
}

// Machine a has three results, 50, 51 and 60 ms: the best is 50'000 and the median 51'000, which
// the slow third run does not pull up as it would a mean. The model's figure is then a median of
// machine medians, (51'000 + 54'500) / 2 = 52'750. With c's 40'000 let in it would be 51'000.
TEST(Machines, GroupsByModelWithMediansOfUndisturbedResults) {
    const auto models = analysis::RankByProcessor(
        Summarized({Series(1, "a", 50'000), Series(2, "a", 51'000), Series(3, "a", 60'000),
                    Series(4, "b", 54'500), Series(5, "c", 40'000, {measure::WarningCode::Busy})}),
        std::string("b-id"));
    ASSERT_EQ(models.size(), 1u);
    const auto& model = models.front();
    ASSERT_EQ(model.machines.size(), 3u);
    // Fastest first: c, a, b.
    const auto& a = model.machines[1];
    EXPECT_EQ(a.name, "a");
    EXPECT_EQ(a.modes.at("series").bestUs, 50'000);
    EXPECT_EQ(a.modes.at("series").medianUs, 51'000);
    EXPECT_EQ(a.modes.at("series").results, 3);
    EXPECT_TRUE(model.machines[2].thisMachine);
    // The disturbed result still gives c its row and its first place; it is only the model's
    // median that goes without it.
    EXPECT_EQ(model.machines[0].modes.at("series").disturbed, 1);
    // Medians 51 and 54.5 ms; c's disturbed 40 ms is left out, and counted.
    EXPECT_EQ(model.medianUs.at("series"), 52'750);
    EXPECT_EQ(model.notJudged, 1);
}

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

}  // namespace
