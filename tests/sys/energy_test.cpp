// The processor's energy counters found in fake sysfs trees: the checked-in
// ones under fixtures/energy for whole machines, and trees written into the
// test's temporary folder for what git cannot hold (a folder where a file
// should be) and for counters that move between two readings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sys/energy.h"
#include "tests/support/fixture_tree.h"

#ifndef PELLUCOR_FIXTURES
#error "PELLUCOR_FIXTURES must name the folder of the test fixtures"
#endif

namespace {

namespace fs = std::filesystem;

using Uj = std::optional<std::uint64_t>;

// Both paths are relative and end in a slash, so that a file name can be appended and a folder
// such as "others/" put in front. With a leading slash, joining one to a root by fs::path's
// operator/ would drop the root.
const std::string Powercap = "sys/class/powercap/";
const std::string Hwmon = "sys/class/hwmon/";
constexpr std::uint64_t IntelRangeUj = 262143328850;

// A counter as the tests expect it, comparable as a whole so that a
// mismatch shows every field.
struct Counter {
    // The zone's name or the input's label, such as "package-0" or "Esocket0".
    std::string name;
    // Relative to the root that was searched, so the expected value does not depend on where the
    // tree lies.
    std::string energy;
    // Nothing where the counter states no range; the hwmon inputs are expected without one.
    Uj rangeUj;

