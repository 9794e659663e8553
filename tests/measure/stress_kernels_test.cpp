// Which kernels a stress test runs and in what order each CPU meets them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "measure/stress_kernels.h"
#include "sys/cpu_features.h"
#include "sys/translation.h"

namespace {

using sys::CpuFeature;

// A processor with everything the kernels use.
constexpr sys::CpuFeatures Everything = sys::CpuFeatures()
                                            .With(CpuFeature::Popcnt)
                                            .With(CpuFeature::Sse42)
                                            .With(CpuFeature::Aes)
                                            .With(CpuFeature::Bmi2)
                                            .With(CpuFeature::Avx2)
                                            .With(CpuFeature::Fma)
                                            .With(CpuFeature::Avx512F)
                                            .With(CpuFeature::Avx512State);

// Keeps the order of the choice, which the test compares, and copies each name so that the result
// can be set against plain lists of strings.
std::vector<std::string> Names(const measure::KernelChoice& choice) {
    std::vector<std::string> names;
    for (const auto* entry : choice.chosen) {
        names.emplace_back(entry->name);
    }
    return names;
}

struct ChoiceCase {
    const char* name;
    std::vector<std::string> asked;
    sys::CpuFeatures features;
    std::vector<std::string> chosen;
    std::vector<std::string> skipped;      // part of each line, in order
    const char* refusal;                   // part of it; nullptr for none
    std::vector<std::string> lacked = {};  // of those above, asked but beyond the processor
};

class ChooseKernels : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseKernels, KeepsTheRegistryOrderAndSaysWhyOneIsLeftOut) {
    const ChoiceCase& c = GetParam();
    const auto choice = measure::ChooseKernels(c.asked, c.features);
    if (c.refusal != nullptr) {
        ASSERT_TRUE(choice.refusal);
        EXPECT_NE(choice.refusal->find(c.refusal), std::string::npos) << *choice.refusal;
        return;
    }
    EXPECT_FALSE(choice.refusal) << *choice.refusal;
    const auto chosen = Names(choice);
    // Another kernel may join the registry; those named here keep their place.
    const auto known = [](const auto& names) {
        std::vector<std::string> kept;
        for (const std::string& name : names) {
            if (std::set<std::string>{"x87", "avx2", "avx512", "integer", "memory"}.contains(
                    name)) {
                kept.push_back(name);
            }
        }
        return kept;
    };
    EXPECT_EQ(known(chosen), c.chosen);
    std::vector<std::string> lacked;
    for (const measure::LackedKernel& kernel : choice.lacked) {
        EXPECT_FALSE(kernel.why.empty()) << kernel.name;
        lacked.push_back(kernel.name);
    }
    EXPECT_EQ(known(lacked), c.lacked);
    ASSERT_EQ(choice.skipped.size(), c.skipped.size());
    for (std::size_t i = 0; i < c.skipped.size(); ++i) {
        EXPECT_NE(choice.skipped[i].find(c.skipped[i]), std::string::npos) << choice.skipped[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ChooseKernels,
    testing::Values(
        ChoiceCase{"every_one_it_runs",
                   {},
                   Everything,
                   {"x87", "avx2", "avx512", "integer", "memory"},
                   {},
                   nullptr},
        ChoiceCase{"unasked_and_missing_is_no_news",
                   {},
                   Everything.Without(CpuFeature::Avx512F),
                   {"x87", "avx2", "integer", "memory"},
                   {},
                   nullptr,
                   {"avx512"}},
        ChoiceCase{
            "named_in_any_order", {"memory", "x87"}, Everything, {"x87", "memory"}, {}, nullptr},
        ChoiceCase{"named_and_missing_is_skipped_with_why",
                   {"avx512", "x87"},
                   Everything.Without(CpuFeature::Avx512State),
                   {"x87"},
                   {"the avx512 kernel is skipped: the operating system does not save"},
                   nullptr,
                   {"avx512"}},
        ChoiceCase{"none_left",
                   {"avx2"},
                   Everything.Without(CpuFeature::Fma),
                   {},
                   {},
                   "none of the stress kernels"},
        ChoiceCase{"unknown_name_lists_the_known",
                   {"x87", "sse"},
                   Everything,
                   {},
                   {},
                   "no stress kernel named sse: known are x87, avx2, avx512, integer"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every word of this catalogue is one and the same.
class Elsewhere final : public translation::Catalogue {
public:
    const char* Find(const char*) const override { return "elsewhere"; }
    const char* Find(const char*, const char*, unsigned long) const override { return "elsewhere"; }
};

// Why a kernel did not run is kept in English, as results keep it, and
// told in the user's language where it is said at once.
TEST(ChooseKernels, KeepsWhyOneIsLackedInEnglish) {
    const Elsewhere elsewhere;
    const translation::ThreadSpeaks speaking(elsewhere);
    const auto choice =
        measure::ChooseKernels({"avx2", "x87"}, Everything.Without(CpuFeature::Fma));
    ASSERT_EQ(choice.lacked.size(), 1u);
    EXPECT_EQ(choice.lacked.front().name, "avx2");
    EXPECT_EQ(choice.lacked.front().why, "this processor has no AVX2 with FMA");
    EXPECT_EQ(choice.skipped, std::vector<std::string>{"elsewhere"});
}

// Three CPUs, three kernels: at every unit each CPU loads a different one,
// and each meets all three in three units.
TEST(KernelOfUnit, OffsetsEachCpuAndRotatesThroughEveryKernel) {
    constexpr std::size_t Kernels = 3;
    // Rows are CPU indexes and columns are units. Each entry is the remainder of index plus unit
    // by the number of kernels: CPU index 2 at unit 1 gives 3 mod 3 = 0. The fourth column shows
    // the rotation starting again.
    const std::vector<std::vector<std::size_t>> expected{{0, 1, 2, 0}, {1, 2, 0, 1}, {2, 0, 1, 2}};
    for (std::size_t cpu = 0; cpu < expected.size(); ++cpu) {
        for (std::int64_t unit = 0; unit < 4; ++unit) {
            EXPECT_EQ(measure::KernelOfUnit(cpu, unit, Kernels), expected[cpu][unit])
                << "CPU index " << cpu << ", unit " << unit;
        }
    }
    // Both numbers exceed the number of kernels here, and the index must still stay in range.
    EXPECT_EQ(measure::KernelOfUnit(5, 7, 1), 0u);  // one kernel: always it
}

}  // namespace
