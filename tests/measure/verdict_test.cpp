// Each CPU judged against the others of its kind, on tables of figures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "measure/per_core.h"
#include "measure/series.h"
#include "measure/verdict.h"

namespace {

using measure::CpuFacts;
using measure::Verdict;

// A physical machine's default: 2 % between measurements.
const measure::HostVariation Physical = measure::DefaultVariation(false);

// Four uniform CPUs at 50 ms, their means known to ±0.1 ms from ten runs,
// except where a case changes one.
std::vector<CpuFacts> FourAlike() {
    std::vector<CpuFacts> cpus;
    for (int cpu = 0; cpu < 4; ++cpu) {
        cpus.push_back({.cpu = cpu,
                        .kind = "uniform",
                        .meanUs = 50'000.0,
                        .meanInterval95 = measure::Interval{49'900.0, 50'100.0},
                        .runsInMean = 10,
                        .ghz = 3.0});
    }
    return cpus;
}

// `change` is a plain function pointer, so the lambdas in the table cannot capture anything.
// `reason` is not read when the expected verdict is Ok.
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
    const auto verdicts = measure::Judge(cpus, Physical);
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

// A stress test's CPU: its mean alone, of `runs` runs of the workload.
void StressMean(CpuFacts& cpu, double meanUs, std::int64_t runs = 10) {
    cpu.meanUs = meanUs;
    cpu.meanInterval95.reset();
    cpu.runsInMean = runs;
}

INSTANTIATE_TEST_SUITE_P(
    Figures, JudgeTheThird,
    testing::Values(VerdictCase{"identical", [](CpuFacts&) {}, Verdict::Ok, ""},
                    // Its CPUs were timed moments apart: a suspicion, never a verdict.
                    VerdictCase{"one_round_beyond_its_interval",
                                [](CpuFacts& c) {
                                    c.meanUs = 52'000.0;
                                    c.meanInterval95 = measure::Interval{51'800.0, 52'200.0};
                                },
                                Verdict::Ok, ""},
                    VerdictCase{"stress_under_three_per_cent",
                                [](CpuFacts& c) { StressMean(c, 51'000.0); }, Verdict::Ok, ""},
                    // Beyond twice the host's 2 %.
                    VerdictCase{"stress_beyond_the_margin",
                                [](CpuFacts& c) { StressMean(c, 52'500.0); }, Verdict::Slow,
                                "5.0 % slower"},
                    // Its other kernels took its time: two runs say nothing of it.
                    VerdictCase{"stress_two_runs_eight_per_cent_slower",
                                [](CpuFacts& c) { StressMean(c, 54'000.0, 2); }, Verdict::Ok, ""},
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
                                    StressMean(c, 60'000.0);
                                },
                                Verdict::Disturbed, "other tasks took 20.0 %"},
                    // A share that could move its time by more than the host's
                    // variation: its clock, read between others' tasks, is theirs too.
                    VerdictCase{"stress_shared_with_its_clock_behind",
                                [](CpuFacts& c) {
                                    c.othersShare = 0.03;
                                    c.ghz = 2.5;
                                    StressMean(c, 53'000.0);
                                },
                                Verdict::Disturbed, "other tasks took 3.0 %"},
                    // Under the share that makes it busy, yet its few x87 runs
                    // lost enough to it: 5.0 % slower, 3.4 % without that share.
                    VerdictCase{"stress_slower_by_no_more_than_others_took_of_its_runs",
                                [](CpuFacts& c) {
                                    c.othersShare = 0.015;
                                    StressMean(c, 52'500.0);
                                },
                                Verdict::Disturbed, "other tasks took 1.5 % of its time"},
                    VerdictCase{"stress_slower_by_more_than_others_took",
                                [](CpuFacts& c) {
                                    c.othersShare = 0.015;
                                    StressMean(c, 54'000.0);
                                },
                                Verdict::Slow, "8.0 % slower"},
                    VerdictCase{"stress_others_share_without_slowness",
                                [](CpuFacts& c) {
                                    c.othersShare = 0.015;
                                    c.meanInterval95.reset();
                                },
                                Verdict::Ok, ""},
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

// Disturbed where others' share could move its time by more than the host's
// results move anyway: never under a quiet machine's own 2 %, never over 5 %.
struct ShareCase {
    const char* name;
    double share;
    double variation;
    Verdict expected;
};

class DisturbedBeyondTheVariation : public testing::TestWithParam<ShareCase> {};

TEST_P(DisturbedBeyondTheVariation, ByWhatTheShareCouldMoveItsTime) {
    auto cpus = FourAlike();
    cpus[1].othersShare = GetParam().share;
    measure::HostVariation variation = Physical;
    variation.relative = GetParam().variation;
    EXPECT_EQ(measure::Judge(cpus, variation)[1].verdict, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Shares, DisturbedBeyondTheVariation,
    testing::Values(ShareCase{"four_per_cent_over_three", 0.04, 0.03, Verdict::Disturbed},
                    ShareCase{"housekeeping_under_three", 0.015, 0.03, Verdict::Ok},
                    // 4.96 % of its time made its runs 5.2 % longer.
                    ShareCase{"just_under_five_per_cent", 0.0496, 0.03, Verdict::Disturbed},
                    ShareCase{"under_the_floor_on_a_steady_host", 0.018, 0.005, Verdict::Ok},
                    ShareCase{"over_the_floor_on_a_steady_host", 0.025, 0.005, Verdict::Disturbed},
                    ShareCase{"within_a_wide_variation", 0.045, 0.10, Verdict::Ok},
                    ShareCase{"over_five_per_cent_however_wide", 0.055, 0.10, Verdict::Disturbed}),
    [](const auto& info) { return std::string(info.param.name); });

// One round's figures make a CPU look slow, so that more rounds judge it,
// where it is behind its kind's median beyond its runs' interval and by
// more than the host's variation (here 2 %).
struct SuspicionCase {
    const char* name;
    double meanUs;
    measure::Interval interval95;
    bool looksSlow;
};

class OneRound : public testing::TestWithParam<SuspicionCase> {};

TEST_P(OneRound, MakesACpuLookSlowOnlyBeyondTheVariation) {
    auto cpus = FourAlike();
    cpus[2].meanUs = GetParam().meanUs;
    cpus[2].meanInterval95 = GetParam().interval95;
    EXPECT_EQ(measure::AnyLooksSlow(cpus, Physical), GetParam().looksSlow);
}

INSTANTIATE_TEST_SUITE_P(
    Suspicions, OneRound,
    testing::Values(SuspicionCase{"three_per_cent_behind", 51'500.0, {51'400.0, 51'600.0}, true},
                    SuspicionCase{"within_the_variation", 50'800.0, {50'700.0, 50'900.0}, false},
                    SuspicionCase{"within_its_runs", 51'500.0, {49'900.0, 53'100.0}, false},
                    SuspicionCase{"ahead", 48'500.0, {48'400.0, 48'600.0}, false}),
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
    const auto verdict = measure::Judge(cpus, Physical)[1];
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
    const std::vector<CpuFacts> cpus{
        {.cpu = 0, .kind = "uniform", .meanUs = 53'233.0, .runsInMean = 10},
        {.cpu = 1, .kind = "uniform", .wrongRuns = {1}}};
    const auto verdicts = measure::Judge(cpus, Physical);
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
    for (const auto& verdict : measure::Judge(cpus, Physical)) {
        EXPECT_EQ(verdict.verdict, Verdict::Ok);
    }
}

// CPUs judged from their rounds: each round's mean against its kind's
// median of that round, so that only a lead the rounds agree on is a
// verdict.
struct SeriesCase {
    // The outer list holds rounds and the inner ones the runs of a round, in microseconds.
    const char* name;
    std::vector<std::vector<std::int64_t>> thirdRounds;  // one: a single series
    Verdict expected;
};

// Ten runs within 0.1 ms of each other around `meanUs`.
std::vector<std::int64_t> TightRuns(std::int64_t meanUs) {
    std::vector<std::int64_t> runs;
    // The offsets cancel in pairs, so the mean is exactly `meanUs` and the whole-number division
    // in SeriesOfRuns loses nothing.
    for (const std::int64_t offset : {-50, 50, -30, 30, -10, 10, -40, 40, -20, 20}) {
        runs.push_back(meanUs + offset);
    }
    return runs;
}

// `runsUs` must not be empty, as its size is the divisor. The cast keeps the division signed; the
// quotient drops any fraction.
measure::Series SeriesOfRuns(const std::vector<std::int64_t>& runsUs) {
    std::int64_t sum = 0;
    for (const std::int64_t run : runsUs) {
        sum += run;
    }
    return {.runsUs = runsUs, .meanUs = sum / static_cast<std::int64_t>(runsUs.size())};
}

// `rounds` needs at least one entry, because the first always becomes the CPU's main series.
measure::CpuSeries CpuOfRounds(int cpu, const std::vector<std::vector<std::int64_t>>& rounds) {
    measure::CpuSeries series{.place = {.cpu = cpu, .kind = "uniform"},
                              .series = SeriesOfRuns(rounds.front())};
    // A single round is left out of `rounds`, so that the CPU looks like one measured in a single
    // series. With more, the first is in both places.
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

INSTANTIATE_TEST_SUITE_P(
    Series, JudgeTheThirdsSeries,
    testing::Values(
        // One round, however tight its runs: its CPUs were timed moments apart.
        SeriesCase{"one_round_5_per_cent_slower", {TightRuns(52'500)}, Verdict::Ok},
        // The first round alone looks slow; the rounds together do not.
        SeriesCase{"rounds_that_disagree",
                   {TightRuns(52'500), TightRuns(49'000), TightRuns(51'500), TightRuns(50'500),
                    TightRuns(49'500)},
                   Verdict::Ok},
        SeriesCase{"rounds_that_agree",
                   {TightRuns(53'500), TightRuns(53'400), TightRuns(53'600), TightRuns(53'500),
                    TightRuns(53'450)},
                   Verdict::Slow},
        // Steadily ahead, yet by less than twice the 3 % that the host's
        // results move between moments.
        SeriesCase{"rounds_that_agree_on_less_than_the_variation_allows",
                   {TightRuns(52'500), TightRuns(52'600), TightRuns(52'400), TightRuns(52'500),
                    TightRuns(52'550)},
                   Verdict::Ok}),
    [](const auto& info) { return std::string(info.param.name); });

// Round means of `cpus` CPUs over `rounds` rounds, each off its CPU's speed
// by a noise of `noise` (relative, one standard deviation) drawn from a
// fixed sequence of its own for each case: the same figures on every
// machine and every run.
class FixedNoise {
public:
    explicit FixedNoise(std::uint32_t seed) : state_(seed * 2'654'435'761u + 1u) {}

    // Box-Muller on a plain linear congruential sequence.
    double Normal() {
        const double u1 = (static_cast<double>(Next()) + 1.0) / 4'294'967'297.0;
        const double u2 = static_cast<double>(Next()) / 4'294'967'296.0;
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    }

private:
    std::uint32_t Next() { return state_ = state_ * 1'664'525u + 1'013'904'223u; }
    std::uint32_t state_;
};

std::vector<CpuFacts> NoisyRounds(std::uint32_t seed, int cpus, int rounds, double noise,
                                  double slowerThird) {
    FixedNoise draw(seed);
    std::vector<CpuFacts> facts;
    for (int cpu = 0; cpu < cpus; ++cpu) {
        CpuFacts one{.cpu = cpu, .kind = "uniform"};
        const double speed = cpu == 2 ? 1.0 + slowerThird : 1.0;
        for (int round = 0; round < rounds; ++round) {
            one.roundMeansUs.push_back(50'000.0 * speed * std::exp(noise * draw.Normal()));
        }
        one.meanUs = one.roundMeansUs.front();
        facts.push_back(std::move(one));
    }
    return facts;
}

struct NoiseCase {
    const char* name;
    double slowerThird;  // CPU 2's slowdown; none for a quiet machine
    measure::HostVariation variation;
};

class FifteenCpusOverFiveRounds : public testing::TestWithParam<NoiseCase> {};

// Twenty cases of 2.5 % noise between rounds, as seen on a shared virtual
// machine: a CPU 10 % slower is slow in each, and no quiet CPU in any,
// though 300 of them are tested.
TEST_P(FifteenCpusOverFiveRounds, FindTheSlowCpuAndNoOther) {
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        const auto verdicts = measure::Judge(
            NoisyRounds(seed, 15, 5, 0.025, GetParam().slowerThird), GetParam().variation);
        for (int cpu = 0; cpu < 15; ++cpu) {
            const bool slow = GetParam().slowerThird > 0.0 && cpu == 2;
            EXPECT_EQ(verdicts[static_cast<std::size_t>(cpu)].verdict,
                      slow ? Verdict::Slow : Verdict::Ok)
                << "CPU " << cpu;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Noise, FifteenCpusOverFiveRounds,
                         testing::Values(NoiseCase{"quiet_by_the_default", 0.0,
                                                   measure::DefaultVariation(true)},
                                         NoiseCase{"quiet_by_its_history",
                                                   0.0,
                                                   {.relative = 0.025,
                                                    .source = measure::VariationSource::History,
                                                    .measurements = 30,
                                                    .degrees = 29.0}},
                                         NoiseCase{"ten_per_cent_slower_by_the_default", 0.10,
                                                   measure::DefaultVariation(true)},
                                         NoiseCase{"ten_per_cent_slower_by_its_history",
                                                   0.10,
                                                   {.relative = 0.025,
                                                    .source = measure::VariationSource::History,
                                                    .measurements = 30,
                                                    .degrees = 29.0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The fastest and slowest CPU are named as a slow CPU is found: only where
// their rounds part them beyond the noise.
struct ExtremesCase {
    const char* name;
    std::vector<std::vector<std::int64_t>> thirdRounds;
    bool named;
};

class NamedExtremes : public testing::TestWithParam<ExtremesCase> {};

TEST_P(NamedExtremes, OnlyWhereTheRoundsPartThem) {
    measure::PerCoreResult result;
    for (int cpu = 0; cpu < 3; ++cpu) {
        const std::vector<std::vector<std::int64_t>> steady(GetParam().thirdRounds.size(),
                                                            TightRuns(50'000 + 10 * cpu));
        result.cpus.push_back(cpu == 2 ? CpuOfRounds(cpu, GetParam().thirdRounds)
                                       : CpuOfRounds(cpu, steady));
    }
    const auto extremes = result.DistinctExtremes();
    ASSERT_EQ(extremes.has_value(), GetParam().named);
    if (extremes) {
        EXPECT_EQ(extremes->fastest->place.cpu, 0);
        EXPECT_EQ(extremes->slowest->place.cpu, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rounds, NamedExtremes,
    testing::Values(ExtremesCase{"one_round", {TightRuns(60'000)}, false},
                    ExtremesCase{"ten_per_cent_apart_over_five_rounds",
                                 std::vector<std::vector<std::int64_t>>(5, TightRuns(55'000)),
                                 true},
                    // Within what two CPUs' moments part them by anyway.
                    ExtremesCase{"three_per_cent_apart_over_five_rounds",
                                 std::vector<std::vector<std::int64_t>>(5, TightRuns(51'500)),
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// A stress test's faulty CPU names the kernel it computed wrongly in, and
// whether that kernel alone did so again.
struct KernelFaultCase {
    const char* name;
    // Empty when the kernel was not run again, which is not the same as a retest that found
    // nothing wrong.
    std::optional<measure::Retest> retest;  // in units of the kernel
    const char* reason;
};

class FaultyInAKernel : public testing::TestWithParam<KernelFaultCase> {};

TEST_P(FaultyInAKernel, NamesTheKernelAndTheRetest) {
    auto cpus = FourAlike();
    cpus[1].wrongRuns = {3};
    cpus[1].faultyIn = "avx512";
    cpus[1].retest = GetParam().retest;
    const auto verdicts = measure::Judge(cpus, Physical);
    EXPECT_EQ(verdicts[1].verdict, Verdict::Faulty);
    EXPECT_EQ(verdicts[1].reasons,
              (std::vector<std::string>{"computed wrongly in run 3", GetParam().reason}));
}

// `series` counts the units run again and `wrongSeries` those that were wrong. One wrong unit or
// more makes the fault reproducible, as 2 of 5 does here. With 0 of 4 the wording changes but the
// verdict stays Faulty, since the first wrong result still happened.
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
