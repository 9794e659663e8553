#include "measure/variation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using measure::HostVariation;
using measure::VariationSource;

// The expected figures were worked out in Python from the definitions (the
// standard deviation of the logs of the means; Student's t by integrating
// its density), not by this code.
TEST(Variation, IsTheSpreadOfEachCpusLogMeansPooledOverTheCpus) {
    const auto one = measure::VariationOf({{100, 102, 98, 101, 99}}, VariationSource::History);
    ASSERT_TRUE(one);
    EXPECT_NEAR(one->relative, 0.015939151869029628, 1e-12);
    EXPECT_EQ(one->degrees, 4.0);
    EXPECT_EQ(one->measurements, 5);
    EXPECT_EQ(one->source, VariationSource::History);

    // A CPU twice as slow counts by its own mean, not the other's.
    const auto two = measure::VariationOf({{100, 102, 98, 101, 99}, {200, 206, 194, 200, 200}},
                                          VariationSource::Calibration);
    ASSERT_TRUE(two);
    EXPECT_NEAR(two->relative, 0.018889780160420606, 1e-12);
    EXPECT_EQ(two->degrees, 8.0);
}

TEST(Variation, LeavesOutADisturbedMeasurementAndNeedsEnoughOfThem) {
    const auto withDisturbed =
        measure::VariationOf({{100, 102, 98, 101, 99, 160}}, VariationSource::History);
    ASSERT_TRUE(withDisturbed);
    EXPECT_NEAR(withDisturbed->relative, 0.015939151869029628, 1e-12);

    EXPECT_FALSE(measure::VariationOf({{100, 102, 98, 101}}, VariationSource::History));
    EXPECT_FALSE(measure::VariationOf({}, VariationSource::History));
    // A CPU with too few means adds nothing beside one with enough.
    const auto mixed =
        measure::VariationOf({{100, 102, 98, 101, 99}, {300, 330}}, VariationSource::History);
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->degrees, 4.0);
}

// Five means a hair apart say less than that a host's measurements agree
// so closely: no estimate goes below the least any host shows.
TEST(Variation, IsNeverBelowTheLeastAnyHostShows) {
    const auto close =
        measure::VariationOf({{100.0, 100.1, 99.9, 100.05, 99.95}}, VariationSource::Calibration);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->relative, measure::LeastVariation);
    EXPECT_EQ(close->degrees, 4.0);
}

TEST(Variation, DefaultIsStatedByTheKindOfMachineAndTakenAsKnown) {
    const HostVariation virtualMachine = measure::DefaultVariation(true);
    EXPECT_EQ(virtualMachine.relative, measure::DefaultVirtualVariation);
    EXPECT_EQ(virtualMachine.source, VariationSource::Default);
    EXPECT_TRUE(std::isinf(virtualMachine.degrees));
    EXPECT_EQ(measure::DefaultVariation(false).relative, measure::DefaultPhysicalVariation);
    // Known: the normal quantile, 1.959964 x 3 % of the mean.
    const auto interval = measure::LongRunInterval95(1000.0, std::nullopt, 0.0, virtualMachine);
    EXPECT_NEAR(interval.low, 1000.0 - 58.798919536, 1e-6);
    EXPECT_NEAR(interval.high, 1000.0 + 58.798919536, 1e-6);
}

TEST(Variation, LongRunIntervalWeighsRunsAndMeasurementsByTheirDegrees) {
    // Runs: a standard error of 10 µs on 9 degrees; measurements: 2 % of
    // 1000 µs on 8. Welch-Satterthwaite gives 11.84 degrees, t = 2.18204.
    const HostVariation history{
        .relative = 0.02, .source = VariationSource::History, .measurements = 9, .degrees = 8};
    const auto interval = measure::LongRunInterval95(1000.0, 10.0, 9.0, history);
    EXPECT_NEAR(interval.high - 1000.0, 48.79188, 1e-4);
    EXPECT_NEAR(1000.0 - interval.low, 48.79188, 1e-4);
}

TEST(Variation, SourcesAreNamedAsResultsStoreThem) {
    for (const auto source :
         {VariationSource::History, VariationSource::Calibration, VariationSource::Default}) {
        EXPECT_EQ(measure::VariationSourceNamed(measure::VariationSourceName(source)), source);
    }
    EXPECT_FALSE(measure::VariationSourceNamed("guess"));
}

}  // namespace
