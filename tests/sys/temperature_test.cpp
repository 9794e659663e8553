// The processor's temperature sensors found in fake sysfs trees: the
// checked-in ones under fixtures/temperature for whole machines, and trees
// written into the test's temporary folder for the broken files that git
// cannot hold (a folder where a file should be).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sys/temperature.h"
#include "tests/support/fixture_tree.h"

#ifndef PELLUCOR_FIXTURES
#error "PELLUCOR_FIXTURES must name the folder of the test fixtures"
#endif

namespace {

namespace fs = std::filesystem;

// A sensor as the tests expect it, comparable as a whole so that a
// mismatch shows every field.
struct Sensor {
    std::string name;
    std::string input;
    std::optional<double> criticalC;
    bool perCore = false;
    std::vector<int> cpus;

    bool operator==(const Sensor&) const = default;
};

void PrintTo(const Sensor& sensor, std::ostream* out) {
    *out << '{' << sensor.name << ", " << sensor.input << ", critical ";
    if (sensor.criticalC) {
        *out << *sensor.criticalC;
    } else {
        *out << "none";
    }
    *out << (sensor.perCore ? ", core" : ", package") << ", CPUs";
    for (const int cpu : sensor.cpus) {
        *out << ' ' << cpu;
    }
    *out << '}';
}

std::vector<Sensor> Found(const sys::Root& root) {
    std::vector<Sensor> found;
    for (const auto& sensor : sys::FindTemperatureSensors(root)) {
        found.push_back({sensor.name, sensor.input.generic_string(), sensor.criticalC,
                         sensor.perCore, sensor.cpus});
    }
    return found;
}

struct CpuReading {
    int cpu;
    std::optional<double> celsius;
    std::optional<double> criticalC;
};

void ExpectReadings(const sys::Root& root, const std::vector<CpuReading>& readings) {
    const auto sensors = sys::FindTemperatureSensors(root);
    for (const auto& expected : readings) {
        SCOPED_TRACE("CPU " + std::to_string(expected.cpu));
        const auto reading = sys::TemperatureOfCpu(root, sensors, expected.cpu);
        ASSERT_EQ(reading.has_value(), expected.celsius.has_value());
        if (reading) {
            EXPECT_DOUBLE_EQ(reading->celsius, *expected.celsius);
            EXPECT_EQ(reading->criticalC, expected.criticalC);
        }
    }
}

const std::string Hwmon = "sys/class/hwmon/";

struct MachineCase {
    const char* fixture;
    std::vector<Sensor> sensors;
    std::vector<CpuReading> readings;
};

class Machine : public testing::TestWithParam<MachineCase> {
protected:
    static sys::Root Root() {
        return fs::path(PELLUCOR_FIXTURES) / "temperature" / GetParam().fixture;
    }
};

TEST_P(Machine, FindsEachSensorWithTheCpusItCovers) {
    EXPECT_EQ(Found(Root()), GetParam().sensors);
}

TEST_P(Machine, EachCpuGetsItsCoreSensorElseTheHottestOfItsPackage) {
    ExpectReadings(Root(), GetParam().readings);
}

// The Ryzen's CCD readings cover the whole package; its nvme drive's
// reading is no processor's.
const MachineCase AmdOnePackageTwoCcds{
    "amd-one-package-two-ccds",
    {{"k10temp Tctl", Hwmon + "hwmon1/temp1_input", std::nullopt, false, {0, 1, 2, 3}},
     {"k10temp Tccd1", Hwmon + "hwmon1/temp3_input", std::nullopt, false, {0, 1, 2, 3}},
     {"k10temp Tccd2", Hwmon + "hwmon1/temp4_input", std::nullopt, false, {0, 1, 2, 3}}},
    {{0, 63.5, std::nullopt}, {3, 63.5, std::nullopt}}};

// One device per socket, in the order of the packages' ids.
const MachineCase AmdTwoSocketsZenpower{
    "amd-two-sockets-zenpower",
    {{"zenpower Tdie", Hwmon + "hwmon2/temp1_input", std::nullopt, false, {0, 1}},
     {"zenpower Tdie", Hwmon + "hwmon3/temp1_input", std::nullopt, false, {2, 3}}},
    {{1, 70.0, std::nullopt}, {2, 52.0, std::nullopt}}};

// Two performance cores (core ids 0 and 4) with two threads each, CPUs 0-3,
// and two efficiency cores (core ids 8 and 9), CPUs 4 and 5. Its
// x86_pkg_temp zone repeats the package's reading and is left out.
const MachineCase IntelHybrid{
    "intel-hybrid",
    {{"coretemp Package id 0", Hwmon + "hwmon3/temp1_input", 100.0, false, {0, 1, 2, 3, 4, 5}},
     {"coretemp Core 0", Hwmon + "hwmon3/temp2_input", 100.0, true, {0, 1}},
     {"coretemp Core 4", Hwmon + "hwmon3/temp6_input", 100.0, true, {2, 3}},
     {"coretemp Core 8", Hwmon + "hwmon3/temp10_input", 100.0, true, {4}},
     {"coretemp Core 9", Hwmon + "hwmon3/temp11_input", 100.0, true, {5}}},
    {{0, 65.0, 100.0},
     {1, 65.0, 100.0},
     {2, 69.0, 100.0},
     {3, 69.0, 100.0},
     {4, 55.0, 100.0},
     {5, 57.0, 100.0},
     {6, std::nullopt, std::nullopt}}};

// The first device is the second package's, as its label says; each
// package has a core 0. Core 1 has no sensor of its own.
const MachineCase IntelTwoSocketsListedOutOfOrder{
    "intel-two-sockets-listed-out-of-order",
    {{"coretemp Package id 1", Hwmon + "hwmon1/temp1_input", std::nullopt, false, {2, 3}},
     {"coretemp Core 0", Hwmon + "hwmon1/temp2_input", std::nullopt, true, {2}},
     {"coretemp Package id 0", Hwmon + "hwmon2/temp1_input", std::nullopt, false, {0, 1}},
     {"coretemp Core 0", Hwmon + "hwmon2/temp2_input", std::nullopt, true, {0}}},
    {{0, 58.0, std::nullopt},
     {1, 60.0, std::nullopt},
     {2, 48.0, std::nullopt},
     {3, 50.0, std::nullopt}}};

// No processor driver, only an nvme drive's: the x86_pkg_temp zone stands
// in, the ACPI one is the board's. CPU 2 is offline, without a topology.
const MachineCase ThermalZonesOnly{
    "thermal-zones-only",
    {{"thermal x86_pkg_temp", "sys/class/thermal/thermal_zone1/temp", 105.0, false, {0, 1}}},
    {{0, 64.0, 105.0}, {1, 64.0, 105.0}}};

// A board whose kernel exposes no CPU topology: the zone covers no CPU.
const MachineCase ArmBoardWithoutTopology{
    "arm-board-without-topology",
    {{"thermal cpu-thermal", "sys/class/thermal/thermal_zone0/temp", std::nullopt, false, {}}},
    {{0, std::nullopt, std::nullopt}}};

std::string FixtureName(const testing::TestParamInfo<MachineCase>& info) {
    std::string name = info.param.fixture;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Machine,
                         testing::Values(AmdOnePackageTwoCcds, AmdTwoSocketsZenpower, IntelHybrid,
                                         IntelTwoSocketsListedOutOfOrder, ThermalZonesOnly,
                                         ArmBoardWithoutTopology),
                         FixtureName);

enum class Kind { File, Folder, Missing };

struct InputCase {
    const char* name;
    Kind kind;
    const char* content;
    std::optional<double> celsius;
};

class InputFile : public testing::TestWithParam<InputCase> {};

TEST_P(InputFile, ReadsMillidegreesAndNothingElse) {
    const FixtureTree tree("temperature");
    const auto& input = GetParam();
    if (input.kind == Kind::File) {
        tree.File("temp1_input", input.content);
    } else if (input.kind == Kind::Folder) {
        tree.Folder("temp1_input");
    }
    sys::TemperatureSensor sensor;
    sensor.input = "temp1_input";
    EXPECT_EQ(sys::ReadTemperatureC(tree.root(), sensor), input.celsius);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, InputFile,
    testing::Values(InputCase{"millidegrees", Kind::File, "45500\n", 45.5},
                    InputCase{"below_freezing", Kind::File, "-5000\n", -5.0},
                    InputCase{"hottest_plausible", Kind::File, "200000\n", 200.0},
                    InputCase{"empty", Kind::File, "", std::nullopt},
                    InputCase{"a_dash", Kind::File, "-\n", std::nullopt},
                    InputCase{"words", Kind::File, "N/A\n", std::nullopt},
                    InputCase{"a_unit_after_it", Kind::File, "45000 m\n", std::nullopt},
                    InputCase{"unset_register", Kind::File, "255000\n", std::nullopt},
                    InputCase{"error_code", Kind::File, "-128000\n", std::nullopt},
                    InputCase{"too_long_for_a_number", Kind::File, "99999999999999999999\n",
                              std::nullopt},
                    InputCase{"a_folder_in_its_place", Kind::Folder, "", std::nullopt},
                    InputCase{"missing", Kind::Missing, "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A coretemp device among broken files: each loses only what the broken
// file would have told.
class BrokenFiles : public testing::Test {
protected:
    BrokenFiles() : tree_("temperature") {
        // A device whose driver cannot be told is no processor's.
        tree_.Folder(Hwmon + "hwmon0/name");
        tree_.File(Hwmon + "hwmon0/temp1_input", "50000\n");

        tree_.File(Hwmon + "hwmon1/name", "coretemp\n");
        tree_.File(Hwmon + "hwmon1/temp1_label", "Package id 0\n");
        tree_.File(Hwmon + "hwmon1/temp1_input", "71000\n");
        tree_.File(Hwmon + "hwmon1/temp1_crit", "hot\n");
        tree_.Folder(Hwmon + "hwmon1/temp2_label");
        tree_.File(Hwmon + "hwmon1/temp2_input", "40000\n");
        tree_.File(Hwmon + "hwmon1/temp3_label", "Core 1\n");
        tree_.File(Hwmon + "hwmon1/temp3_input", "-\n");
        tree_.File(Hwmon + "hwmon1/temp4_label", "");
        tree_.File(Hwmon + "hwmon1/temp4_input", "45000\n");

        const std::string cpu = "sys/devices/system/cpu/";
        tree_.File(cpu + "cpu0/topology/physical_package_id", "0\n");
        tree_.File(cpu + "cpu0/topology/core_id", "0\n");
        tree_.File(cpu + "cpu1/topology/physical_package_id", "0\n");
        tree_.File(cpu + "cpu1/topology/core_id", "1\n");
        tree_.File(cpu + "cpu2/topology/physical_package_id", "\n");
        tree_.File(cpu + "cpu2/topology/core_id", "2\n");
        tree_.File(cpu + "cpu3/online", "0\n");
        tree_.Folder(cpu + "cpufreq");
    }

    FixtureTree tree_;
};

TEST_F(BrokenFiles, LoseOnlyWhatTheyHold) {
    EXPECT_EQ(
        Found(tree_.root()),
        (std::vector<Sensor>{
            {"coretemp Package id 0", Hwmon + "hwmon1/temp1_input", std::nullopt, false, {0, 1}},
            {"coretemp temp2", Hwmon + "hwmon1/temp2_input", std::nullopt, false, {0, 1}},
            {"coretemp Core 1", Hwmon + "hwmon1/temp3_input", std::nullopt, true, {1}},
            {"coretemp temp4", Hwmon + "hwmon1/temp4_input", std::nullopt, false, {0, 1}}}));
}

// Core 1's own reading is garbled, so its package's hottest stands in; CPU
// 2's package cannot be told, so no sensor covers it.
TEST_F(BrokenFiles, LeaveACpuThePackageReadingOrNothing) {
    ExpectReadings(
        tree_.root(),
        {{0, 71.0, std::nullopt}, {1, 71.0, std::nullopt}, {2, std::nullopt, std::nullopt}});
}

TEST_F(BrokenFiles, NothingIsReadOnceTheSensorsAreGone) {
    const auto sensors = sys::FindTemperatureSensors(tree_.root());
    ASSERT_FALSE(sensors.empty());
    tree_.Remove(Hwmon);
    EXPECT_FALSE(sys::TemperatureOfCpu(tree_.root(), sensors, 0).has_value());
}

TEST(NoSensors, WhereTheTreeHoldsNone) {
    const FixtureTree tree("temperature");
    tree.Folder("empty");
    tree.File("files-for-folders/sys/class/hwmon", "");
    tree.File("files-for-folders/sys/class/thermal", "");
    tree.File("files-for-folders/sys/devices/system/cpu/cpu0/topology/core_id", "0\n");
    for (const char* root : {"empty", "missing", "files-for-folders"}) {
        SCOPED_TRACE(root);
        EXPECT_TRUE(sys::FindTemperatureSensors(tree.root() / root).empty());
    }
}

}  // namespace
