// Who measured, read from a fixture tree: nothing that identifies the
// hardware itself, and nothing of the machine at all when anonymous.
#include <gtest/gtest.h>

#include "sys/host.h"
#include "tests/support/fixture_tree.h"

namespace {

// GoogleTest builds a new fixture for each test, so one test can remove files from its tree
// without changing what the others see.
class Host : public testing::Test {
protected:
    Host() : tree_("host") {
        tree_.File("etc/machine-id", "0123456789abcdef0123456789abcdef\n");
        // Both processors repeat the same microcode, but the result holds a single value.
        tree_.File("proc/cpuinfo",
                   "processor\t: 0\nmodel name\t: Fixture CPU\nmicrocode\t: 0xa201030\n\n"
                   "processor\t: 1\nmicrocode\t: 0xa201030\n");
        tree_.File("sys/class/dmi/id/board_vendor", "Fixture Boards Ltd.\n");
        tree_.File("sys/class/dmi/id/board_name", "X570 FIXTURE\n");
        tree_.File("sys/class/dmi/id/bios_version", "F37\n");
        // Present so that the tree resembles a real machine; no expected field carries it.
        tree_.File("sys/class/dmi/id/board_serial", "SERIAL-THAT-MUST-NOT-SHOW\n");
    }

    FixtureTree tree_;
};

// The name is the one handed in, and the machine id appears only as a hash of the prefixed raw id.
TEST_F(Host, NamesTheMachineWithoutItsSerialsOrRawId) {
    const auto host = sys::ReadHost(tree_.root(), "node17", false);
    EXPECT_EQ(host.name, "node17");
    // sha256("pellucor-machine-id:0123456789abcdef0123456789abcdef")
    EXPECT_EQ(host.machineId, "040c6b7253dbf2e8b0dc43a3a9f77b7a9df57fb058afc0822de0223c99d81d8b");
    EXPECT_EQ(host.microcode, "0xa201030");
    EXPECT_EQ(host.boardVendor, "Fixture Boards Ltd.");
    EXPECT_EQ(host.boardName, "X570 FIXTURE");
    EXPECT_EQ(host.biosVersion, "F37");
}

// The name is handed in here too and must still be dropped. The board's name stays, since many
// machines share it.
TEST_F(Host, AnonymousLeavesOutTheNameAndMachineId) {
    const auto host = sys::ReadHost(tree_.root(), "node17", true);
    EXPECT_EQ(host.name, std::nullopt);
    EXPECT_EQ(host.machineId, std::nullopt);
    EXPECT_EQ(host.boardName, "X570 FIXTURE");
}

TEST_F(Host, WhatTheMachineDoesNotSayIsNothing) {
    tree_.Remove("sys");
    tree_.Remove("etc/machine-id");
    // Replaces the earlier cpuinfo with one that has no microcode line, so the file is readable
    // but lacks the field, unlike the removed ones.
    tree_.File("proc/cpuinfo", "processor\t: 0\nmodel name\t: Fixture CPU\n");
    const auto host = sys::ReadHost(tree_.root(), std::nullopt, false);
    EXPECT_EQ(host.name, std::nullopt);
    EXPECT_EQ(host.machineId, std::nullopt);
    EXPECT_EQ(host.microcode, std::nullopt);
    EXPECT_EQ(host.boardVendor, std::nullopt);
    EXPECT_EQ(host.biosVersion, std::nullopt);
}

}  // namespace
