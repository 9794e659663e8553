#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>

#include "bench/verify.h"
#include "measure/kernel_sizes.h"
#include "measure/kernels/avx2.h"
#include "measure/kernels/avx512.h"
#include "measure/kernels/cache.h"
#include "measure/kernels/fma_blocks.h"
#include "measure/kernels/integer.h"
#include "measure/kernels/memory.h"
#include "measure/kernels/registry.h"
#include "measure/kernels/vector_fma.h"
#include "measure/kernels/x87.h"
#include "tests/measure/kernel_references.h"
#include "tests/support/known_good_state.h"

namespace {

namespace k = measure::kernels;
using sys::CpuFeature;

std::string Hex(std::uint64_t value) {
    char text[19];
    std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(value));
    return text;
}

// Where a table and its derivation disagree, the derivation, ready to paste.
std::string AsTable(const std::vector<std::uint64_t>& words) {
    std::string table;
    for (const std::uint64_t word : words) {
        table += Hex(word) + ", ";
    }
    return table;
}

TEST(KnownGood, FmaEndsAreThoseOfScalarFma) {
    std::vector<std::uint64_t> derived;
    for (std::size_t lane = 0; lane < k::FmaMaxLanes; ++lane) {
        derived.push_back(reference::FmaLaneEnd(lane));
    }
    const std::vector<std::uint64_t> table(k::FmaKnownGoodEnds.begin(), k::FmaKnownGoodEnds.end());
    EXPECT_EQ(table, derived) << AsTable(derived);
}

TEST(KnownGood, IntegerEndsAreThoseOfPortableCode) {
    for (const k::IntegerPart& part : k::IntegerParts()) {
        const auto derived = reference::IntegerEnds(part.name, part.Words());
        const std::vector<std::uint64_t> table(part.knownGoodEnds.begin(),
                                               part.knownGoodEnds.end());
        EXPECT_EQ(table, derived) << part.name << ": " << AsTable(derived);
    }
}

// The reference's AES against FIPS-197's S-box, so that a wrong reference
// and a wrong table cannot agree.
TEST(KnownGood, ReferenceSubstitutionBoxIsAes) {
    const auto box = reference::SubstitutionBox();
    EXPECT_EQ(box[0x00], 0x63);
    EXPECT_EQ(box[0x53], 0xED);
    EXPECT_EQ(box[0xFF], 0x16);
}

// Every kernel this processor can run computes its known-good result; the
// rest say why not. Printed, so that a run under an emulated older
// processor can be read for which were which.
TEST(KernelsHere, EachRunsCorrectlyOrSaysWhyNot) {
    for (const k::KernelEntry& entry : k::Kernels()) {
        const auto why = entry.whyUnavailable(sys::ThisProcessorFeatures());
        const auto kernel = k::Prepare(entry, sys::ThisProcessorFeatures());
        ASSERT_EQ(kernel == nullptr, why.has_value()) << entry.name;
        if (why) {
            EXPECT_FALSE(why->empty());
            std::cout << entry.name << ": unavailable: " << *why << "\n";
            continue;
        }
        const k::UnitResult result = kernel->RunUnit();
        EXPECT_TRUE(result.Correct()) << entry.name << " wrong in " << result.mismatch->part
                                      << " word " << result.mismatch->word.value_or(0);
        EXPECT_GT(result.operations, 0u);
        std::cout << entry.name << (result.Correct() ? ": correct\n" : ": wrong\n");
    }
}

// A processor that gets one bit of one word wrong, after the real block.
template <k::FmaBlock Block, std::size_t Lane, std::uint64_t Bits>
void FaultyFmaBlock(const double* starts, double* ends, double multiplier, double addend,
                    std::size_t steps) {
    Block(starts, ends, multiplier, addend, steps);
    ends[Lane] = std::bit_cast<double>(std::bit_cast<std::uint64_t>(ends[Lane]) ^ Bits);
}

template <std::size_t Part, std::size_t Word, std::uint64_t Bits>
void FaultyIntegerBlock(std::uint64_t* words, std::size_t steps) {
    k::IntegerParts()[Part].block(words, steps);
    words[Word] ^= Bits;
}

k::IntegerPart Faulty(std::size_t part, void (*block)(std::uint64_t*, std::size_t)) {
    k::IntegerPart faulty = k::IntegerParts()[part];
    faulty.block = block;
    return faulty;
}

std::unique_ptr<k::Kernel> IntegerKernelOf(const k::IntegerPart& part) {
    return k::MakeIntegerKernel(sys::ThisProcessorFeatures(), std::span(&part, 1), 1);
}

