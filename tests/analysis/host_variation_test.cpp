// This host's variation between measurements from its saved results: which
// of them speak for a measurement, and which say nothing of the host.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/host_variation.h"
#include "record/saved_result.h"

namespace {

// The one description the estimates are asked for. Saved() copies its machine and engine into each
// result, so a fresh fixture matches until a case changes something, and editing a value here
// moves both sides together.
const analysis::LikeResults Like{
    .machineKey = "this-machine", .mode = "series", .engineDigest = "e1"};

// Means 1 % either side of 60 ms in turn: a spread every estimate sees.
std::int64_t MeanAt(int index) {
    // The five steps sum to zero, so each full cycle averages 60 ms: index 1 gives 60,600 us,
    // index 2 gives 59,400.
    const std::int64_t steps[] = {0, 600, -600, 300, -300};
    return 60'000 + steps[index % 5];
}

measure::Series SeriesOf(std::int64_t meanUs) {
    // Only the means are filled in, with no single runs, so an estimate drawn from these fixtures
    // has to rest on the means. The milliseconds are cut, not rounded: 59,400 us becomes 59.
    return {.meanMs = static_cast<std::int32_t>(meanUs / 1000), .meanUs = meanUs};
}

// The index'th of a host's results, measured a minute after the one before.
record::SavedResult Saved(int index, measure::ModeResult result) {
    record::SavedResult saved{.id = index + 1};
    measure::Measurement& m = saved.measurement;
    m.result = std::move(result);
    m.host = sys::Host{.name = "node", .machineId = Like.machineKey};
    m.build.engineDigest = Like.engineDigest;
    // The minute is padded to two digits so that the times sort as text in the order measured:
    // "10:09" comes before "10:10". An index above 59 would give no valid minute.
    m.measuredAt =
        "2026-12-01T10:" + std::string(index < 10 ? "0" : "") + std::to_string(index) + ":00Z";
    return saved;
}

record::SavedResult PinnedSeries(int index) {
    return Saved(index, measure::SeriesResult{.pinnedCpu = 3, .series = SeriesOf(MeanAt(index))});
}

// Two CPUs, the second of them judged as `second` every time.
record::SavedResult PerCore(int index, measure::Verdict second) {
    measure::PerCoreResult result;
    result.cpus.push_back({.place = {.cpu = 0, .kind = "uniform"},
                           .series = SeriesOf(MeanAt(index)),
                           .verdict = measure::CpuVerdict{}});
    // Shifted by two steps so that the CPUs do not move together: at index 0 the first has 60,000
    // us and this one 59,400.
    result.cpus.push_back({.place = {.cpu = 1, .kind = "uniform"},
                           .series = SeriesOf(MeanAt(index + 2)),
                           .verdict = measure::CpuVerdict{.verdict = second}});
    return Saved(index, result);
}

using Change = std::function<void(record::SavedResult&)>;

struct HistoryCase {
    const char* name;
    int results;
    // Run on each result after it is built, so a case can spoil all of them or, by looking at the
    // id, just some.
    Change change;
    std::optional<int> measurements;  // nothing: no estimate
};

const Change Unchanged = [](record::SavedResult&) {};

class FromHistory : public testing::TestWithParam<HistoryCase> {};

TEST_P(FromHistory, TakesOnlyWhatSpeaksForThisHost) {
    std::vector<record::SavedResult> earlier;
    for (int index = 0; index < GetParam().results; ++index) {
        earlier.push_back(PinnedSeries(index));
        GetParam().change(earlier.back());
    }
    const auto variation = analysis::VariationFromHistory(earlier, Like);
    // Stops the test on a mismatch, so that below an estimate implies an expected count to
    // dereference.
    ASSERT_EQ(variation.has_value(), GetParam().measurements.has_value());
    if (variation) {
        EXPECT_EQ(variation->source, measure::VariationSource::History);
        EXPECT_EQ(variation->measurements, *GetParam().measurements);
        // The sample deviation of the eight means is about 480 us, or 0.8 % of 60 ms. The bounds
        // leave room around that instead of fixing the estimator's formula.
        EXPECT_GT(variation->relative, 0.003);
        EXPECT_LT(variation->relative, 0.02);
    }
}

INSTANTIATE_TEST_SUITE_P(
    SavedResults, FromHistory,
    testing::Values(
        HistoryCase{"this_hosts", 8, Unchanged, 8},
        HistoryCase{"too_few", 4, Unchanged, std::nullopt},
        HistoryCase{"another_hosts", 8,
                    [](auto& saved) { saved.measurement.host->machineId = "another"; },
                    std::nullopt},
        HistoryCase{"anonymous", 8, [](auto& saved) { saved.measurement.host.reset(); },
                    std::nullopt},
        HistoryCase{"another_engines", 8,
                    [](auto& saved) { saved.measurement.build.engineDigest = "e2"; }, std::nullopt},
        HistoryCase{"another_modes", 8,
                    [](auto& saved) {
                        // Machine and engine still match; the kind of result alone differs from
                        // the "series" asked for.
                        saved.measurement.result = measure::AllCoresResult{
                            .cpus = {{.place = {.cpu = 0}, .series = SeriesOf(60'000)}}};
                    },
                    std::nullopt},
        HistoryCase{
            "with_wrong_runs", 8,
            [](auto& saved) {
                std::get<measure::SeriesResult>(saved.measurement.result).series.wrongRuns = {2};
            },
            std::nullopt},
        HistoryCase{"disturbed", 8,
                    [](auto& saved) {
                        saved.measurement.warnings = {{measure::WarningCode::Busy, "busy"}};
                    },
                    std::nullopt},
        // Being a virtual machine is what this host is, not a disturbance.
        HistoryCase{"on_a_virtual_machine", 8,
                    [](auto& saved) {
                        saved.measurement.warnings = {
                            {measure::WarningCode::VirtualMachine, "a virtual machine"}};
                    },
                    8},
        // Half of them another host's: four of this one's are too few.
        HistoryCase{"half_another_hosts", 8,
                    [](auto& saved) {
                        // Ids start at 1, so of 1 to 8 the even four go to the other host and 1,
                        // 3, 5 and 7 remain, as many as in "too_few".
                        if (saved.id % 2 == 0) {
                            saved.measurement.host->machineId = "another";
                        }
                    },
                    std::nullopt},
        HistoryCase{"more_than_are_taken", 60, Unchanged, analysis::HistoryResults}),
    [](const auto& info) { return std::string(info.param.name); });

// A CPU judged disturbed or faulty gives none of the degrees of freedom:
// the other CPU's means alone are pooled.
TEST(FromHistory, LeavesOutTheCpusJudgedDisturbedOrFaulty) {
    // The mode has to follow the fixture, since results of another mode give no estimate.
    analysis::LikeResults perCore = Like;
    perCore.mode = "per-core";
    // Six means of one CPU leave 6 - 1 = 5 degrees of freedom about their own mean: 10 with both
    // CPUs pooled, 5 with the second left out.
    for (const auto& [verdict, degrees] : {std::pair{measure::Verdict::Ok, 10.0},
                                           {measure::Verdict::Disturbed, 5.0},
                                           {measure::Verdict::Faulty, 5.0}}) {
        std::vector<record::SavedResult> earlier;
        for (int index = 0; index < 6; ++index) {
            earlier.push_back(PerCore(index, verdict));
        }
        const auto variation = analysis::VariationFromHistory(earlier, perCore);
        ASSERT_TRUE(variation.has_value());
        EXPECT_DOUBLE_EQ(variation->degrees, degrees) << measure::VerdictName(verdict);
    }
}

// The newest results count: the oldest ones beyond the limit, however
// scattered, change nothing.
TEST(FromHistory, TakesTheNewestResults) {
    std::vector<record::SavedResult> earlier;
    for (int index = 0; index < analysis::HistoryResults + 5; ++index) {
        earlier.push_back(PinnedSeries(index));
    }
    // Worked out from a copy without the five oldest, before they are scattered, as the value to
    // compare with. Position, id and time all rise together here, so the front of the vector is
    // the oldest by each of them.
    const auto newest = analysis::VariationFromHistory({earlier.begin() + 5, earlier.end()}, Like);
    for (int index = 0; index < 5; ++index) {
        // The five become 50, 55, 60, 65 and 70 ms, up to about 17 % off the others, so letting
        // even one of the outer ones in would visibly shift the estimate.
        std::get<measure::SeriesResult>(earlier[index].measurement.result).series.meanUs =
            50'000 + 5'000 * index;
    }
    const auto all = analysis::VariationFromHistory(earlier, Like);
    ASSERT_TRUE(newest && all);
    EXPECT_DOUBLE_EQ(all->relative, newest->relative);
}

}  // namespace
