// The system report and the activity readers against small fixture trees of
// /proc and /sys, one machine of each kind that changes a score.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/activity.h"
#include "sys/system_report.h"
#include "tests/support/fixture_tree.h"

namespace {

using Files = std::map<std::string, std::string>;

// A fixture tree holding the given files (path relative to "/": content).
class FixtureRoot : public FixtureTree {
public:
    // The owner names the tree. A test that holds two trees at once gives the second a name of its
    // own.
    explicit FixtureRoot(const Files& files, const std::string& owner = "system_report")
        : FixtureTree(owner) {
        Write(files);
    }

    // Can be called again on a living tree to change a file between two readings, as the throttle
    // test does.
    void Write(const Files& files) const {
        for (const auto& [path, content] : files) {
            File(path, content);
        }
    }
};

// Has to stay above BareMetal, which uses it while being initialized: globals of one source file
// are set up in the order they are written.
const std::string Cpu = "sys/devices/system/cpu/";

// The cpufreq files of one CPU. The kernel gives frequencies in kHz, so 800 MHz is written as
// "800000". No boost file is among them; the cases add theirs, because its place depends on the
// driver.
Files CpufreqOf(int cpu, const std::string& driver, const std::string& governor, int currentMhz,
                int maxMhz) {
    const std::string folder = Cpu + "cpu" + std::to_string(cpu) + "/cpufreq/";
    return {{folder + "scaling_driver", driver + "\n"},
            {folder + "scaling_governor", governor + "\n"},
            {folder + "scaling_cur_freq", std::to_string(currentMhz * 1000) + "\n"},
            {folder + "cpuinfo_max_freq", std::to_string(maxMhz * 1000) + "\n"}};
}

// The first part to name a path wins, since insert leaves an existing key alone. A later part can
// add files but not replace those of an earlier one.
Files Merged(std::initializer_list<Files> parts) {
    Files all;
    for (const auto& part : parts)
        all.insert(part.begin(), part.end());
    return all;
}

// Four CPUs online, simultaneous multithreading on and no "hypervisor" among the flags. It has no
// cpufreq files, so a test that needs frequencies merges them in.
const Files BareMetal = {
    {"proc/cpuinfo", "processor\t: 0\nflags\t\t: fpu sse2 ht\n\nprocessor\t: 1\n"},
    {Cpu + "online", "0-3\n"},
    {Cpu + "smt/active", "1\n"}};

// Supplies the facts that do not come from the tree, so a test names only what it changes. The
// default allows CPUs 0 and 1 although BareMetal has four online.
sys::SystemReport Report(const FixtureRoot& root, std::vector<int> allowed = {0, 1},
                         std::optional<std::string> vendor = std::nullopt) {
    return sys::ReadSystemReport(root.root(), {.kernel = {"Linux", "6.1.0", "#1", "x86_64"},
                                               .processor = "Fixture CPU",
                                               .allowedCpus = std::move(allowed),
                                               .hypervisorVendor = std::move(vendor)});
}

// The driver's files, added to BareMetal, and what the report should say of them. An empty
// optional expects the report to leave that value out.
struct ScalingCase {
    const char* name;
    Files files;
    std::optional<std::string> driver;
    std::vector<std::string> governors;
    std::optional<bool> boost;
    std::optional<std::string> amdPstateStatus;
};

class FrequencyScaling : public testing::TestWithParam<ScalingCase> {};

TEST_P(FrequencyScaling, IsReadFromSysfs) {
    const FixtureRoot root(Merged({BareMetal, GetParam().files}));
    const auto report = Report(root);
    ASSERT_TRUE(report.frequency.has_value());
    EXPECT_EQ(report.frequency->driver, GetParam().driver);
    EXPECT_EQ(report.frequency->governors, GetParam().governors);
    EXPECT_EQ(report.frequency->boost, GetParam().boost);
    EXPECT_EQ(report.frequency->amdPstateStatus, GetParam().amdPstateStatus);
    // The two CPUs allowed by default, not the four online. This is an ASSERT because the lines
    // below index the second entry.
    ASSERT_EQ(report.frequency->cpus.size(), 2u);
    EXPECT_EQ(report.frequency->cpus[1].cpu, 1);
    EXPECT_TRUE(report.frequency->cpus[1].currentKhz.has_value());
    EXPECT_TRUE(report.frequency->cpus[1].maxKhz.has_value());
}

// Whether boost is on comes from a different file for each driver. Intel's no_turbo is the reverse
// of the answer, so "0" gives true; the AMD case has a boost file under cpu0, and acpi-cpufreq one
// for the whole machine, where "0" gives false. Without any of them the answer is absent, not
// false. A governor shared by both CPUs is listed once, and differing ones are both listed.
INSTANTIATE_TEST_SUITE_P(
    Drivers, FrequencyScaling,
    testing::Values(ScalingCase{"intel_pstate_powersave_turbo_on",
                                Merged({CpufreqOf(0, "intel_pstate", "powersave", 800, 4400),
                                        CpufreqOf(1, "intel_pstate", "powersave", 3900, 4400),
                                        {{Cpu + "intel_pstate/no_turbo", "0\n"}}}),
                                "intel_pstate",
                                {"powersave"},
                                true,
                                std::nullopt},
                    ScalingCase{"amd_pstate_performance",
                                Merged({CpufreqOf(0, "amd-pstate-epp", "performance", 4200, 5700),
                                        CpufreqOf(1, "amd-pstate-epp", "performance", 4100, 5700),
                                        {{Cpu + "amd_pstate/status", "active\n"},
                                         {Cpu + "cpu0/cpufreq/boost", "1\n"}}}),
                                "amd-pstate-epp",
                                {"performance"},
                                true,
                                "active"},
                    ScalingCase{"acpi_cpufreq_boost_off_mixed_governors",
                                Merged({CpufreqOf(0, "acpi-cpufreq", "ondemand", 1600, 3600),
                                        CpufreqOf(1, "acpi-cpufreq", "performance", 3600, 3600),
                                        {{Cpu + "cpufreq/boost", "0\n"}}}),
                                "acpi-cpufreq",
                                {"ondemand", "performance"},
                                false,
                                std::nullopt},
                    ScalingCase{"no_boost_file",
                                Merged({CpufreqOf(0, "acpi-cpufreq", "schedutil", 1600, 3600),
                                        CpufreqOf(1, "acpi-cpufreq", "schedutil", 1600, 3600)}),
                                "acpi-cpufreq",
                                {"schedutil"},
                                std::nullopt,
                                std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SystemReport, OnlyTheAllowedCpusFrequenciesAreReported) {
    const FixtureRoot root(Merged({BareMetal, CpufreqOf(0, "intel_pstate", "powersave", 800, 4400),
                                   CpufreqOf(3, "intel_pstate", "performance", 800, 4400)}));
    // CPU 0 runs powersave but is not allowed, so its governor must not show up beside CPU 3's.
    // The online list still covers the whole machine: "0-3" becomes 0, 1, 2, 3.
    const auto report = Report(root, {3});
    ASSERT_TRUE(report.frequency.has_value());
    EXPECT_EQ(report.frequency->governors, std::vector<std::string>{"performance"});
    EXPECT_EQ(report.allowedCpus, std::vector<int>{3});
    EXPECT_EQ(report.onlineCpus, (std::vector<int>{0, 1, 2, 3}));
}

TEST(SystemReport, VirtualMachineWithoutCpufreq) {
    const FixtureRoot root(
        Files{{"proc/cpuinfo", "processor\t: 0\nflags\t\t: fpu sse2 hypervisor\n"},
              {Cpu + "online", "0-1\n"},
              {Cpu + "smt/active", "0\n"}});
    // The "hypervisor" flag in cpuinfo marks a virtual machine, and the vendor's string is turned
    // into a readable name. An smt/active of "0" is a known false, unlike a missing file, which
    // leaves the answer absent.
    const auto report = Report(root, {0, 1}, "KVMKVMKVM");
    EXPECT_FALSE(report.frequency.has_value());
    EXPECT_TRUE(report.hypervisor.present);
    EXPECT_EQ(report.hypervisor.name, "KVM");
    EXPECT_EQ(report.smt, false);
}

TEST(SystemReport, XenIsNamedBySysfs) {
    // The type file holds "xen" in lower case with a line end; the report gives the name as "Xen".
    const FixtureRoot root(
        Files{{"proc/cpuinfo", "flags\t: fpu hypervisor\n"}, {"sys/hypervisor/type", "xen\n"}});
    EXPECT_EQ(Report(root, {0}, "XenVMMXenVMM").hypervisor.name, "Xen");
}

TEST(SystemReport, BareMetalHasNoHypervisorAndSmtOn) {
    const FixtureRoot root(BareMetal);
    // No vendor is passed, and the flags lack "hypervisor", so there is nothing to name.
    const auto report = Report(root);
    EXPECT_FALSE(report.hypervisor.present);
    EXPECT_EQ(report.hypervisor.name, std::nullopt);
    EXPECT_EQ(report.smt, true);
    EXPECT_EQ(report.processor, "Fixture CPU");
}

// Files that are missing, unreadable (a folder where a file should be) or
// hold something else than a number give nothing, never an exception.
TEST(SystemReport, MissingOrBrokenFilesGiveNothing) {
    // Writing a file beneath smt/active turns smt/active itself into a folder, so reading it as a
    // file fails.
    const FixtureRoot root(Files{{Cpu + "smt/active/not_a_file", ""},
                                 {Cpu + "online", "garbage\n"},
                                 {Cpu + "cpu0/cpufreq/scaling_cur_freq", "fast\n"},
                                 {Cpu + "intel_pstate/no_turbo", "\n"}});
    // Declared outside the assertion because both trees are read into it, and ASSERT_NO_THROW runs
    // its statement in a scope of its own.
    sys::SystemReport report;
    ASSERT_NO_THROW(report = Report(root));
    EXPECT_EQ(report.smt, std::nullopt);
    EXPECT_TRUE(report.onlineCpus.empty());
    EXPECT_FALSE(report.hypervisor.present);
    // The frequency part is still there although none of the checked values in it could be read. A
    // broken file costs its own value, not the whole part.
    ASSERT_TRUE(report.frequency.has_value());
    EXPECT_EQ(report.frequency->driver, std::nullopt);
    EXPECT_EQ(report.frequency->cpus[0].currentKhz, std::nullopt);
    EXPECT_EQ(report.frequency->boost, std::nullopt);

    // The first tree is still alive here, hence the second owner name. With no files at all, the
    // frequency part itself is absent.
    const FixtureRoot empty(Files{}, "system_report-empty");
    ASSERT_NO_THROW(report = Report(empty));
    EXPECT_FALSE(report.frequency.has_value());
    EXPECT_TRUE(sys::ReadCpuTicks(empty.root()).empty());
    EXPECT_EQ(sys::ReadThrottleCount(empty.root(), 0), std::nullopt);
}

TEST(Activity, ThrottleCountsAddCoreAndPackage) {
    const std::string folder = Cpu + "cpu2/thermal_throttle/";
    const FixtureRoot root(
        Files{{folder + "core_throttle_count", "3\n"}, {folder + "package_throttle_count", "4\n"}});
    // 3 from the core and 4 from the package make 7. After the core's file is rewritten to 5, the
    // next call gives 9, so the count is read anew and not remembered.
    EXPECT_EQ(sys::ReadThrottleCount(root.root(), 2), 7u);
    root.Write({{folder + "core_throttle_count", "5\n"}});
    EXPECT_EQ(sys::ReadThrottleCount(root.root(), 2), 9u);
}

TEST(Activity, ProcStatLinesBecomeBusyAndTotalTicks) {
    // The first line sums up all CPUs and "intr" is no CPU, so two entries remain. The columns are
    // user, nice, system, idle, iowait, irq, softirq, steal and two for guests.
    const FixtureRoot root(Files{{"proc/stat",
                                  "cpu  30 0 10 200 5 1 1 2 0 0\n"
                                  "cpu0 10 1 5 100 2 1 1 2 0 0\n"
                                  "cpu1 20 0 5 100 3 0 0 0 0 0\n"
                                  "intr 12345\n"}});
    const auto ticks = sys::ReadCpuTicks(root.root());
    ASSERT_EQ(ticks.size(), 2u);
    // Idle (100) and iowait (2) are the time not busy. The other columns of cpu0 add up to 20, and
    // together with those 102 the total is 122.
    EXPECT_EQ(ticks.at(0).busy, 10u + 1 + 5 + 1 + 1 + 2);
    EXPECT_EQ(ticks.at(0).total, 20u + 102);
    EXPECT_EQ(ticks.at(1).busy, 25u);
}

struct ShareCase {
    const char* name;
    // Each reading is {busy, total}, both counted since boot, so only the differences between the
    // two matter.
    sys::CpuTicks before, after;
    // Our own CPU time, in ticks to keep the table readable; the test turns it into nanoseconds.
    std::int64_t ownTicks;
    double share;
};

class OthersShare : public testing::TestWithParam<ShareCase> {};

TEST_P(OthersShare, IsBusyTimeNotOursOverAllTime) {
    // 10 ms for a tick, which is 100 ticks a second.
    constexpr std::int64_t NsPerTick = 10'000'000;
    EXPECT_DOUBLE_EQ(sys::OthersShare(GetParam().before, GetParam().after,
                                      GetParam().ownTicks * NsPerTick, NsPerTick),
                     GetParam().share);
}

// Busy time rises by 60 of 60 ticks in "a_tenth_to_others", and 54 were ours: (60 - 54) / 60 =
// 0.1. In "other_process_alone" it is 50 of 100, none ours, so 0.5. Ticks are coarser than our own
// clock, so ours can exceed the busy time, 60 against 59; the share then stays at 0 instead of
// going negative. With no time passed the answer is 0, not a division by zero.
INSTANTIATE_TEST_SUITE_P(
    Shares, OthersShare,
    testing::Values(ShareCase{"cpu_to_ourselves", {100, 200}, {160, 260}, 60, 0.0},
                    ShareCase{"a_tenth_to_others", {100, 200}, {160, 260}, 54, 0.1},
                    ShareCase{"idle_cpu_nobody_else", {100, 200}, {100, 300}, 0, 0.0},
                    ShareCase{"other_process_alone", {100, 200}, {150, 300}, 0, 0.5},
                    ShareCase{"a_tick_more_ours_than_counted", {100, 200}, {159, 260}, 60, 0.0},
                    ShareCase{"no_time_passed", {100, 200}, {100, 200}, 0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
