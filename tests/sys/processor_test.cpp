// The processor's name: hwloc's where it has one, /proc/cpuinfo's otherwise.
#include <gtest/gtest.h>

#include <sstream>

#include "sys/processor.h"
#include "tests/support/fixture_tree.h"

namespace {

TEST(CpuModelName, IsTheFirstModelNameLine) {
    // The line "model" with 85 comes first and begins like the one wanted, so the whole key has to
    // match. The second processor's name shows that reading stops at the first.
    std::istringstream cpuinfo(
        "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel\t\t: 85\n"
        "model name\t: Intel(R) Xeon(R) Processor\n\nprocessor\t: 1\n"
        "model name\t: Second\n");
    EXPECT_EQ(sys::CpuModelName(cpuinfo), "Intel(R) Xeon(R) Processor");
}

TEST(CpuModelName, IsAbsentWhereTheKernelGivesNone) {
    // Some kernels list processors without a "model name" line; the result is then absent, not an
    // empty string.
    std::istringstream cpuinfo("processor\t: 0\nBogoMIPS\t: 48.00\n");
    EXPECT_EQ(sys::CpuModelName(cpuinfo), std::nullopt);
}

// GoogleTest builds this anew for each test, so a cpuinfo written by one test is not seen by the
// next.
class ProcessorName : public testing::Test {
protected:
    void WriteCpuinfo(const std::string& text) const { tree_.File("proc/cpuinfo", text); }
    const sys::Root& root() const { return tree_.root(); }

    FixtureTree tree_{"processor"};
};

// A synthetic topology carries no CPUModel, as hwloc on some virtual
// machines and non-x86 machines finds none.
TEST_F(ProcessorName, FallsBackToCpuinfoWhereHwlocHasNone) {
    WriteCpuinfo("processor\t: 0\nmodel name\t: Fixture CPU @ 2.00GHz\n");
    // One package with two cores of one hardware thread each; only the missing CPUModel matters
    // here.
    const auto topology = sys::Topology::FromSynthetic("pack:1 core:2 pu:1");
    EXPECT_EQ(sys::ProcessorName(topology, root()), "Fixture CPU @ 2.00GHz");
}

TEST_F(ProcessorName, IsUnknownWithoutEitherSource) {
    // No cpuinfo was written, so both sources fail and the name is absent.
    const auto topology = sys::Topology::FromSynthetic("pack:1 core:2 pu:1");
    EXPECT_EQ(sys::ProcessorName(topology, root()), std::nullopt);
}

TEST_F(ProcessorName, PrefersHwlocsPackageModel) {
    // A name that differs from any real model, so that the result tells which source was used.
    WriteCpuinfo("processor\t: 0\nmodel name\t: From cpuinfo\n");
    const auto topology = sys::Topology::OfThisMachine();
    // This test needs a real topology, and what hwloc finds depends on the machine, hence the
    // skip.
    if (!topology.CpuModel()) {
        GTEST_SKIP() << "hwloc finds no CPUModel on this machine";
    }
    const auto model = topology.CpuModel();
    // Cuts the blanks at the end, as ProcessorName does: in "AB  " the last other character is at
    // 1, so two characters are kept. For a text of blanks alone, npos + 1 wraps to 0 and leaves an
    // empty string.
    EXPECT_EQ(sys::ProcessorName(topology, root()),
              model->substr(0, model->find_last_not_of(' ') + 1));
}

// Firmware pads the brand string to its full length with blanks.
TEST_F(ProcessorName, LeavesOutTheBlanksThatPadIt) {
    WriteCpuinfo("processor\t: 0\nmodel name\t: Fixture CPU @ 2.00GHz      \n");
    const auto topology = sys::Topology::FromSynthetic("pack:1 core:2 pu:1");
    EXPECT_EQ(sys::ProcessorName(topology, root()), "Fixture CPU @ 2.00GHz");
}

}  // namespace
