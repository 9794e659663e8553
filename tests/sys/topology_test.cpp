// The CPU planning against topologies that are not this machine's: hwloc's
// synthetic ones, and an exported one of a hybrid laptop processor
// (fixtures/hybrid-topology.xml: two performance cores with two threads
// each, CPUs 0-3; four efficiency cores, CPUs 4-7; CPU 8 offline; CPU 7 left
// out by the cgroup).
#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "sys/topology.h"

#ifndef PELLUCOR_FIXTURES
#error "PELLUCOR_FIXTURES must name the folder of the test fixtures"
#endif

namespace {

// Both ends are included, hence the + 1: Range(0, 8) gives the nine numbers 0 to 8. `last` must
// not fall more than one below `first`, or the negative size would turn into a huge unsigned one.
std::vector<int> Range(int first, int last) {
    std::vector<int> cpus(static_cast<std::size_t>(last - first + 1));
    std::iota(cpus.begin(), cpus.end(), first);
    return cpus;
}

// Keeps the order it is given, so the comparisons below check the order of the CPUs as well as
// which ones are there.
std::vector<int> Numbers(const std::vector<sys::LogicalCpu>& cpus) {
    std::vector<int> numbers;
    for (const auto& cpu : cpus)
        numbers.push_back(cpu.cpu);
    return numbers;
}

// Reads the fixture afresh on each call, so no test sees a topology that another has used.
sys::Topology Hybrid() {
    return sys::Topology::FromXml(std::string(PELLUCOR_FIXTURES) + "/hybrid-topology.xml");
}

TEST(Topology, SyntheticMachineHasPackagesCoresAndSmtSiblings) {
    const auto topology = sys::Topology::FromSynthetic("pack:2 core:2 pu:2");
    const auto cpus = topology.Cpus(Range(0, 7));
    // Ends the test on a mismatch, which keeps the index 5 below within the vector.
    ASSERT_EQ(Numbers(cpus), Range(0, 7));
    // CPUs 4 to 7 are the second package, so CPU 5 is in package 1. Cores are numbered through the
    // whole machine, not anew in each package: CPUs 0-1 are core 0, 2-3 core 1, 4-5 core 2. The
    // siblings leave out the CPU itself.
    EXPECT_EQ(cpus[5].package, 1);
    EXPECT_EQ(cpus[5].core, 2);
    EXPECT_EQ(cpus[5].siblings, std::vector<int>{4});
    for (const auto& cpu : cpus) {
        EXPECT_EQ(cpu.kind, "uniform") << "CPU " << cpu.cpu;
        EXPECT_EQ(cpu.coreType, std::nullopt);
    }
}

// `affinity` is the mask handed to Cpus, `used` what must remain of it. The name becomes part of
// the test's name, where GoogleTest accepts no spaces or dashes.
struct AffinityCase {
    const char* name;
    std::vector<int> affinity;
    std::vector<int> used;
};

class HybridAffinity : public testing::TestWithParam<AffinityCase> {};

// The affinity mask (taskset, a cpuset) narrows the CPUs; an offline CPU or
// one that the cgroup leaves out is never used, even where the mask names it.
TEST_P(HybridAffinity, UsesTheOnlineAllowedCpusOfTheMask) {
    // The mask 0-8 leaves 0-6, since 7 is outside the cgroup and 8 is offline. A mask with no
    // usable CPU gives an empty list, not an error.
    EXPECT_EQ(Numbers(Hybrid().Cpus(GetParam().affinity)), GetParam().used);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, HybridAffinity,
    testing::Values(AffinityCase{"every_cpu", Range(0, 8), Range(0, 6)},
                    AffinityCase{"taskset_one_cpu", {5}, {5}},
                    AffinityCase{"taskset_a_list", {1, 4, 6}, {1, 4, 6}},
                    AffinityCase{"offline_and_cgroup_excluded_only", {7, 8}, {}},
                    AffinityCase{"cpus_the_machine_does_not_have", {40, 41}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Topology, HybridCoresAreRankedByKind) {
    const auto cpus = Hybrid().Cpus(Range(0, 8));
    // Nine CPUs are asked for and two drop out. Stopping here on another count keeps the indexes 3
    // and 4 below valid.
    ASSERT_EQ(cpus.size(), 7u);
    for (const auto& cpu : cpus) {
        const bool performanceCore = cpu.cpu < 4;
        SCOPED_TRACE("CPU " + std::to_string(cpu.cpu));
        EXPECT_EQ(cpu.kind, performanceCore ? "performance" : "efficiency");
        EXPECT_EQ(cpu.coreType, performanceCore ? "IntelCore" : "IntelAtom");
        // The rank grows with performance: 0 for the efficiency cores, 1 for the performance
        // cores.
        EXPECT_EQ(cpu.efficiency, performanceCore ? 1 : 0);
        EXPECT_EQ(cpu.siblings.size(), performanceCore ? 1u : 0u);
    }
    // Core numbers run on across the kinds: CPUs 0-1 are core 0 and 2-3 core 1, so the first
    // efficiency core, CPU 4, is core 2.
    EXPECT_EQ(cpus[3].siblings, std::vector<int>{2});
    EXPECT_EQ(cpus[3].core, 1);
    EXPECT_EQ(cpus[4].core, 2);
}

TEST(Topology, ModelNameComesFromThePackage) {
    EXPECT_EQ(Hybrid().CpuModel(), "Hybrid Fixture CPU @ 1.30GHz");
}

// `share` is in bytes, and is empty where the topology has no cache of that level.
struct CacheCase {
    const char* synthetic;
    int level;
    std::optional<std::uint64_t> share;
};

class CacheShare : public testing::TestWithParam<CacheCase> {};

TEST_P(CacheShare, IsTheLeastSizeOverTheCpusSharingIt) {
    const auto topology = sys::Topology::FromSynthetic(GetParam().synthetic);
    EXPECT_EQ(topology.CacheShareBytes(GetParam().level), GetParam().share);
}

constexpr std::uint64_t MiB = 1 << 20;
INSTANTIATE_TEST_SUITE_P(
    Caches, CacheShare,
    testing::Values(
        // Two threads to a core share its L2; eight cores their L3.
        CacheCase{"pack:1 l3:1(size=32MiB) l2:8(size=1MiB) core:1 pu:2", 2, MiB / 2},
        CacheCase{"pack:1 l3:1(size=32MiB) l2:8(size=1MiB) core:1 pu:2", 3, 2 * MiB},
        // The L1 data cache, not the instruction cache beside it.
        CacheCase{"pack:1 l2:4(size=1MiB) l1d:1(size=48KiB) l1i:1(size=32KiB) core:1 pu:2", 1,
                  24 << 10},
        // Each package's L3 among its four cores.
        CacheCase{"pack:2 l3:1(size=16MiB) core:4 pu:1", 3, 4 * MiB},
        CacheCase{"pack:1 core:4 pu:2", 2, std::nullopt}));

// The machine is unknown here, so only the relation can be checked: each CPU listed is in the
// thread's affinity. The list must not be empty, or the loop would pass without checking anything.
TEST(Topology, ThisMachineListsTheCpusThisThreadMayUse) {
    const auto topology = sys::Topology::OfThisMachine();
    const auto affinity = topology.CallingThreadAffinity();
    ASSERT_FALSE(affinity.empty());
    const auto cpus = topology.Cpus(affinity);
    ASSERT_FALSE(cpus.empty());
    for (const auto& cpu : cpus) {
        EXPECT_NE(std::find(affinity.begin(), affinity.end(), cpu.cpu), affinity.end());
    }
}

struct ListCase {
    const char* name;
    std::vector<int> cpus;
    std::string text;
};

class CpuList : public testing::TestWithParam<ListCase> {};

TEST_P(CpuList, IsWrittenInTheKernelsListFormat) {
    EXPECT_EQ(sys::FormatCpuList(GetParam().cpus), GetParam().text);
}

// Neighbouring numbers join into a range, so 0, 1, 2, 3 become 0-3 and 8 stands alone; 1, 3, 5
// have no neighbours and stay separate.
INSTANTIATE_TEST_SUITE_P(Lists, CpuList,
                         testing::Values(ListCase{"none", {}, ""}, ListCase{"one", {5}, "5"},
                                         ListCase{"a_range_and_one", {0, 1, 2, 3, 8}, "0-3,8"},
                                         ListCase{"separate", {1, 3, 5}, "1,3,5"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
