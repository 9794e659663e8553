// The warnings from given reports and conditions, and the conditions from
// /proc and /sys fixtures that change while a "series" runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "measure/conditions.h"
#include "measure/warnings.h"
#include "sys/activity.h"
#include "tests/support/fixture_tree.h"

namespace {

// Governors are given by CPU number: the first is CPU 0's, the second CPU 1's. An empty list
// leaves report.frequency unset, which stands for a machine without cpufreq. The allowed CPUs are
// 0 and 1 however long the list is.
sys::SystemReport Machine(std::vector<std::string> governors, bool virtualMachine = false) {
    sys::SystemReport report;
    report.allowedCpus = {0, 1};
    if (!governors.empty()) {
        sys::FrequencyScaling scaling;
        for (int cpu = 0; cpu < static_cast<int>(governors.size()); ++cpu) {
            scaling.cpus.push_back(
                {.cpu = cpu, .governor = governors[static_cast<std::size_t>(cpu)]});
        }
        report.frequency = scaling;
    }
    // The second arm is spelled as an empty optional so that both arms share one type and a
    // machine without a hypervisor has no name at all, rather than an empty one.
    report.hypervisor = {.present = virtualMachine,
                         .name = virtualMachine ? "KVM" : std::optional<std::string>()};
    return report;
}

// The baseline that With starts from. Each figure is known and low enough to raise nothing: 1 %
// taken by others, no throttling, 2 % between runs. A case built on it therefore gets warnings
// only from what it changes.
measure::Conditions Quiet() {
    return {.othersShare = {{0, 0.01}, {1, 0.0}}, .throttled = false, .runSpread = 0.02};
}

// The cases fill this by position, so the order of the fields matters. A new field goes last and
// with a default, as variation does, or the values of the existing cases shift.
struct WarningCase {
    // Also the end of the test's name, where googletest takes only letters, digits and underscores
    // and wants each name once in the suite.
    const char* name;
    sys::SystemReport system;
    std::vector<int> usedCpus;
    // Without a value the test passes a null pointer, which is how a system report is judged
    // before or without a measurement.
    std::optional<measure::Conditions> conditions;
    bool realtimeRefused;
    // In the order in which the warnings are to come.
    std::vector<std::string> codes;
    double variation = 0.0;  // the host's between measurements
};

// A plain function pointer, so the lambdas passed here can't capture anything. Each call changes
// its own fresh copy of Quiet().
measure::Conditions With(void (*change)(measure::Conditions&)) {
    measure::Conditions conditions = Quiet();
    change(conditions);
    return conditions;
}

class Warnings : public testing::TestWithParam<WarningCase> {};

TEST_P(Warnings, AreRaisedForWhatDistortsTheScore) {
    // Kept as a reference because the conditions are handed on as a pointer into the parameter,
    // which has to live until Warnings returns.
    const auto& param = GetParam();
    const auto warnings =
        measure::Warnings({.system = param.system,
                           .usedCpus = param.usedCpus,
                           .conditions = param.conditions ? &*param.conditions : nullptr,
                           .realtimeRefused = param.realtimeRefused,
                           .variation = param.variation});
    std::vector<std::string> codes;
    for (const auto& warning : warnings) {
        codes.emplace_back(measure::WarningName(warning.code));
        EXPECT_EQ(warning.text.find('\n'), std::string::npos) << "one line each";
        EXPECT_FALSE(warning.text.empty());
    }
    // The whole lists are compared: a missing code, an extra one or two in the wrong order all
    // fail.
    EXPECT_EQ(codes, param.codes);
}

// Several cases stand on either side of a limit. A spread of 10 % between runs is still quiet and
// 11 % isn't. With a variation of 3 %, 4 % taken by others warns, as 0.04 / 0.96 is 4.2 %, while
// 1.5 % doesn't, as 0.015 / 0.985 is 1.5 %. The quiet cases also show a floor: their variation is
// 0, yet 1 % taken by others raises nothing. Throttling that was not counted is treated as nothing
// to report, not as throttling.
INSTANTIATE_TEST_SUITE_P(
    Cases, Warnings,
    testing::Values(
        WarningCase{"quiet_machine_at_performance",
                    Machine({"performance", "performance"}),
                    {0, 1},
                    Quiet(),
                    false,
                    {}},
        WarningCase{"powersave_on_a_used_cpu",
                    Machine({"performance", "powersave"}),
                    {0, 1},
                    Quiet(),
                    false,
                    {"governor"}},
        WarningCase{"powersave_only_on_an_unused_cpu",
                    Machine({"performance", "powersave"}),
                    {0},
                    Quiet(),
                    false,
                    {}},
        WarningCase{
            "no_cpufreq_says_nothing_of_governors", Machine({}), {0, 1}, Quiet(), false, {}},
        WarningCase{
            "virtual_machine", Machine({}, true), {0, 1}, Quiet(), false, {"virtual_machine"}},
        WarningCase{"others_took_six_percent",
                    Machine({}),
                    {0, 1},
                    With([](measure::Conditions& c) { c.othersShare[1] = 0.06; }),
                    false,
                    {"busy"}},
        // Busy where others could move the time by more than the host's
        // results move anyway: 4 % of a CPU makes its runs 4.2 % longer.
        WarningCase{"others_took_four_percent_beyond_the_variation",
                    Machine({}),
                    {0, 1},
                    With([](measure::Conditions& c) { c.othersShare[1] = 0.04; }),
                    false,
                    {"busy"},
                    0.03},
        WarningCase{"others_took_housekeepings_share",
                    Machine({}),
                    {0, 1},
                    With([](measure::Conditions& c) { c.othersShare[1] = 0.015; }),
                    false,
                    {},
                    0.03},
        WarningCase{"throttled",
                    Machine({}),
                    {0, 1},
                    With([](measure::Conditions& c) { c.throttled = true; }),
                    false,
                    {"throttled"}},
        WarningCase{"throttling_not_counted",
                    Machine({}),
                    {0, 1},
                    With([](measure::Conditions& c) { c.throttled.reset(); }),
                    false,
                    {}},
        WarningCase{"runs_spread_eleven_percent",
                    Machine({}),
                    {0, 1},
                    With([](measure::Conditions& c) { c.runSpread = 0.11; }),
                    false,
                    {"spread"}},
        WarningCase{"runs_spread_ten_percent",
                    Machine({}),
                    {0, 1},
                    With([](measure::Conditions& c) { c.runSpread = 0.10; }),
                    false,
                    {}},
        WarningCase{"realtime_refused", Machine({}), {0, 1}, Quiet(), true, {"no_realtime"}},
        WarningCase{"everything_at_once",
                    Machine({"powersave", "powersave"}, true),
                    {0, 1},
                    With([](measure::Conditions& c) {
                        // Only CPU 0 is made busy, which is enough for one "busy" warning. With
                        // every cause present at once, this case fixes the order of all six codes.
                        c.othersShare[0] = 0.3;
                        c.throttled = true;
                        c.runSpread = 0.5;
                    }),
                    true,
                    {"governor", "virtual_machine", "busy", "throttled", "spread", "no_realtime"}},
        WarningCase{"system_report_alone",
                    Machine({"powersave", "performance"}, true),
                    {0, 1},
                    std::nullopt,
                    false,
                    {"governor", "virtual_machine"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Neighbouring CPUs are written as a range, "0-1", and the busy warning gives the largest share
// among those it names: 20 % from 0.2 and 0.07. No steal is set, so the host goes unmentioned.
TEST(Warnings, NameTheCpusAndWhatToDo) {
    const auto system = Machine({"powersave", "powersave"});
    const auto conditions = With([](measure::Conditions& c) {
        c.othersShare = {{0, 0.2}, {1, 0.07}};
    });
    const auto warnings =
        measure::Warnings({.system = system, .usedCpus = {0, 1}, .conditions = &conditions});
    // An ASSERT, since the lines below index the list and must not run if it is shorter.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(
        warnings[0].text,
        "the frequency governor of CPU 0-1 is powersave, not performance: scores will be lower and "
        "vary: set the governor to performance, e.g. cpupower frequency-set -g performance");
    EXPECT_EQ(
        warnings[1].text,
        "other processes took up to 20 % of CPU 0-1 during the measurement: close busy programs "
        "and measure again");
}

// CPU 1, at 1 %, is left out, so the text names CPU 0 alone. The steal is a part of the others'
// share and not added to it: 25 of the 30 %. The first warning is the one about the virtual
// machine itself, hence index 1.
TEST(Warnings, NameTheHostOfAVirtualMachineWhereItTookTheTime) {
    const auto system = Machine({}, true);
    const auto conditions = With([](measure::Conditions& c) {
        c.othersShare = {{0, 0.3}, {1, 0.01}};
        c.stealShare = {{0, 0.25}, {1, 0.01}};
    });
    const auto warnings =
        measure::Warnings({.system = system, .usedCpus = {0, 1}, .conditions = &conditions});
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[1].text,
              "other processes took up to 30 % of CPU 0 during the measurement, the virtual "
              "machine's host up to 25 %: close busy programs, wait for a quieter host and "
              "measure again");
}

// Lays down the kernel's counts as they stand before a series. A test builds its probe on them
// first, then writes the later counts, then asks for the conditions, which come from the
// difference; writing before the probe exists would leave no difference to see. The fixture shares
// its name with the class under test, so the tests have to write measure::ConditionsProbe.
class ConditionsProbe : public testing::Test {
protected:
    ConditionsProbe() : tree_("conditions") {
        // Of the columns in /proc/stat the tests move three: user time, the first; idle time, the
        // fourth; and steal, the eighth.
        Stat("cpu0 100 0 0 100 0 0 0 0\ncpu1 100 0 0 100 0 0 0 0\n");
        Throttles(4, 1);
    }

    void Stat(const std::string& lines) const { tree_.File("proc/stat", lines); }
    // These are running totals, so what matters is whether one rises during the series, not that
    // it is above zero: CPU 0's stays at 4 throughout and means nothing.
    void Throttles(int cpu0, int cpu1) const {
        tree_.File("sys/devices/system/cpu/cpu0/thermal_throttle/core_throttle_count",
                   std::to_string(cpu0));
        tree_.File("sys/devices/system/cpu/cpu1/thermal_throttle/core_throttle_count",
                   std::to_string(cpu1));
    }
    // The kernel counts in ticks, but the probe is told the program's own time in nanoseconds.
    // Converting by NsPerTick keeps the expected shares the same whatever the length of a tick.
    std::int64_t Ticks(int count) const { return count * sys::NsPerTick(); }
    const sys::Root& root() const { return tree_.root(); }

    FixtureTree tree_;
};

// The share is of all the time that passed on the CPU: 60 ticks on CPU 0, none idle, 10 of them
// not ours. CPU 1's throttle count going from 1 to 2 is enough for the whole series to count as
// throttled.
TEST_F(ConditionsProbe, PinnedSeriesSeesOthersOnItsCpuAndThrottling) {
    const measure::ConditionsProbe probe(root(), {0, 1});
    // CPU 0: 60 ticks busy, 50 of them ours; CPU 1: 60 busy, all ours.
    Stat("cpu0 160 0 0 100 0 0 0 0\ncpu1 160 0 0 100 0 0 0 0\n");
    Throttles(4, 2);
    const auto conditions = probe.AfterPinned({{0, Ticks(50)}, {1, Ticks(60)}});
    // The tolerance leaves room for a share rounded to four decimals: 0.1667 for 10 / 60.
    EXPECT_NEAR(conditions.othersShare.at(0), 10.0 / 60, 5e-5);
    EXPECT_NEAR(conditions.othersShare.at(1), 0.0, 5e-5);
    EXPECT_EQ(conditions.throttled, true);
}

// Stolen ticks count both as time that passed and as time others took: 50 + 10 + 20 makes 80 on
// CPU 0, of which 20 are the host's.
TEST_F(ConditionsProbe, OnAVirtualMachineTheHostsStealIsOthersAndToldApart) {
    const measure::ConditionsProbe probe(root(), {0, 1});
    // CPU 0: 50 ticks ours, 20 stolen by the host, 10 idle; CPU 1: 60 ours.
    Stat("cpu0 150 0 0 110 0 0 0 20\ncpu1 160 0 0 100 0 0 0 0\n");
    const auto conditions = probe.AfterPinned({{0, Ticks(50)}, {1, Ticks(60)}});
    EXPECT_NEAR(conditions.othersShare.at(0), 20.0 / 80, 5e-5);
    // CPU 1 lost nothing to the host and has no entry, rather than one of zero. An exact
    // comparison works because 0.25 has an exact binary form.
    EXPECT_EQ(conditions.stealShare, (std::map<int, double>{{0, 0.25}}));
}

// With no CPU of its own, the program's time is known only as a sum and is divided in proportion
// to each CPU's busy ticks: 48 * 40 / 60 is 32. That leaves 8 and 4 ticks to others, each out of
// 60 passed with idle time included.
TEST_F(ConditionsProbe, UnpinnedSeriesIsSharedOutByBusyTime) {
    const measure::ConditionsProbe probe(root(), {0, 1});
    // 40 + 20 busy ticks, 48 of them ours: 32 taken as ours on CPU 0, 16 on CPU 1.
    Stat("cpu0 140 0 0 120 0 0 0 0\ncpu1 120 0 0 140 0 0 0 0\n");
    const auto conditions = probe.AfterUnpinned(Ticks(48));
    EXPECT_NEAR(conditions.othersShare.at(0), 8.0 / 60, 5e-5);
    EXPECT_NEAR(conditions.othersShare.at(1), 4.0 / 60, 5e-5);
    // The throttle counts were readable and did not move, which gives a known false, not an absent
    // value.
    EXPECT_EQ(conditions.throttled, false);
}

TEST_F(ConditionsProbe, WithoutTheKernelsCountsThereIsNothingToSay) {
    // Removed before the probe is built, so that it finds no counts at its start either.
    tree_.Remove("proc");
    tree_.Remove("sys");
    const measure::ConditionsProbe probe(root(), {0});
    const auto conditions = probe.AfterPinned({{0, Ticks(50)}});
    // What could not be read stays absent. A share of 0 or a throttled of false would claim a
    // quiet machine that nobody observed.
    EXPECT_TRUE(conditions.othersShare.empty());
    EXPECT_EQ(conditions.throttled, std::nullopt);
}

// Each CPU is merged by itself: CPU 0 keeps 0.02 over the later 0.01, and CPU 1, new in the
// second, is added. In the same way throttled turns true and the spread stays at 0.05 over 0.03.
TEST(Conditions, IncludeKeepsTheWorseOfEach) {
    measure::Conditions first{.othersShare = {{0, 0.02}}, .throttled = false, .runSpread = 0.05};
    first.Include({.othersShare = {{0, 0.01}, {1, 0.08}}, .throttled = true, .runSpread = 0.03});
    EXPECT_EQ(first.othersShare, (std::map<int, double>{{0, 0.02}, {1, 0.08}}));
    // Throttling and spread are left out here, and the checks below see that this doesn't wipe
    // what is already known.
    first.Include({.othersShare = {{1, 0.1}}, .stealShare = {{1, 0.04}}});
    EXPECT_EQ(first.stealShare, (std::map<int, double>{{1, 0.04}}));
    EXPECT_EQ(first.throttled, true);
    EXPECT_EQ(first.runSpread, 0.05);
}

}  // namespace