struct FaultCase {
    const char* name;
    sys::CpuFeatures needs;
    std::function<std::unique_ptr<k::Kernel>()> make;
    std::string_view part;
    std::size_t word;
    std::uint64_t bits;
};

void PrintTo(const FaultCase& fault, std::ostream* out) {
    *out << fault.name;
}

class Fault : public testing::TestWithParam<FaultCase> {};

TEST_P(Fault, IsCaughtAndNamed) {
    const FaultCase& fault = GetParam();
    if (!sys::ThisProcessorFeatures().HasAll(fault.needs)) {
        GTEST_SKIP() << "this processor cannot run the " << fault.part << " part";
    }
    const k::UnitResult result = fault.make()->RunUnit();
    ASSERT_FALSE(result.Correct());
    EXPECT_EQ(result.mismatch->part, fault.part);
    EXPECT_EQ(result.mismatch->word, fault.word);
    EXPECT_EQ(result.mismatch->DifferingBits(), fault.bits);
}

constexpr sys::CpuFeatures Avx2Fma =
    sys::CpuFeatures().With(CpuFeature::Avx2).With(CpuFeature::Fma);
constexpr sys::CpuFeatures Avx512 =
    sys::CpuFeatures().With(CpuFeature::Avx512F).With(CpuFeature::Avx512State);

INSTANTIATE_TEST_SUITE_P(
    Kernels, Fault,
    testing::Values(
        FaultCase{"Avx2Lane17", Avx2Fma,
                  [] {
                      return k::MakeVectorFmaKernel(FaultyFmaBlock<k::Avx2FmaBlock, 17, 1ull << 40>,
                                                    k::Avx2FmaLanes, 1, "avx2");
                  },
                  "avx2", 17, 1ull << 40},
        FaultCase{"Avx512LastLane", Avx512,
                  [] {
                      return k::MakeVectorFmaKernel(FaultyFmaBlock<k::Avx512FmaBlock, 127, 1>,
                                                    k::Avx512FmaLanes, 1, "avx512");
                  },
                  "avx512", 127, 1},
        FaultCase{"AluWord3",
                  {},
                  [] { return IntegerKernelOf(Faulty(0, FaultyIntegerBlock<0, 3, 0x8000>)); },
                  "alu",
                  3,
                  0x8000},
        FaultCase{"BitsWord0", k::IntegerParts()[1].needs,
                  [] { return IntegerKernelOf(Faulty(1, FaultyIntegerBlock<1, 0, 1ull << 63>)); },
                  "bits", 0, 1ull << 63},
        FaultCase{"Crc32Word7", k::IntegerParts()[2].needs,
                  [] { return IntegerKernelOf(Faulty(2, FaultyIntegerBlock<2, 7, 0x11>)); },
                  "crc32", 7, 0x11},
        FaultCase{"AesHighWordOfChain5", k::IntegerParts()[3].needs,
                  [] { return IntegerKernelOf(Faulty(3, FaultyIntegerBlock<3, 11, 1ull << 32>)); },
                  "aes", 11, 1ull << 32}),
    [](const auto& info) { return std::string(info.param.name); });

// An x87 unit that errs now and then: the run after a wrong one is right.
TEST(X87Fault, WrongOnceIsNamedByElement) {
    int runs = 0;
    constexpr std::size_t Row = 123, Column = 45;
    const auto kernel = k::MakeX87Kernel([&](bench::TBenchMatrix& matrix) {
        matrix = KnownGoodFinalState();
        if (runs++ == 0) {
            auto bits = std::bit_cast<std::uint64_t>(matrix[Row][Column]) ^ 0x4;
            matrix[Row][Column] = std::bit_cast<double>(bits);
        }
    });
    const k::UnitResult result = kernel->RunUnit();
    ASSERT_FALSE(result.Correct());
    EXPECT_EQ(result.mismatch->part, "x87");
    EXPECT_EQ(result.mismatch->word, Row * bench::MatrixSize + Column);
    EXPECT_EQ(result.mismatch->DifferingBits(), 0x4u);
}

// One that errs every time leaves no right run to compare: the digest says so.
TEST(X87Fault, WrongEveryTimeIsNamedByDigest) {
    const auto kernel = k::MakeX87Kernel([](bench::TBenchMatrix& matrix) {
        matrix = KnownGoodFinalState();
        matrix[0][0] = -matrix[0][0];
    });
    const k::UnitResult result = kernel->RunUnit();
    ASSERT_FALSE(result.Correct());
    EXPECT_EQ(result.mismatch->word, std::nullopt);
    EXPECT_EQ(result.mismatch->expected, bench::KnownGoodFinalDigest);
}

