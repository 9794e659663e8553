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
                    VerdictCase{"others_took_its_time_so_slower_and_clock_behind",
                                [](CpuFacts& c) {
                                    c.othersShare = 0.48;
                                    c.ghz = 2.52;
                                    c.meanUs = 66'000.0;
                                    c.meanInterval95 = measure::Interval{65'900.0, 66'100.0};
                                },
                                Verdict::Disturbed, "other tasks took 48.0 % of its time"},
                    VerdictCase{"stress_slower_while_others_took_its_time",
                                [](CpuFacts& c) {
                                    c.othersShare = 0.2;
                                    c.meanUs = 60'000.0;
                                    c.meanInterval95.reset();
                                },
                                Verdict::Disturbed, "other tasks took 20.0 %"},
                    // A stress test's CPU whose few x87 runs lost 4.5 % to a task
                    // beside them: 7.8 % slower, 2.9 % without that share.
                    VerdictCase{"stress_slower_by_no_more_than_others_took_of_its_runs",
                                [](CpuFacts& c) {
                                    c.othersShare = 0.045;
                                    c.meanUs = 53'900.0;
                                    c.meanInterval95.reset();
                                },
                                Verdict::Disturbed, "other tasks took 4.5 % of its time"},
                    VerdictCase{"stress_slower_by_a_little_that_others_took",
                                [](CpuFacts& c) {
                                    c.othersShare = 0.02;
                                    c.meanUs = 52'000.0;
                                    c.meanInterval95.reset();
                                },
                                Verdict::Disturbed, "other tasks took 2.0 %"},
                    VerdictCase{"stress_slower_by_more_than_others_took",
                                [](CpuFacts& c) {
                                    c.othersShare = 0.02;
                                    c.meanUs = 54'000.0;
                                    c.meanInterval95.reset();
                                },
                                Verdict::Slow, "8.0 % slower"},
                    VerdictCase{"stress_others_share_without_slowness",
                                [](CpuFacts& c) {
                                    c.othersShare = 0.04;
                                    c.meanInterval95.reset();
                                },
                                Verdict::Ok, ""},
                    VerdictCase{"with_an_interval_a_small_share_explains_nothing",
                                [](CpuFacts& c) {
                                    c.othersShare = 0.03;
                                    c.meanUs = 52'000.0;
                                    c.meanInterval95 = measure::Interval{51'800.0, 52'200.0};
                                },
                                Verdict::Slow, "4.0 % slower"},
                    VerdictCase{"others_took_five_percent_is_no_excuse",
                                [](CpuFacts& c) {
                                    c.othersShare = 0.05;
                                    c.meanUs = 52'000.0;
                                    c.meanInterval95 = measure::Interval{51'800.0, 52'200.0};
                                },
                                Verdict::Slow, "4.0 % slower"},
                    VerdictCase{"computed_wrongly_while_disturbed",
                                [](CpuFacts& c) {
                                    c.othersShare = 0.5;
                                    c.wrongRuns = {2};
                                },
                                Verdict::Faulty, "computed wrongly in run 2"},
                    VerdictCase{"warm_but_far_from_critical",
                                [](CpuFacts& c) {
                                    c.maxTemperatureC = 80.0;
                                    c.criticalTemperatureC = 95.0;
                                },
                                Verdict::Ok, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Its clock and time were others' as much as its own: no finding of them
// may stand beside the disturbance, while the kernel's counts still do.
TEST(Judge, ADisturbedCpuIsNeitherSlowNorBehindByItsOwnFigures) {
    auto cpus = FourAlike();
    cpus[1].othersShare = 0.3;
    cpus[1].stealShare = 0.25;
    cpus[1].ghz = 1.5;
    cpus[1].meanUs = 100'000.0;
    cpus[1].meanInterval95 = measure::Interval{99'000.0, 101'000.0};
    cpus[1].throttleCountRose = true;
    const auto verdict = measure::Judge(cpus)[1];
    EXPECT_EQ(verdict.verdict, Verdict::Disturbed);
    EXPECT_EQ(verdict.reasons,
              (std::vector<std::string>{"other tasks took 30.0 % of its time while it was measured",
                                        "of that, the virtual machine's host took 25.0 % (steal)",
                                        "the kernel throttled it while it was measured"}));
}

// A stress test's CPU that verified no run of the workload, because it
// failed at once or its turn ran only the other kernels, has no time to
// hold the others against: the CPU that has one is not slow beside it.
TEST(Judge, ACpuWithoutATimeLeavesTheOthersMedianAlone) {
    const std::vector<CpuFacts> cpus{{.cpu = 0, .kind = "uniform", .meanUs = 53'233.0},
                                     {.cpu = 1, .kind = "uniform", .wrongRuns = {1}}};
    const auto verdicts = measure::Judge(cpus);
    EXPECT_EQ(verdicts[0].verdict, Verdict::Ok);
    EXPECT_TRUE(verdicts[0].reasons.empty());
    EXPECT_EQ(verdicts[1].verdict, Verdict::Faulty);
}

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

// CPUs judged from their rounds: each round's mean against its kind's
// median of that round, so that only a lead the rounds agree on is a
// verdict.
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
        // Every CPU runs as many rounds as the third: a mode measures them
        // round by round.
        const std::vector<std::vector<std::int64_t>> steady(GetParam().thirdRounds.size(),
                                                            TightRuns(50'000));
        cpus.push_back(cpu == 2 ? CpuOfRounds(cpu, GetParam().thirdRounds)
                                : CpuOfRounds(cpu, steady));
    }
    const measure::Conditions conditions;
    const measure::MachineChecksByCpu checks;
    const measure::HostVariation variation = measure::DefaultVariation(true);
    measure::JudgeCpus(cpus, {conditions, checks, variation});
    EXPECT_EQ(cpus[2].verdict->verdict, GetParam().expected);
    for (const int other : {0, 1, 3}) {
        EXPECT_EQ(cpus[other].verdict->verdict, Verdict::Ok) << "CPU " << other;
    }
}

INSTANTIATE_TEST_SUITE_P(Series, JudgeTheThirdsSeries,
                         testing::Values(
                             // One round, as a mode that measures all CPUs at one moment gives it.
                             SeriesCase{
                                 "one_round_5_per_cent_slower", {TightRuns(52'500)}, Verdict::Slow},
                             // The first round alone looks slow; the rounds together do not.
                             SeriesCase{"rounds_that_disagree",
                                        {TightRuns(52'500), TightRuns(49'000), TightRuns(51'500)},
                                        Verdict::Ok},
                             SeriesCase{"rounds_that_agree",
                                        {TightRuns(52'500), TightRuns(52'400), TightRuns(52'600)},
                                        Verdict::Slow},
                             // Steadily ahead of the noise, yet below the 1 % that says anything.
                             SeriesCase{"rounds_that_agree_on_half_a_per_cent",
                                        {TightRuns(50'250), TightRuns(50'260), TightRuns(50'240)},
                                        Verdict::Ok}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// A stress test's faulty CPU names the kernel it computed wrongly in, and
// whether that kernel alone did so again.
struct KernelFaultCase {
    const char* name;
    std::optional<measure::Retest> retest;  // in units of the kernel
    const char* reason;
};

class FaultyInAKernel : public testing::TestWithParam<KernelFaultCase> {};

TEST_P(FaultyInAKernel, NamesTheKernelAndTheRetest) {
    auto cpus = FourAlike();
    cpus[1].wrongRuns = {3};
    cpus[1].faultyIn = "avx512";
    cpus[1].retest = GetParam().retest;
    const auto verdicts = measure::Judge(cpus);
    EXPECT_EQ(verdicts[1].verdict, Verdict::Faulty);
    EXPECT_EQ(verdicts[1].reasons,
              (std::vector<std::string>{"computed wrongly in run 3", GetParam().reason}));
}

INSTANTIATE_TEST_SUITE_P(
    Retests, FaultyInAKernel,
    testing::Values(
        KernelFaultCase{
            "reproduced", measure::Retest{.series = 5, .wrongSeries = 2},
            "faulty in avx512 (reproducible: 2 of 5 more units alone computed wrongly)"},
        KernelFaultCase{"not_reproduced", measure::Retest{.series = 4, .wrongSeries = 0},
                        "faulty in avx512 (not reproduced: 4 more units alone computed correctly)"},
        KernelFaultCase{"not_retested", std::nullopt, "faulty in avx512"}),
    [](const auto& info) { return std::string(info.param.name); });
