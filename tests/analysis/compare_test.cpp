// Two saved results compared: whether their difference is real, beyond the
// noise of their runs and the host's variation between measurements.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "analysis/compare.h"
#include "record/saved_result.h"

namespace {

using measure::HostVariation;
using measure::VariationSource;

constexpr double Known = std::numeric_limits<double>::infinity();

// Ten runs alternating `jitterUs` either side of `meanUs`.
measure::Series Runs(std::int64_t meanUs, std::int64_t jitterUs) {
    measure::Series series{.meanMs = static_cast<std::int32_t>(meanUs / 1000), .meanUs = meanUs};
    for (int run = 0; run < 10; ++run) {
        series.runsUs.push_back(meanUs + (run % 2 == 0 ? jitterUs : -jitterUs));
        series.runsMs.push_back(static_cast<std::int32_t>(series.runsUs.back() / 1000));
    }
    return series;
}

record::SavedResult AllCores(std::int64_t id, std::int64_t singleUs, std::int64_t allUs,
                             std::int64_t jitterUs) {
    measure::AllCoresResult result{.singleCpu = 0, .single = Runs(singleUs, jitterUs)};
    for (int cpu = 0; cpu < 2; ++cpu) {
        result.cpus.push_back({{.cpu = cpu, .kind = "uniform"}, Runs(allUs, jitterUs)});
    }
    result.allCoreMeanUs = allUs;
    result.allCoreMeanMs = static_cast<std::int32_t>(allUs / 1000);
    result.multiCoreRatio = std::round(200.0 * singleUs / allUs) / 100.0;
    record::SavedResult saved{.id = id};
    saved.measurement.result = result;
    return saved;
}

// Two CPUs of one speed, each timed `meanUs` with runs `jitterUs` apart.
record::SavedResult PerCore(std::int64_t id, std::int64_t meanUs, std::int64_t jitterUs) {
    measure::PerCoreResult result;
    for (int cpu = 0; cpu < 2; ++cpu) {
        result.cpus.push_back({{.cpu = cpu, .kind = "uniform"}, Runs(meanUs, jitterUs)});
    }
    record::SavedResult saved{.id = id};
    saved.measurement.result = result;
    return saved;
}

// Runs that agree to a hair, as on a quiet machine: too close to tell
// anything of the moment they were taken at.
constexpr std::int64_t Tight = 20;

const HostVariation Stated = measure::DefaultVariation(true);  // 3 %

// A variation measured on the host, of `degrees` degrees of freedom.
HostVariation Measured(double relative, double degrees) {
    return {.relative = relative,
            .source = VariationSource::History,
            .measurements = 10,
            .degrees = degrees};
}

struct CompareCase {
    const char* name;
    std::int64_t jitterUs;
    bool significant;
};

class AllCoresCompared : public testing::TestWithParam<CompareCase> {};

// The second machine is 4 % slower all-core and 2 % slower alone, on a host
// measured to vary by 0.2 %: real with runs that agree to 0.1 ms, noise with
// runs that spread by 5 ms.
TEST_P(AllCoresCompared, SaysWhetherEachDifferenceIsReal) {
    const auto first = AllCores(1, 50'000, 50'000, GetParam().jitterUs);
    const auto second = AllCores(2, 51'000, 52'000, GetParam().jitterUs);
    const HostVariation quiet = Measured(0.002, 40);
    const analysis::Comparison comparison = analysis::Compare(first, second, quiet, quiet);
    ASSERT_TRUE(comparison.tested && comparison.singleCore && comparison.multiCoreRatio);
    EXPECT_NEAR(comparison.tested->percent, 4.0, 1e-9);
    EXPECT_EQ(comparison.tested->significant, GetParam().significant);
    EXPECT_NEAR(comparison.singleCore->percent, 2.0, 1e-9);
    EXPECT_EQ(comparison.singleCore->significant, GetParam().significant);
    // Worked out from the means, not the stored ratios' hundredths.
    EXPECT_NEAR(comparison.multiCoreRatio->first, 2.0, 1e-9);
    EXPECT_NEAR(comparison.multiCoreRatio->second, 2.0 * 51'000 / 52'000, 1e-9);
    EXPECT_EQ(comparison.multiCoreRatio->change.significant, GetParam().significant);
    ASSERT_EQ(comparison.cpus.size(), 2u);
    ASSERT_TRUE(comparison.cpus[0].tested);
    EXPECT_EQ(comparison.cpus[0].tested->significant, GetParam().significant);
}

INSTANTIATE_TEST_SUITE_P(Runs, AllCoresCompared,
                         testing::Values(CompareCase{"steady", 100, true},
                                         CompareCase{"noisy", 5'000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct VariationCase {
    const char* name;
    std::int64_t secondUs;  // against 50 ms
    HostVariation variation;
    bool significant;
};

class VariationCompared : public testing::TestWithParam<VariationCase> {};

// Runs that agree tell nothing of how far the next measurement would move:
// the host's variation decides, for the score and for every CPU alike.
TEST_P(VariationCompared, CallsADifferenceRealOnlyBeyondTheHostsVariation) {
    const VariationCase& c = GetParam();
    const auto comparison = analysis::Compare(
        PerCore(1, 50'000, Tight), PerCore(2, c.secondUs, Tight), c.variation, c.variation);
    ASSERT_TRUE(comparison.tested);
    EXPECT_NEAR(comparison.tested->percent, 100.0 * (c.secondUs - 50'000) / 50'000, 1e-9);
    EXPECT_EQ(comparison.tested->significant, c.significant);
    EXPECT_EQ(comparison.faster, c.significant ? std::optional<std::int64_t>(1) : std::nullopt);
    ASSERT_EQ(comparison.cpus.size(), 2u);
    for (const analysis::CpuDifference& cpu : comparison.cpus) {
        ASSERT_TRUE(cpu.tested);
        EXPECT_EQ(cpu.tested->significant, c.significant) << "CPU " << cpu.cpu;
    }
}

INSTANTIATE_TEST_SUITE_P(Differences, VariationCompared,
                         testing::Values(VariationCase{"two_per_cent_under_the_stated_default",
                                                       51'000, Stated, false},
                                         VariationCase{"fifteen_per_cent_under_the_stated_default",
                                                       57'500, Stated, true},
                                         VariationCase{"two_per_cent_on_a_host_measured_quiet",
                                                       51'000, Measured(0.002, 40), true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The 95 % interval of a log ratio of `logRatio` with variance `variance`,
// at Student's t of `degrees`, in per cent.
measure::Interval PercentInterval(double logRatio, double variance, double degrees) {
    const double halfWidth = measure::StudentT95(degrees) * std::sqrt(variance);
    return {100.0 * std::expm1(logRatio - halfWidth), 100.0 * std::expm1(logRatio + halfWidth)};
}

struct DegreesCase {
    const char* name;
    double degrees;  // of each side's variation
    double welchDegrees;
    bool significant;
};

class VariationDegrees : public testing::TestWithParam<DegreesCase> {};

// Identical runs leave the variation the whole of the noise: 2 % a side is
// a variance of 2 x 0.02^2 on the log scale, counted once for each result
// however many CPUs make its score. A variation estimated from few
// measurements widens Student's t (Welch-Satterthwaite: 4 + 4 degrees), so
// that 6 % slower, real against a known 2 %, is not against an estimate.
TEST_P(VariationDegrees, WidensTheIntervalOfAnEstimate) {
    const DegreesCase& c = GetParam();
    const HostVariation variation = Measured(0.02, c.degrees);
    const auto comparison =
        analysis::Compare(PerCore(1, 50'000, 0), PerCore(2, 53'000, 0), variation, variation);
    const double logRatio = std::log(1.06);
    const auto want = PercentInterval(logRatio, 2 * 0.02 * 0.02, c.welchDegrees);
    for (const auto& tested : {comparison.tested, comparison.cpus.at(0).tested}) {
        ASSERT_TRUE(tested);
        EXPECT_NEAR(tested->percentInterval95.low, want.low, 1e-9);
        EXPECT_NEAR(tested->percentInterval95.high, want.high, 1e-9);
        EXPECT_EQ(tested->significant, c.significant);
    }
}

INSTANTIATE_TEST_SUITE_P(Estimates, VariationDegrees,
                         testing::Values(DegreesCase{"known", Known, Known, true},
                                         DegreesCase{"of_five_measurements", 4, 8, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stress test keeps no runs: nothing to test, so nothing is faster, and no
// word of a variation that no test used.
TEST(Compare, LeavesWhatKeptNoRunsUntested) {
    const auto stress = [](std::int64_t id, std::int64_t meanUs) {
        measure::StressResult result;
        result.cpus.push_back({.cpu = 0, .runsVerified = 100, .meanUs = meanUs});
        record::SavedResult saved{.id = id};
        saved.measurement.result = result;
        return saved;
    };
    const auto comparison = analysis::Compare(stress(1, 50'000), stress(2, 60'000), Stated, Stated);
    EXPECT_FALSE(comparison.tested);
    EXPECT_FALSE(comparison.faster);
    EXPECT_TRUE(comparison.warnings.empty());
}

std::vector<measure::WarningCode> CodesOf(const analysis::Comparison& comparison) {
    std::vector<measure::WarningCode> codes;
    for (const measure::Warning& warning : comparison.warnings) {
        codes.push_back(warning.code);
    }
    return codes;
}

struct StatedCase {
    const char* name;
    HostVariation first;
    HostVariation second;
    std::size_t warnings;
};

class StatedVariation : public testing::TestWithParam<StatedCase> {};

// A test against a variation nobody measured says so, once for the pair
// where both share it; a measured one needs no word.
TEST_P(StatedVariation, IsWarnedOf) {
    const StatedCase& c = GetParam();
    const auto comparison =
        analysis::Compare(PerCore(1, 50'000, Tight), PerCore(2, 50'000, Tight), c.first, c.second);
    EXPECT_EQ(CodesOf(comparison), std::vector(c.warnings, measure::WarningCode::DefaultVariation));
    for (const measure::Warning& warning : comparison.warnings) {
        EXPECT_NE(warning.text.find("stated default"), std::string::npos) << warning.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, StatedVariation,
                         testing::Values(StatedCase{"both_stated", Stated, Stated, 1},
                                         StatedCase{"a_virtual_and_a_physical_machine", Stated,
                                                    measure::DefaultVariation(false), 2},
                                         StatedCase{"one_measured", Measured(0.01, 20), Stated, 1},
                                         StatedCase{"both_measured", Measured(0.01, 20),
                                                    Measured(0.02, 20), 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The measurement's own variation where it kept one, else the stated
// default for its kind of machine.
TEST(VariationFor, TakesTheMeasurementsOwnElseTheDefaultForItsKind) {
    measure::Measurement virtualMachine;
    virtualMachine.system.hypervisor.present = true;
    EXPECT_EQ(analysis::VariationFor(virtualMachine).relative, measure::DefaultVirtualVariation);
    measure::Measurement physical;
    EXPECT_EQ(analysis::VariationFor(physical).relative, measure::DefaultPhysicalVariation);
    EXPECT_EQ(analysis::VariationFor(physical).source, VariationSource::Default);
    virtualMachine.variation = Measured(0.013, 30);
    EXPECT_EQ(analysis::VariationFor(virtualMachine).relative, 0.013);
    EXPECT_EQ(analysis::VariationFor(virtualMachine).source, VariationSource::History);
}

}  // namespace