// Memory that flips bits of one word after one pass's writes, and keeps
// where that word was and what it held.
struct Flipped {
    std::uintptr_t address = 0;
    std::uint64_t held = 0;
};
Flipped flipped;

template <k::MemoryPass Pass, std::size_t Word, std::uint64_t Bits>
void FlipAfter(std::span<std::uint64_t> words, k::MemoryPass after) {
    if (after == Pass) {
        flipped = {reinterpret_cast<std::uintptr_t>(&words[Word]), words[Word]};
        words[Word] ^= Bits;
    }
}

struct MemoryFaultCase {
    const char* name;
    k::MemoryDisturbance disturbance;
    std::size_t word;
    std::uint64_t bits;
};

void PrintTo(const MemoryFaultCase& fault, std::ostream* out) {
    *out << fault.name;
}

class MemoryFault : public testing::TestWithParam<MemoryFaultCase> {};

TEST_P(MemoryFault, IsCaughtAtItsAddress) {
    const MemoryFaultCase& fault = GetParam();
    const k::UnitResult result = k::MakeMemoryKernel(1 << 20, fault.disturbance)->RunUnit();
    ASSERT_FALSE(result.Correct());
    EXPECT_EQ(result.mismatch->part, "memory");
    EXPECT_EQ(result.mismatch->word, fault.word);
    EXPECT_EQ(result.mismatch->address, flipped.address);
    EXPECT_EQ(result.mismatch->expected, flipped.held);
    EXPECT_EQ(result.mismatch->DifferingBits(), fault.bits);
}

using k::MemoryPass;
INSTANTIATE_TEST_SUITE_P(
    Passes, MemoryFault,
    testing::Values(MemoryFaultCase{"Written", FlipAfter<MemoryPass::Written, 1000, 1ull << 7>,
                                    1000, 1ull << 7},
                    MemoryFaultCase{"Inverted", FlipAfter<MemoryPass::Inverted, 0, 1>, 0, 1},
                    MemoryFaultCase{"Restored", FlipAfter<MemoryPass::Restored, 131071, 3ull << 62>,
                                    131071, 3ull << 62},
                    MemoryFaultCase{"Random", FlipAfter<MemoryPass::Random, 4242, 0x100>, 4242,
                                    0x100}),
    [](const auto& info) { return std::string(info.param.name); });

// A cache that flips bits of one word of one buffer after its writes.
template <k::CacheLevel Level, std::size_t Word, std::uint64_t Bits>
void FlipInCache(std::span<std::uint64_t> words, k::CacheLevel written) {
    if (written == Level) {
        flipped = {reinterpret_cast<std::uintptr_t>(&words[Word]), words[Word]};
        words[Word] ^= Bits;
    }
}

struct CacheFaultCase {
    const char* name;
    k::CacheDisturbance disturbance;
    std::string_view part;
    std::size_t word;
    std::uint64_t bits;
};

void PrintTo(const CacheFaultCase& fault, std::ostream* out) {
    *out << fault.name;
}

class CacheFault : public testing::TestWithParam<CacheFaultCase> {};

TEST_P(CacheFault, IsCaughtAtItsAddress) {
    const CacheFaultCase& fault = GetParam();
    const auto kernel =
        k::MakeCacheKernel({.l2Bytes = 64 << 10, .l3Bytes = 1 << 20}, fault.disturbance);
    const k::UnitResult result = kernel->RunUnit();
    ASSERT_FALSE(result.Correct());
    EXPECT_EQ(result.mismatch->part, fault.part);
    EXPECT_EQ(result.mismatch->word, fault.word);
    EXPECT_EQ(result.mismatch->address, flipped.address);
    EXPECT_EQ(result.mismatch->expected, flipped.held);
    EXPECT_EQ(result.mismatch->DifferingBits(), fault.bits);
}

using k::CacheLevel;
INSTANTIATE_TEST_SUITE_P(
    Buffers, CacheFault,
    testing::Values(CacheFaultCase{"L2FirstWord", FlipInCache<CacheLevel::L2, 0, 1>, "l2", 0, 1},
                    CacheFaultCase{"L2LastWord", FlipInCache<CacheLevel::L2, 8191, 1ull << 63>,
                                   "l2", 8191, 1ull << 63},
                    CacheFaultCase{"L3", FlipInCache<CacheLevel::L3, 77777, 0x30000>, "l3", 77777,
                                   0x30000}),
    [](const auto& info) { return std::string(info.param.name); });

struct CacheSizeCase {
    const char* name;
    k::KernelSizes sizes;
    k::CacheBuffers buffers;
};

