// Hardware error counts read from fake trees: the checked-in ones under
// fixtures/machine_errors, a machine read before and after a run and a board
// without either source, and trees written into the test's temporary folder
// for the broken files that git cannot hold (a folder where a file should be).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "sys/machine_errors.h"
#include "tests/support/fixture_tree.h"

#ifndef PELLUCOR_FIXTURES
#error "PELLUCOR_FIXTURES must name the folder of the test fixtures"
#endif

namespace {

namespace fs = std::filesystem;

using Count = std::optional<std::uint64_t>;
using ByCpu = std::map<int, std::uint64_t>;

// Counts, or what rose, as the tests expect them: comparable as a whole so
// that a mismatch shows every field.
struct Counts {
    // Empty means that no count could be read, which the comparison keeps apart from a count of
    // zero.
    Count corrected;
    Count uncorrected;
    // Keyed by the kernel's CPU number, not by column position. A CPU without a count has no
    // entry, while one counted at zero has an entry of 0.
    ByCpu machineChecks;

    bool operator==(const Counts&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when an expectation fails, so it has to stay
// in the namespace of Counts. The counts of the "before" fixture print as "4 0 MCE CPU0=1 CPU2=0
// CPU3=0".
void PrintTo(const Counts& counts, std::ostream* out) {
    for (const Count& count : {counts.corrected, counts.uncorrected}) {
        if (count) {
            *out << *count << ' ';
        } else {
            *out << "none ";
        }
    }
    *out << "MCE";
    for (const auto& [cpu, count] : counts.machineChecks) {
        *out << " CPU" << cpu << '=' << count;
    }
}

// Moves the reader's result into the comparable type above. The braces fill Counts by position, so
// the order here must follow its fields: swapping the two memory counts would still compile.
Counts Read(const sys::Root& root) {
    const auto counts = sys::ReadMachineErrors(root);
    return {counts.correctedMemory, counts.uncorrectedMemory, counts.machineChecksByCpu};
}

// The same for a difference between two readings, again by position.
Counts Rose(const sys::NewMachineErrors& rose) {
    return {rose.correctedMemory, rose.uncorrectedMemory, rose.machineChecksByCpu};
}

sys::Root Fixture(const std::string& name) {
    return fs::path(PELLUCOR_FIXTURES) / "machine_errors" / name;
}

struct MachineCase {
    const char* fixture;
    Counts counts;
};

// Runs against the checked-in trees, which the test only reads.
class Machine : public testing::TestWithParam<MachineCase> {};

TEST_P(Machine, ReadsEachCount) {
    EXPECT_EQ(Read(Fixture(GetParam().fixture)), GetParam().counts);
}

// Two memory controllers; CPU 1 is offline, so the interrupts' columns are
// CPUs 0, 2 and 3. The machine-check polls' row beneath rises on every CPU
// and is none of the exceptions'.
INSTANTIATE_TEST_SUITE_P(Fixtures, Machine,
                         testing::Values(MachineCase{"before", {4, 0, {{0, 1}, {2, 0}, {3, 0}}}},
                                         MachineCase{"after", {6, 0, {{0, 1}, {2, 1}, {3, 0}}}},
                                         // No memory controller registered, no MCE row.
                                         MachineCase{"arm-board",
                                                     {std::nullopt, std::nullopt, {}}}),
                         [](const auto& info) {
                             // GoogleTest takes only letters, digits and underscores in a
                             // parameter's name, so the folder "arm-board" becomes the test
                             // "arm_board".
                             std::string name = info.param.fixture;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(Rising, CountsAreWhatAWarningTells) {
    const auto rose = sys::ErrorsBetween(sys::ReadMachineErrors(Fixture("before")),
                                         sys::ReadMachineErrors(Fixture("after")));
    // Corrected errors go from 4 to 6, which gives 2, and uncorrected ones stay at 0, which gives
    // 0. CPU 2 goes from 0 to 1 machine checks. CPUs 0 and 3 did not change, so they are left out
    // of the map instead of being listed with a zero.
    EXPECT_EQ(Rose(rose), (Counts{2, 0, {{2, 1}}}));
    EXPECT_TRUE(rose.Any());
}

// One pair of readings given directly, without a tree, so that resets and missing counts can be
// set up freely. The expected `any` is stated separately because an empty count and a zero both
// have to leave it false.
struct BetweenCase {
    const char* name;
    Counts before;
    Counts after;
    Counts rose;
    bool any;
};

class Between : public testing::TestWithParam<BetweenCase> {};

// The two kinds of count treat "nothing rose" differently. A memory count that stayed the same
// gives 0, and one that fell or is missing at either end gives nothing. A CPU in any of these
// states simply has no entry.
TEST_P(Between, OnlyWhatRoseFromACountAtBothEnds) {
    const auto& between = GetParam();
    // ErrorsBetween takes the reader's own type, so the expected values are turned back into it,
    // the reverse of Read and again by position.
    const auto counts = [](const Counts& counts) {
        return sys::MachineErrorCounts{counts.corrected, counts.uncorrected, counts.machineChecks};
    };
    const auto rose = sys::ErrorsBetween(counts(between.before), counts(between.after));
    EXPECT_EQ(Rose(rose), between.rose);
    EXPECT_EQ(rose.Any(), between.any);
}

// A fall from 5 to 2 means the counter started anew, so the rise is unknown; subtracting the
// unsigned counts would wrap to a huge number. CPU 1 seen only afterwards with 4 has no starting
// point, so those 4 are not taken as new. In the last case CPU 0 falls from 5 to 2 and is dropped,
// but that does not hide CPU 1 going from 0 to 1, which alone makes Any() true.
INSTANTIATE_TEST_SUITE_P(
    Counts, Between,
    testing::Values(
        BetweenCase{"nothing_new", {3, 1, {{0, 2}}}, {3, 1, {{0, 2}}}, {0, 0, {}}, false},
        BetweenCase{"only_an_uncorrected_error", {3, 1, {}}, {3, 2, {}}, {0, 1, {}}, true},
        BetweenCase{"corrected_count_reset", {5, 0, {}}, {2, 0, {}}, {std::nullopt, 0, {}}, false},
        BetweenCase{"memory_counts_missing_at_either_end",
                    {std::nullopt, 1, {}},
                    {3, std::nullopt, {}},
                    {std::nullopt, std::nullopt, {}},
                    false},
        BetweenCase{"a_cpu_online_only_after",
                    {0, 0, {{0, 1}}},
                    {0, 0, {{0, 1}, {1, 4}}},
                    {0, 0, {}},
                    false},
        BetweenCase{"machine_checks_reset_on_one_cpu_rising_on_another",
                    {0, 0, {{0, 5}, {1, 0}}},
                    {0, 0, {{0, 2}, {1, 1}}},
                    {0, 0, {{1, 1}}},
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// What stands at the path under test: a file with the case's content, a folder that cannot be read
// as a file, or nothing.
enum class Kind { File, Folder, Missing };

// The content matters only for Kind::File; the other kinds leave it empty.
struct InterruptsCase {
    const char* name;
    Kind kind;
    const char* content;
    ByCpu machineChecks;
};

class Interrupts : public testing::TestWithParam<InterruptsCase> {};

// A row is read from left to right and pairs the header's columns with the counts. The first
// column whose CPU or count cannot be told ends the reading, and what came before it is kept.
TEST_P(Interrupts, ReadTheCountsUpToTheFirstThatCannotBeTold) {
    const FixtureTree tree("machine_errors");
    const auto& interrupts = GetParam();
    // Kind::Missing needs no branch: nothing is written, so the path does not exist.
    if (interrupts.kind == Kind::File) {
        tree.File("proc/interrupts", interrupts.content);
    } else if (interrupts.kind == Kind::Folder) {
        tree.Folder("proc/interrupts");
    }
    EXPECT_EQ(sys::ReadMachineErrors(tree.root()).machineChecksByCpu, interrupts.machineChecks);
}

// In "a_garbled_count" the x4 under CPU1 ends the reading after {0, 3}, so the good 5 under CPU2
// is not taken. A header of CPUx has the same effect although the counts beneath are sound, since
// the 4 could not be given to a CPU. In "cut_short" two counts stand under three columns, and both
// are kept. Without a header no count can be given to a CPU, so the result is empty.
INSTANTIATE_TEST_SUITE_P(
    Contents, Interrupts,
    testing::Values(
        InterruptsCase{"empty", Kind::File, "", {}},
        InterruptsCase{"only_the_header", Kind::File, "      CPU0       CPU1\n", {}},
        InterruptsCase{"without_a_header",
                       Kind::File,
                       "MCE:          3          4   Machine check exceptions\n",
                       {}},
        InterruptsCase{"a_garbled_count",
                       Kind::File,
                       "      CPU0       CPU1       CPU2\n"
                       "MCE:          3         x4          5   Machine check exceptions\n",
                       {{0, 3}}},
        InterruptsCase{"a_garbled_header_column",
                       Kind::File,
                       "      CPU0       CPUx       CPU2\n"
                       "MCE:          3          4          5   Machine check exceptions\n",
                       {{0, 3}}},
        InterruptsCase{"cut_short",
                       Kind::File,
                       "      CPU0       CPU1       CPU2\n"
                       "MCE:          3          4",
                       {{0, 3}, {1, 4}}},
        InterruptsCase{"unreadable", Kind::Folder, "", {}},
        InterruptsCase{"missing", Kind::Missing, "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each controller's count that cannot be read is left out of the sum; a
// sum with none readable is nothing, not zero.
TEST(BrokenFiles, LeaveOutWhatCannotBeRead) {
    const FixtureTree tree("machine_errors");
    const std::string mc = "sys/devices/system/edac/mc/";
    // Corrected errors: mc0 gives 3 and mc2 gives 4, while "many" and "-1" are no counts, which
    // makes 7. Uncorrected errors: a folder, no file at all under mc1, an empty file and a number
    // with a word after it, so none is readable and the sum is absent.
    tree.File(mc + "mc0/ce_count", "3\n");
    tree.Folder(mc + "mc0/ue_count");
    tree.File(mc + "mc1/ce_count", "many\n");
    tree.File(mc + "mc2/ce_count", "4\n");
    tree.File(mc + "mc2/ue_count", "");
    tree.File(mc + "mc3/ce_count", "-1\n");
    tree.File(mc + "mc3/ue_count", "1 error\n");
    EXPECT_EQ(Read(tree.root()), (Counts{7, std::nullopt, {}}));
}

TEST(NoCounts, WhereTheTreeHoldsNone) {
    const FixtureTree tree("machine_errors");
    tree.Folder("empty");
    // The wrong kind at both paths: a file where the controllers' folder belongs and, on the next
    // line, a folder where the interrupts' file belongs. Neither may make the reader throw.
    tree.File("files-for-folders/sys/devices/system/edac/mc", "");
    tree.Folder("files-for-folders/proc/interrupts");
    // A controller that is registered but has neither count still gives no sum, not a sum of zero.
    tree.Folder("controllers-without-counts/sys/devices/system/edac/mc/mc0");
    for (const char* root :
         {"empty", "missing", "files-for-folders", "controllers-without-counts"}) {
        // Names the root in a failure's message, as the expectation is the same for the four of
        // them. "missing" is never created.
        SCOPED_TRACE(root);
        EXPECT_EQ(Read(tree.root() / root), (Counts{std::nullopt, std::nullopt, {}}));
    }
}

}  // namespace
