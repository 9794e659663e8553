// What a series' watch reports, from each source of the clock in turn and
// from a small tree of sensors and power counters.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "measure/observation.h"
#include "tests/support/fixture_tree.h"

namespace {

// A clock that moves on a millisecond at every reading.
struct SteppingClock {
    // Held by pointer so that copies share one count: the clock handed over as the series' time,
    // the thread's CPU time and the counters built on it all move together. It also lets the const
    // call operator advance the time.
    std::shared_ptr<std::int64_t> ns = std::make_shared<std::int64_t>(0);
    std::int64_t operator()() const { return *ns += 1'000'000; }
};

// Counts cycles at `ghz` of the stepping clock's time.
std::function<std::optional<std::uint64_t>()> CountingAt(double ghz, SteppingClock clock) {
    // Reads the shared time without moving it on, so a counter never disturbs the clock it is
    // compared with. At 3.2 GHz one step of 1,000,000 ns adds 3,200,000 cycles, and cycles divided
    // by nanoseconds give 3.2 again.
    return
        [ghz, clock] { return static_cast<std::uint64_t>(ghz * static_cast<double>(*clock.ns)); };
}

// The two flags say which sources answer; `source` and `ghz` are what the watch must then report.
struct ClockCase {
    const char* name;
    bool cycleCounter;
    bool msr;
    const char* source;
    double ghz;
};

class ClockSources : public testing::TestWithParam<ClockCase> {};

TEST_P(ClockSources, TheBestThereIsGivesTheClock) {
    const SteppingClock clock;
    const auto& c = GetParam();
    measure::ClockReaders readers{
        .openCycleCounter = [&]() -> std::optional<measure::CycleCounterReader> {
            if (!c.cycleCounter) {
                return std::nullopt;
            }
            return CountingAt(3.2, clock);
        },
        .msr = [&](int cpu, std::uint32_t msr) -> std::optional<std::uint64_t> {
            // Answers for CPU 0 and the APERF register alone, so a watch that asked for another
            // CPU or register would fall through to the next source and fail the case.
            if (!c.msr || cpu != 0 || msr != sys::AperfMsr) {
                return std::nullopt;
            }
            return CountingAt(2.5, clock)();
        },
        .threadCpuNs = clock};
    // The root does not exist, so there are no sensor or energy files to find and the clock is the
    // one figure left to report.
    const auto watch = measure::WatchThisMachine("/nonexistent", clock, readers)(0);
    const measure::Observation observed = watch->End(10);
    ASSERT_TRUE(observed.clock.has_value());
    EXPECT_EQ(observed.clock->source, c.source);
    EXPECT_NEAR(observed.clock->ghz, c.ghz, 0.001);
    EXPECT_FALSE(observed.maxTemperatureC || observed.packageWatts || observed.joulesPerRun);
}

// One chain's adds over the stepping clock's millisecond: 1 GHz exactly,
// which shows each chain is timed by the two readings around it alone.
INSTANTIATE_TEST_SUITE_P(
    Machines, ClockSources,
    testing::Values(ClockCase{"cycle_counter_first", true, true, "cycle-counter", 3.2},
                    ClockCase{"aperf_without_a_counter", false, true, "aperf", 2.5},
                    ClockCase{"dependent_adds_without_either", false, false, "dependent-adds",
                              sys::DefaultChainAdds / sys::DefaultChains / 1e6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Watch, KeepsTheHottestReadingAndThePackagesPower) {
    const FixtureTree tree("observation");
    // The package number ties CPU 0 to the `package-0` counter below, and the core number to the
    // sensor labelled `Core 0`.
    tree.File("sys/devices/system/cpu/cpu0/topology/physical_package_id", "0\n");
    tree.File("sys/devices/system/cpu/cpu0/topology/core_id", "0\n");
    tree.File("sys/class/hwmon/hwmon0/name", "coretemp\n");
    tree.File("sys/class/hwmon/hwmon0/temp2_label", "Core 0\n");
    tree.File("sys/class/hwmon/hwmon0/temp2_input", "61000\n");
    tree.File("sys/class/hwmon/hwmon0/temp2_crit", "100000\n");
    tree.File("sys/class/powercap/intel-rapl:0/name", "package-0\n");
    tree.File("sys/class/powercap/intel-rapl:0/max_energy_range_uj", "262143328850\n");
    tree.File("sys/class/powercap/intel-rapl:0/energy_uj", "262143000000\n");
    const SteppingClock clock;
    const auto watch =
        measure::WatchThisMachine(tree.root(), clock,
                                  {.openCycleCounter = [] { return std::nullopt; },
                                   .msr = [](int, std::uint32_t) { return std::nullopt; }})(0);
    // The peak is in the file only while BetweenRuns reads it. It falls to 70000 before End, so
    // 78.5 °C can come out only if the watch keeps the highest reading rather than the last.
    tree.File("sys/class/hwmon/hwmon0/temp2_input", "78500\n");
    watch->BetweenRuns();
    tree.File("sys/class/hwmon/hwmon0/temp2_input", "70000\n");
    // 1 J since the start, across the counter's wrap-around.
    tree.File("sys/class/powercap/intel-rapl:0/energy_uj", "671150\n");
    // 328,850 µJ were left before the counter's range ended and 671,150 µJ came after: 1,000,000
    // µJ, or 1 J, which over ten runs is 0.1 J each.
    const measure::Observation observed = watch->End(10);
    EXPECT_EQ(observed.maxTemperatureC, 78.5);
    EXPECT_EQ(observed.criticalTemperatureC, 100.0);
    ASSERT_TRUE(observed.joulesPerRun.has_value());
    EXPECT_DOUBLE_EQ(*observed.joulesPerRun, 0.1);
    ASSERT_TRUE(observed.packageWatts.has_value());
    // Only the sign is checked, because the power depends on how many times the watch reads the
    // stepping clock.
    EXPECT_GT(*observed.packageWatts, 0.0);
}

}  // namespace