void PrintTo(const CacheSizeCase& size, std::ostream* out) {
    *out << size.name;
}

class CacheSize : public testing::TestWithParam<CacheSizeCase> {};

TEST_P(CacheSize, IsThreeQuartersOfEachShare) {
    const k::CacheBuffers buffers = k::CacheBuffersFor(GetParam().sizes);
    EXPECT_EQ(buffers.l2Bytes, GetParam().buffers.l2Bytes);
    EXPECT_EQ(buffers.l3Bytes, GetParam().buffers.l3Bytes);
}

constexpr std::size_t KiB = 1 << 10, MiB = 1 << 20;
INSTANTIATE_TEST_SUITE_P(
    Shares, CacheSize,
    testing::Values(
        // Zen 5: 1 MiB of L2 to two threads, 32 MiB of L3 to sixteen.
        CacheSizeCase{
            "Reported", {.l2Share = 512 * KiB, .l3Share = 2 * MiB}, {384 * KiB, 1536 * KiB}},
        CacheSizeCase{"NoneReported", {}, {192 * KiB, 1536 * KiB}},
        // A virtual machine's 508 MiB to two CPUs.
        CacheSizeCase{"L3BeyondAnyProcessor",
                      {.l2Share = 1 * MiB, .l3Share = 254 * MiB},
                      {768 * KiB, 12 * MiB}},
        CacheSizeCase{"WholeLines", {.l2Share = 1000, .l3Share = 10}, {704, 64}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each memory kernel's buffer on a machine whose /proc/meminfo is a fixture.
struct MemorySizeCase {
    const char* name;
    const char* meminfo;  // fixtures/meminfo/…
    std::optional<std::uint64_t> requested;
    std::size_t cpus;
    std::size_t bytes;
};

void PrintTo(const MemorySizeCase& size, std::ostream* out) {
    *out << size.name;
}

measure::Machine WithMeminfo(const char* fixture) {
    measure::Machine machine;
    machine.root = std::string(PELLUCOR_FIXTURES) + "/meminfo/" + fixture;
    return machine;
}

class MemorySize : public testing::TestWithParam<MemorySizeCase> {};

TEST_P(MemorySize, IsAShareOfTheAvailableOrOfTheAsked) {
    measure::Request request;
    request.memoryBytes = GetParam().requested;
    const auto sizes =
        measure::KernelSizesFor(request, WithMeminfo(GetParam().meminfo), GetParam().cpus);
    EXPECT_EQ(sizes.memoryBytes, GetParam().bytes);
}

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
INSTANTIATE_TEST_SUITE_P(Meminfo, MemorySize,
                         testing::Values(
                             // 8 GiB available: a quarter of it among the CPUs.
                             MemorySizeCase{"QuarterAmongFour", "typical", {}, 4, 512 * MiB},
                             MemorySizeCase{"QuarterOnOneBounded", "typical", {}, 1, 1 * GiB},
                             MemorySizeCase{"AskedAmongThree", "typical", 3 * GiB, 3, 1 * GiB},
                             MemorySizeCase{"AskedInWholeLines", "typical", 100 * MiB, 3, 34952512},
                             MemorySizeCase{"TinyBoundedBelow", "tiny", {}, 2, 1 * MiB},
                             MemorySizeCase{
                                 "NoMemAvailable", "no-available", {}, 2, k::DefaultMemoryBytes},
                             MemorySizeCase{"Garbled", "garbled", {}, 2, k::DefaultMemoryBytes}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryRefusal, AskingMoreThanAvailableIsRefusedPlainly) {
    measure::Request request;
    request.memoryBytes = 9 * GiB;
    EXPECT_EQ(measure::MemoryRefusal(request, WithMeminfo("typical")),
              "--memory 9216 MiB is more than the 8192 MiB available");
    request.memoryBytes = 8 * GiB;
    EXPECT_EQ(measure::MemoryRefusal(request, WithMeminfo("typical")), std::nullopt);
    // Where the kernel does not say, the test goes ahead.
    request.memoryBytes = 9 * GiB;
    EXPECT_EQ(measure::MemoryRefusal(request, WithMeminfo("no-available")), std::nullopt);
}

// In a process of its own, as an unprivileged user whose limit on locked
// memory is `limit`: whether the memory kernel's buffer ran unlocked.
bool RunsUnlocked(rlim_t limit, std::size_t bytes) {
    const pid_t child = fork();
    if (child == 0) {
        constexpr uid_t Nobody = 65534;
        const rlimit locked{limit, limit};
        if ((geteuid() == 0 && (setgid(Nobody) != 0 || setuid(Nobody) != 0)) ||
            setrlimit(RLIMIT_MEMLOCK, &locked) != 0) {
            _exit(2);
        }
        _exit(k::MakeMemoryKernel(bytes)->Shortfall() ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 2) << "the child could not run";
    return WEXITSTATUS(status) == 1;
}

TEST(MemoryLock, IsTakenWhereTheLimitAllowsAndSaidWhereNot) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer answers every mlock with success and locks nothing";
#endif
    EXPECT_FALSE(RunsUnlocked(4 * MiB, 1 * MiB));
    EXPECT_TRUE(RunsUnlocked(1 * MiB, 2 * MiB));
    EXPECT_TRUE(RunsUnlocked(0, 1 * MiB));
}

struct MaskCase {
    const char* name;
    CpuFeature masked;
    std::string_view kernel;
    std::string reason;
};

void PrintTo(const MaskCase& mask, std::ostream* out) {
    *out << mask.name;
}

class Masked : public testing::TestWithParam<MaskCase> {};

// A processor with every feature, whatever this one has.
constexpr sys::CpuFeatures Everything = Avx2Fma.With(CpuFeature::Avx512F)
                                            .With(CpuFeature::Avx512State)
                                            .With(CpuFeature::Bmi2)
                                            .With(CpuFeature::Popcnt)
                                            .With(CpuFeature::Sse42)
                                            .With(CpuFeature::Aes);

TEST_P(Masked, KernelIsNeverPrepared) {
    const auto features = Everything.Without(GetParam().masked);
    const k::KernelEntry* entry = k::FindKernel(GetParam().kernel);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->whyUnavailable(features), GetParam().reason);
    EXPECT_EQ(k::Prepare(*entry, features), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, Masked,
    testing::Values(
        MaskCase{"NoAvx2", CpuFeature::Avx2, "avx2", "this processor has no AVX2 with FMA"},
        MaskCase{"NoFma", CpuFeature::Fma, "avx2", "this processor has no AVX2 with FMA"},
        MaskCase{"NoAvx512F", CpuFeature::Avx512F, "avx512", "this processor has no AVX-512"},
        MaskCase{"NoZmmState", CpuFeature::Avx512State, "avx512",
                 "the operating system does not save the AVX-512 registers"}),
    [](const auto& info) { return std::string(info.param.name); });

bool trapped = false;
void Trap(std::uint64_t*, std::size_t) {
    trapped = true;
}

// The integer kernel leaves out each part that the processor lacks and
// runs the rest.
TEST(MaskedInteger, RunsNoPartThatIsMasked) {
    const CpuFeature masks[] = {CpuFeature::Bmi2, CpuFeature::Popcnt, CpuFeature::Sse42,
                                CpuFeature::Aes};
    for (std::size_t part = 1; part < k::IntegerParts().size(); ++part) {
        const k::IntegerPart parts[] = {k::IntegerParts()[0], Faulty(part, Trap)};
        auto features = sys::ThisProcessorFeatures();
        for (const CpuFeature mask : masks) {
            if (parts[1].needs.Has(mask)) {
                features = features.Without(mask);
            }
        }
        trapped = false;
        const k::UnitResult result = k::MakeIntegerKernel(features, parts, 1)->RunUnit();
        EXPECT_FALSE(trapped) << parts[1].name;
        EXPECT_TRUE(result.Correct()) << parts[1].name;
    }
}

TEST(Registry, NamesEveryKernelOnce) {
    std::vector<std::string_view> names;
    for (const k::KernelEntry& entry : k::Kernels()) {
        names.push_back(entry.name);
    }
    EXPECT_EQ(names, (std::vector<std::string_view>{"x87", "avx2", "avx512", "integer", "cache",
                                                    "memory", "sha256", "aes-gcm"}));
    EXPECT_EQ(k::FindKernel("sse"), nullptr);
}

// Stored results name the workload "x87"; its units run the workload they
// are given, as a test's machine hands in its own.
TEST(Registry, TheWorkloadKernelRunsTheWorkloadItIsGiven) {
    const k::KernelEntry& workload = k::WorkloadKernel();
    EXPECT_EQ(workload.name, "x87");
    int runs = 0;
    const auto kernel = workload.makeRunning([&runs](bench::TBenchMatrix& matrix) {
        ++runs;
        matrix = KnownGoodFinalState();
    });
    EXPECT_TRUE(kernel->RunUnit().Correct());
    EXPECT_EQ(runs, 1);
    for (const k::KernelEntry& entry : k::Kernels()) {
        EXPECT_EQ(entry.IsWorkload(), &entry == &workload) << entry.name;
    }
}

}  // namespace