    bool operator==(const Counter&) const = default;
};

// Called by GoogleTest when a comparison fails. The missing range is printed as a word, so that it
// cannot be mistaken for a range of 0.
void PrintTo(const Counter& counter, std::ostream* out) {
    *out << '{' << counter.name << ", " << counter.energy << ", range ";
    if (counter.rangeUj) {
        *out << *counter.rangeUj;
    } else {
        *out << "none";
    }
    *out << '}';
}

// Copies what the search returns into comparable counters and keeps its order, so the tests that
// compare the result also pin the order of the counters.
std::vector<Counter> Found(const sys::Root& root) {
    std::vector<Counter> found;
    for (const auto& counter : sys::FindEnergyCounters(root)) {
        found.push_back({counter.name, counter.energy.generic_string(), counter.rangeUj});
    }
    return found;
}

// One checked-in machine: the folder of its tree, the counters to be found there, and the energy
// each one reads. The entries of `uj` match those of `counters` by position.
struct MachineCase {
    const char* fixture;
    std::vector<Counter> counters;
    std::vector<Uj> uj;
};

class Machine : public testing::TestWithParam<MachineCase> {
protected:
    // GetParam() has a value only while a parameterized test runs, so the root is made on each
    // call and not kept in a constant.
    static sys::Root Root() { return fs::path(PELLUCOR_FIXTURES) / "energy" / GetParam().fixture; }
};

TEST_P(Machine, FindsOneCounterPerPackage) {
    EXPECT_EQ(Found(Root()), GetParam().counters);
}

TEST_P(Machine, ReadsEveryCounterAtOnce) {
    // The time is handed in by the caller and must come back unchanged in `atNs`; 42 is merely a
    // value that is easy to recognize.
    const auto reading = sys::ReadEnergy(Root(), sys::FindEnergyCounters(Root()), 42);
    EXPECT_EQ(reading.uj, GetParam().uj);
    EXPECT_EQ(reading.atNs, 42);
}

// The dram subzones are left out.
const MachineCase IntelTwoSockets{
    "intel-two-sockets",
    {{"package-0", Powercap + "intel-rapl:0/energy_uj", IntelRangeUj},
     {"package-1", Powercap + "intel-rapl:1/energy_uj", IntelRangeUj}},
    {104857600123, 98765432100}};

// Core and uncore are parts of the package, psys is the whole platform, and
// the mmio interface repeats package-0.
const MachineCase IntelLaptop{"intel-laptop",
                              {{"package-0", Powercap + "intel-rapl:0/energy_uj", IntelRangeUj}},
                              {5123456789}};

// Powercap comes first; the amd_energy driver is only a stand-in.
const MachineCase AmdRaplBesideAmdEnergy{
    "amd-rapl-beside-amd-energy",
    {{"package-0", Powercap + "amd-rapl:0/energy_uj", 65532610987}},
    {7340032000}};

// The sockets' inputs follow the cores', energy10 after energy9.
const MachineCase AmdEnergyTwoSockets{"amd-energy-two-sockets",
                                      {{"Esocket0", Hwmon + "hwmon1/energy9_input", std::nullopt},
                                       {"Esocket1", Hwmon + "hwmon1/energy10_input", std::nullopt}},
                                      {880000000000, 770000000000}};

// GoogleTest accepts only letters, digits and underscores in the name of a parameterized test, so
// the dashes of the folder's name are replaced: "intel-laptop" becomes "intel_laptop".
std::string FixtureName(const testing::TestParamInfo<MachineCase>& info) {
    std::string name = info.param.fixture;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Machine,
                         testing::Values(IntelTwoSockets, IntelLaptop, AmdRaplBesideAmdEnergy,
                                         AmdEnergyTwoSockets),
                         FixtureName);

// Two readings of one counter and the energy used between them; `used` is nothing where the
// difference cannot be known.
struct BetweenCase {
    const char* name;
    Uj rangeUj;
    std::uint64_t before;
    std::uint64_t after;
    Uj used;
};

class Between : public testing::TestWithParam<BetweenCase> {};

TEST_P(Between, CountsOneWrapAroundWhereTheCounterHasARange) {
    const auto& between = GetParam();
    const sys::EnergyCounter counter{"package-0", "energy_uj", between.rangeUj};
    EXPECT_EQ(sys::EnergyBetweenUj(counter, between.before, between.after), between.used);
}

// A counter that went backwards is taken to have wrapped once: from 900 to 50 with a range of 1000
// is 1000 - 900 + 50 = 150. From 1000 it is 0 + 50 = 50. Without a range the distance to the top
// is unknown, and a first reading of 5000 lies above the range, where the unsigned subtraction
// 1000 - 5000 would give a huge number; both must give nothing.
INSTANTIATE_TEST_SUITE_P(
    Readings, Between,
    testing::Values(BetweenCase{"forwards", 1000, 100, 400, 300},
                    BetweenCase{"unchanged", 1000, 400, 400, 0},
                    BetweenCase{"wrapped", 1000, 900, 50, 150},
                    BetweenCase{"wrapped_from_the_range_itself", 1000, 1000, 50, 50},
                    BetweenCase{"forwards_without_a_range", std::nullopt, 100, 400, 300},
                    BetweenCase{"backwards_without_a_range", std::nullopt, 900, 50, std::nullopt},
                    BetweenCase{"backwards_from_beyond_the_range", 1000, 5000, 50, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Readings of two packages, matched to the counters by position, and the sum expected from them.
struct PackagesCase {
    const char* name;
    std::vector<Uj> before;
    std::vector<Uj> after;
    Uj used;
};

class Packages : public testing::TestWithParam<PackagesCase> {};

TEST_P(Packages, SumAllOrNothing) {
    // Both ranges are 1000, small enough to follow a wrap-around by hand. The paths "a" and "b"
    // are never opened, since the readings are supplied directly.
    const std::vector<sys::EnergyCounter> counters{{"package-0", "a", 1000},
                                                   {"package-1", "b", 1000}};
    const auto& packages = GetParam();
    EXPECT_EQ(sys::PackagesEnergyUj(counters, {packages.before, 0}, {packages.after, 1}),
              packages.used);
}

// In "one_wrapped" the first package used 400 - 100 = 300 and the second 1000 - 990 + 10 = 20,
// together 320. One package without an answer makes the whole sum nothing, because a partial sum
// would look like a machine that used less. The last case has one value for two counters, so it
// cannot belong to them.
INSTANTIATE_TEST_SUITE_P(
    Readings, Packages,
    testing::Values(
        PackagesCase{"both_forwards", {100, 200}, {400, 250}, 350},
        PackagesCase{"one_wrapped", {100, 990}, {400, 10}, 320},
        PackagesCase{"one_unreadable_before", {100, std::nullopt}, {400, 250}, std::nullopt},
        PackagesCase{"one_unreadable_after", {100, 200}, {std::nullopt, 250}, std::nullopt},
        PackagesCase{"one_backwards_from_beyond_its_range", {100, 2000}, {400, 10}, std::nullopt},
        PackagesCase{"a_reading_of_other_counters", {100}, {400}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Writes the three files of a package zone. Called again for the same zone it gives the counter a
// new value, which is how a test moves a counter between two readings. `energyUj` is the file's
// whole content, so the caller supplies the newline.
void WritePackageZone(const FixtureTree& tree, int zone, const std::string& energyUj) {
    const std::string folder = Powercap + "intel-rapl:" + std::to_string(zone) + "/";
    tree.File(folder + "name", "package-" + std::to_string(zone) + "\n");
    tree.File(folder + "energy_uj", energyUj);
    tree.File(folder + "max_energy_range_uj", std::to_string(IntelRangeUj) + "\n");
}

// Package 1's counter passes its range between the two readings.
TEST(Reading, CountsTheWrapAroundOfOnePackage) {
    const FixtureTree tree("energy");
    WritePackageZone(tree, 0, "1000000\n");
    // Starts 2000000 below the top of the range. The later value of 500000 therefore means 2000000
    // + 500000 = 2500000 used, while package 0 simply moves from 1000000 to 4000000.
    WritePackageZone(tree, 1, std::to_string(IntelRangeUj - 2000000) + "\n");
    // The counters are searched for once and used for both readings, so that the values at one
    // position belong to the same package.
    const auto counters = sys::FindEnergyCounters(tree.root());
    const auto before = sys::ReadEnergy(tree.root(), counters, 0);

    WritePackageZone(tree, 0, "4000000\n");
    WritePackageZone(tree, 1, "500000\n");
    const auto after = sys::ReadEnergy(tree.root(), counters, 1'000'000'000);

    EXPECT_EQ(sys::PackagesEnergyUj(counters, before, after), 3000000 + 2500000);
}

// What stands at the path of the counter: a file with content, a folder in its place, or nothing
// at all.
enum class Kind { File, Folder, Missing };

struct EnergyFileCase {
    const char* name;
    Kind kind;
    const char* content;
    Uj uj;
};

class EnergyFile : public testing::TestWithParam<EnergyFileCase> {};

TEST_P(EnergyFile, ReadsMicrojoulesAndNothingElse) {
    const FixtureTree tree("energy");
    const auto& file = GetParam();
    // For Kind::Missing neither branch runs and the tree stays without the file.
    if (file.kind == Kind::File) {
        tree.File("energy_uj", file.content);
    } else if (file.kind == Kind::Folder) {
        tree.Folder("energy_uj");
    }
    EXPECT_EQ(sys::ReadEnergyUj(tree.root(), {"package-0", "energy_uj", IntelRangeUj}), file.uj);
}

// The whole content must be one unsigned number, apart from the newline at its end. The twenty
// nines exceed the largest 64-bit value, 18446744073709551615, and must give nothing rather than a
// wrapped or clamped number.
INSTANTIATE_TEST_SUITE_P(
    Contents, EnergyFile,
    testing::Values(EnergyFileCase{"microjoules", Kind::File, "104857600123\n", 104857600123},
                    EnergyFileCase{"empty", Kind::File, "", std::nullopt},
                    EnergyFileCase{"negative", Kind::File, "-5\n", std::nullopt},
                    EnergyFileCase{"a_unit_after_it", Kind::File, "1048 uJ\n", std::nullopt},
                    EnergyFileCase{"too_long_for_a_number", Kind::File, "99999999999999999999\n",
                                   std::nullopt},
                    EnergyFileCase{"unreadable", Kind::Folder, "", std::nullopt},
                    EnergyFileCase{"missing", Kind::Missing, "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Each broken file loses only what it would have told: a zone whose name
// cannot be read is no package, a range that cannot be read is none.
TEST(BrokenFiles, LoseOnlyWhatTheyHold) {
    const FixtureTree tree("energy");
    // Zone 0 has a good counter but a folder where its name should be, so it must be missing from
    // the result altogether.
    tree.Folder(Powercap + "intel-rapl:0/name");
    tree.File(Powercap + "intel-rapl:0/energy_uj", "1000\n");
    WritePackageZone(tree, 1, "2000\n");
    // The zone is written whole first and only then is its range spoilt: with a folder in zone 1,
    // with a word that is no number in zone 2. Both packages must still be found, without a range.
    tree.Folder(Powercap + "intel-rapl:1/max_energy_range_uj");
    WritePackageZone(tree, 2, "3000\n");
    tree.File(Powercap + "intel-rapl:2/max_energy_range_uj", "lots\n");
    // This zone has only a name. It is still listed with the path where its energy would be, and
    // only reading it gives nothing.
    tree.File(Powercap + "intel-rapl:3/name", "package-3\n");

    EXPECT_EQ(
        Found(tree.root()),
        (std::vector<Counter>{{"package-1", Powercap + "intel-rapl:1/energy_uj", std::nullopt},
                              {"package-2", Powercap + "intel-rapl:2/energy_uj", std::nullopt},
                              {"package-3", Powercap + "intel-rapl:3/energy_uj", std::nullopt}}));
    // The unreadable counter keeps its place as an empty entry. Leaving it out would shift later
    // values to the wrong counters.
    EXPECT_EQ(sys::ReadEnergy(tree.root(), sys::FindEnergyCounters(tree.root()), 0).uj,
              (std::vector<Uj>{2000, 3000, std::nullopt}));
}

TEST(NoCounters, WhereTheTreeHoldsNone) {
    const FixtureTree tree("energy");
    tree.Folder("empty");
    // Plain files where the search expects folders to list; it must come back empty and not throw.
    tree.File("files-for-folders/sys/class/powercap", "");
    tree.File("files-for-folders/sys/class/hwmon", "");
    // Neither a package nor a socket: a platform zone, a driver without a
    // name, a core's counter.
    tree.File("others/" + Powercap + "intel-rapl:0/name", "psys\n");
    tree.File("others/" + Powercap + "intel-rapl:0/energy_uj", "1000\n");
    tree.Folder("others/" + Hwmon + "hwmon0/name");
    tree.File("others/" + Hwmon + "hwmon0/energy1_input", "1000\n");
    tree.File("others/" + Hwmon + "hwmon0/energy1_label", "Esocket0\n");
    tree.File("others/" + Hwmon + "hwmon1/name", "amd_energy\n");
    tree.File("others/" + Hwmon + "hwmon1/energy1_input", "1000\n");
    tree.File("others/" + Hwmon + "hwmon1/energy1_label", "Ecore000\n");
    // Each name serves as a root of its own within the one tree. "missing" is never created, which
    // covers a root that does not exist.
    for (const char* root : {"empty", "missing", "files-for-folders", "others"}) {
        SCOPED_TRACE(root);
        EXPECT_TRUE(sys::FindEnergyCounters(tree.root() / root).empty());
    }
}

// A sum over no counters must be nothing and not 0, which would read as a measured absence of use.
TEST(NoCounters, NoEnergy) {
    EXPECT_EQ(sys::PackagesEnergyUj({}, {}, {}), std::nullopt);
}

}  // namespace
