// Each CPU judged against the others of its kind, on tables of figures.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "measure/series.h"
#include "measure/verdict.h"

namespace {

using measure::CpuFacts;
using measure::Verdict;

// Four uniform CPUs at 50 ms, their means known to ±0.1 ms, except where a
// case changes one.
std::vector<CpuFacts> FourAlike() {
    std::vector<CpuFacts> cpus;
    for (int cpu = 0; cpu < 4; ++cpu) {
        cpus.push_back({.cpu = cpu,
                        .kind = "uniform",
                        .meanUs = 50'000.0,
                        .meanInterval95 = measure::Interval{49'900.0, 50'100.0},
                        .ghz = 3.0});
    }
    return cpus;
}

struct VerdictCase {
    const char* name;
    void (*change)(CpuFacts& third);
    Verdict expected;
    const char* reason;  // part of the third CPU's first reason
};

class JudgeTheThird : public testing::TestWithParam<VerdictCase> {};

TEST_P(JudgeTheThird, AgainstTheOthersOfItsKind) {
    auto cpus = FourAlike();
    GetParam().change(cpus[2]);
    const auto verdicts = measure::Judge(cpus);
    ASSERT_EQ(verdicts.size(), 4u);
    EXPECT_EQ(verdicts[2].verdict, GetParam().expected);
    for (const int other : {0, 1, 3}) {
        EXPECT_EQ(verdicts[other].verdict, Verdict::Ok) << "CPU " << other;
    }
    if (GetParam().expected == Verdict::Ok) {
        EXPECT_TRUE(verdicts[2].reasons.empty());
    } else {
        ASSERT_FALSE(verdicts[2].reasons.empty());
        EXPECT_NE(verdicts[2].reasons.front().find(GetParam().reason), std::string::npos)
            << verdicts[2].reasons.front();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Figures, JudgeTheThird,
    testing::Values(VerdictCase{"identical", [](CpuFacts&) {}, Verdict::Ok, ""},
                    VerdictCase{"slower_beyond_its_interval",
                                [](CpuFacts& c) {
                                    c.meanUs = 52'000.0;
                                    c.meanInterval95 = measure::Interval{51'800.0, 52'200.0};
                                },
                                Verdict::Slow, "4.0 % slower"},
                    VerdictCase{"slower_within_its_interval",
                                [](CpuFacts& c) {
                                    c.meanUs = 52'000.0;
                                    c.meanInterval95 = measure::Interval{49'000.0, 55'000.0};
                                },
                                Verdict::Ok, ""},
                    VerdictCase{"beyond_its_interval_but_under_one_per_cent",
                                [](CpuFacts& c) {
                                    c.meanUs = 50'300.0;
                                    c.meanInterval95 = measure::Interval{50'250.0, 50'350.0};
                                },
                                Verdict::Ok, ""},
                    VerdictCase{"stress_without_an_interval_under_three_per_cent",
                                [](CpuFacts& c) {
                                    c.meanUs = 51'000.0;
                                    c.meanInterval95.reset();
                                },
                                Verdict::Ok, ""},
                    VerdictCase{"stress_without_an_interval_over_three_per_cent",
                                [](CpuFacts& c) {
                                    c.meanUs = 52'000.0;
                                    c.meanInterval95.reset();
                                },
                                Verdict::Slow, "slower"},
                    VerdictCase{"computed_wrongly",
                                [](CpuFacts& c) {
                                    c.wrongRuns = {3, 7};
                                },
                                Verdict::Faulty, "computed wrongly in runs 3, 7"},
                    VerdictCase{"machine_check", [](CpuFacts& c) { c.machineChecks = 1; },
                                Verdict::Faulty, "1 machine-check exception"},
                    VerdictCase{"clock_behind_and_so_slower",
                                [](CpuFacts& c) {
                                    c.ghz = 2.7;
                                    c.meanUs = 55'000.0;
                                    c.meanInterval95 = measure::Interval{54'900.0, 55'100.0};
                                },
                                Verdict::Throttled, "clock 2.70 GHz, 10.0 % below"},
                    VerdictCase{"clock_four_per_cent_behind", [](CpuFacts& c) { c.ghz = 2.88; },
                                Verdict::Ok, ""},
                    VerdictCase{"throttle_count_rose",
                                [](CpuFacts& c) { c.throttleCountRose = true; }, Verdict::Throttled,
                                "throttled"},
                    VerdictCase{"near_its_critical_temperature",
                                [](CpuFacts& c) {
                                    c.maxTemperatureC = 91.0;
                                    c.criticalTemperatureC = 95.0;
                                },
                                Verdict::Hot, "reached 91 °C"},
                    VerdictCase{"warm_but_far_from_critical",
                                [](CpuFacts& c) {
                                    c.maxTemperatureC = 80.0;
                                    c.criticalTemperatureC = 95.0;
                                },
                                Verdict::Ok, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Judge, HoldsEachCpuAgainstItsOwnKindOnly) {
    // Efficiency cores are slower by design: not slow among themselves.
    auto cpus = FourAlike();
    for (const int cpu : {2, 3}) {
        cpus[cpu].kind = "efficiency";
        cpus[cpu].meanUs = 80'000.0;
        cpus[cpu].meanInterval95 = measure::Interval{79'900.0, 80'100.0};
        cpus[cpu].ghz = 2.0;
    }
    for (const auto& verdict : measure::Judge(cpus)) {
        EXPECT_EQ(verdict.verdict, Verdict::Ok);
    }
}

// CPUs judged from their series: a series' own runs do not show how much
// the next series would differ, so a small lead over tight runs is no
// verdict; rounds, where there are several, say how far series differ.
struct SeriesCase {
    const char* name;
    std::vector<std::vector<std::int64_t>> thirdRounds;  // one: a single series
    Verdict expected;
};

// Ten runs within 0.1 ms of each other around `meanUs`.
std::vector<std::int64_t> TightRuns(std::int64_t meanUs) {
    std::vector<std::int64_t> runs;
    for (const std::int64_t offset : {-50, 50, -30, 30, -10, 10, -40, 40, -20, 20}) {
        runs.push_back(meanUs + offset);
    }
    return runs;
}

measure::Series SeriesOfRuns(const std::vector<std::int64_t>& runsUs) {
    std::int64_t sum = 0;
    for (const std::int64_t run : runsUs) {
        sum += run;
    }
    return {.runsUs = runsUs, .meanUs = sum / static_cast<std::int64_t>(runsUs.size())};
}

measure::CpuSeries CpuOfRounds(int cpu, const std::vector<std::vector<std::int64_t>>& rounds) {
    measure::CpuSeries series{.place = {.cpu = cpu, .kind = "uniform"},
                              .series = SeriesOfRuns(rounds.front())};
    if (rounds.size() > 1) {
        for (const auto& runs : rounds) {
            series.rounds.push_back(SeriesOfRuns(runs));
        }
    }
    return series;
}

class JudgeTheThirdsSeries : public testing::TestWithParam<SeriesCase> {};

TEST_P(JudgeTheThirdsSeries, AllowingForTheVariationBetweenSeries) {
    std::vector<measure::CpuSeries> cpus;
    for (int cpu = 0; cpu < 4; ++cpu) {
        cpus.push_back(cpu == 2 ? CpuOfRounds(cpu, GetParam().thirdRounds)
                                : CpuOfRounds(cpu, {TightRuns(50'000)}));
    }
    measure::JudgeCpus(cpus, {}, {});
    EXPECT_EQ(cpus[2].verdict->verdict, GetParam().expected);
    for (const int other : {0, 1, 3}) {
        EXPECT_EQ(cpus[other].verdict->verdict, Verdict::Ok) << "CPU " << other;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Series, JudgeTheThirdsSeries,
    testing::Values(
        // Beyond its own runs' ±0.02 ms, within what another series could give.
        SeriesCase{"tight_runs_1_5_per_cent_slower", {TightRuns(50'750)}, Verdict::Ok},
        SeriesCase{"tight_runs_5_per_cent_slower", {TightRuns(52'500)}, Verdict::Slow},
        // The first round alone looks slow; the rounds together do not.
        SeriesCase{"rounds_that_disagree",
                   {TightRuns(52'500), TightRuns(49'000), TightRuns(51'500)},
                   Verdict::Ok},
        SeriesCase{"rounds_that_agree",
                   {TightRuns(52'500), TightRuns(52'400), TightRuns(52'600)},
                   Verdict::Slow}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
