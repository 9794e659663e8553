/*
 * Checks the measuring kernels from both sides: that their known-good tables agree with
 * independent derivations, and that a unit with a planted fault reports the right part, word and
 * bits. Faults enter as functions handed to the kernel factories, which run a broken block in
 * place of the real one or alter a buffer between steps. Plain functions carry no state, so the
 * memory and cache hooks talk to their tests through globals set before a unit and read after it.
 * Cases needing features this processor lacks are skipped, while tests of masking, sizes and
 * refusals run on made-up feature sets, topologies and meminfo fixtures.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "bench/verify.h"
#include "measure/kernel_sizes.h"
#include "measure/kernels/avx2.h"
#include "measure/kernels/avx512.h"
#include "measure/kernels/cache.h"
#include "measure/kernels/cache_pass.h"
#include "measure/kernels/compress.h"
#include "measure/kernels/dgemm.h"
#include "measure/kernels/fma_blocks.h"
#include "measure/kernels/integer.h"
#include "measure/kernels/memory.h"
#include "measure/kernels/registry.h"
#include "measure/kernels/vector_fma.h"
#include "measure/kernels/x87.h"
#include "sys/topology.h"
#include "tests/measure/kernel_references.h"
#include "tests/support/known_good_state.h"

namespace {

namespace k = measure::kernels;
using sys::CpuFeature;

// The 19 characters are "0x", sixteen digits and the terminating null, so the widest value just
// fits.
std::string Hex(std::uint64_t value) {
    char text[19];
    std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(value));
    return text;
}

// Where a table and its derivation disagree, the derivation, ready to paste.
std::string AsTable(const std::vector<std::uint64_t>& words) {
    // The separator follows the last word too, which an initializer list accepts.
    std::string table;
    for (const std::uint64_t word : words) {
        table += Hex(word) + ", ";
    }
    return table;
}

// Each lane is derived one at a time by scalar code, so a table entry cannot be right merely
// because the vector block repeats its own error.
TEST(KnownGood, FmaEndsAreThoseOfScalarFma) {
    std::vector<std::uint64_t> derived;
    for (std::size_t lane = 0; lane < k::FmaMaxLanes; ++lane) {
        derived.push_back(reference::FmaLaneEnd(lane));
    }
    // Copied into a vector so that both sides have one type, which lets gtest compare and print
    // them whole.
    const std::vector<std::uint64_t> table(k::FmaKnownGoodEnds.begin(), k::FmaKnownGoodEnds.end());
    EXPECT_EQ(table, derived) << AsTable(derived);
}

// The reference is looked up by the part's name, so a renamed or added part needs its counterpart
// there as well.
TEST(KnownGood, IntegerEndsAreThoseOfPortableCode) {
    for (const k::IntegerPart& part : k::IntegerParts()) {
        const auto derived = reference::IntegerEnds(part.name, part.Words());
        const std::vector<std::uint64_t> table(part.knownGoodEnds.begin(),
                                               part.knownGoodEnds.end());
        EXPECT_EQ(table, derived) << part.name << ": " << AsTable(derived);
    }
}

// The closed form against the plain product of A and B in integers, which
// also shows every partial sum within a double's exact integers.
TEST(KnownGood, DgemmProductIsTheIntegerProductAndExact) {
    constexpr std::size_t N = k::DgemmOrder;
    std::vector<std::int64_t> a(N * N), b(N * N);
    for (std::size_t row = 0; row < N; ++row) {
        for (std::size_t column = 0; column < N; ++column) {
            a[row * N + column] = k::DgemmA(row, column);
            b[row * N + column] = k::DgemmB(row, column);
        }
    }
    const std::vector<std::int64_t> closedForm = k::DgemmExactProduct();
    // Up to 2^53 a double holds every integer exactly. With the products and running sums below
    // it, none of these steps would round when done in doubles, so a single expected bit pattern
    // exists for each element.
    constexpr std::int64_t Exact = std::int64_t{1} << 53;
    std::int64_t largest = 0;
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = 0; j < N; ++j) {
            std::int64_t sum = 0;
            for (std::size_t kk = 0; kk < N; ++kk) {
                const std::int64_t product = a[i * N + kk] * b[kk * N + j];
                sum += product;
                // Tracks magnitudes of single products as well as running sums, since a negative
                // term can make a sum smaller than the product that went into it.
                largest = std::max({largest, std::abs(product), std::abs(sum)});
            }
            // Stops at the first wrong element, as a wrong closed form would otherwise print up to
            // N x N failures.
            ASSERT_EQ(closedForm[i * N + j], sum) << "element " << i << ", " << j;
        }
    }
    EXPECT_LT(largest, Exact);
}

// The reference's AES against FIPS-197's S-box, so that a wrong reference
// and a wrong table cannot agree.
TEST(KnownGood, ReferenceSubstitutionBoxIsAes) {
    // Three entries suffice to tell the box from a wrongly built one: 0x00 has no inverse and
    // shows the affine constant alone, while 0x53 and 0xFF also pass through the field inversion.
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
        // A missing kernel and a stated reason must come together, one never without the other.
        // This is an assertion rather than an expectation because the kernel is dereferenced
        // below.
        ASSERT_EQ(kernel == nullptr, why.has_value()) << entry.name;
        if (why) {
            EXPECT_FALSE(why->empty());
            std::cout << entry.name << ": unavailable: " << *why << "\n";
            continue;
        }
        const k::UnitResult result = kernel->RunUnit();
        // The streamed text is evaluated on failure alone, so the mismatch is not touched after a
        // correct unit. A mismatch known just by its digest has no word and prints 0.
        EXPECT_TRUE(result.Correct()) << entry.name << " wrong in " << result.mismatch->part
                                      << " word " << result.mismatch->word.value_or(0);
        // Guards against a unit that passes because it did no work.
        EXPECT_GT(result.operations, 0u);
        std::cout << entry.name << (result.Correct() ? ": correct\n" : ": wrong\n");
    }
}

// A processor that gets one bit of one word wrong, after the real block.
template <k::FmaBlock Block, std::size_t Lane, std::uint64_t Bits>
void FaultyFmaBlock(const double* starts, double* ends, double multiplier, double addend,
                    std::size_t steps) {
    // The real block goes first, so the other lanes end right and the one flipped lane is the sole
    // difference. Block, lane and bits are template arguments because the kernel takes a plain
    // function, which cannot capture them.
    Block(starts, ends, multiplier, addend, steps);
    // Flipped by exclusive or on the bit pattern, not by arithmetic, so the bits reported as
    // differing are exactly the bits given here.
    ends[Lane] = std::bit_cast<double>(std::bit_cast<std::uint64_t>(ends[Lane]) ^ Bits);
}

// Part must be the index given to Faulty as well: it picks the real block to run, while Faulty
// picks the ends to compare with.
template <std::size_t Part, std::size_t Word, std::uint64_t Bits>
void FaultyIntegerBlock(std::uint64_t* words, std::size_t steps) {
    k::IntegerParts()[Part].block(words, steps);
    words[Word] ^= Bits;
}

// Name, needs and known-good ends stay those of the real part. The kernel therefore judges the
// broken block by the right answers and reports it under the real name.
k::IntegerPart Faulty(std::size_t part, void (*block)(std::uint64_t*, std::size_t)) {
    k::IntegerPart faulty = k::IntegerParts()[part];
    faulty.block = block;
    return faulty;
}

// A kernel of one part, so that no other part can be the one that is reported.
std::unique_ptr<k::Kernel> IntegerKernelOf(const k::IntegerPart& part) {
    return k::MakeIntegerKernel(sys::ThisProcessorFeatures(), std::span(&part, 1), 1);
}

// One planted fault and the report it must lead to. The kernel is made by a function, not stored,
// so that nothing is built for a case this processor will skip.
struct FaultCase {
    const char* name;
    sys::CpuFeatures needs;
    std::function<std::unique_ptr<k::Kernel>()> make;
    std::string_view part;
    std::optional<std::size_t> word;  // nothing where only a digest is known
    std::uint64_t bits;               // nothing where only a digest is known
};

// gtest finds this by argument-dependent lookup and prints the name instead of the raw bytes of
// the struct. The other PrintTo overloads serve the same end.
void PrintTo(const FaultCase& fault, std::ostream* out) {
    *out << fault.name;
}

class Fault : public testing::TestWithParam<FaultCase> {};

// Runs one unit of the broken kernel and holds its report against the case. A unit that comes out
// correct fails here, since it means the fault went unnoticed.
TEST_P(Fault, IsCaughtAndNamed) {
    const FaultCase& fault = GetParam();
    if (!sys::ThisProcessorFeatures().HasAll(fault.needs)) {
        GTEST_SKIP() << "this processor cannot run the " << fault.part << " part";
    }
    const k::UnitResult result = fault.make()->RunUnit();
    // Has to end the test when it fails, because a correct result has no mismatch to read below.
    ASSERT_FALSE(result.Correct());
    EXPECT_EQ(result.mismatch->part, fault.part);
    EXPECT_EQ(result.mismatch->word, fault.word);
    if (fault.word) {
        EXPECT_EQ(result.mismatch->DifferingBits(), fault.bits);
    } else {
        // Two digests differ in bits that cannot be foretold, so all that is asked is that they
        // differ.
        EXPECT_NE(result.mismatch->DifferingBits(), 0u);
    }
}

// A round trip that corrupts one byte after `Stage`.
template <k::CompressStage Stage, std::size_t Byte, std::uint8_t Bits>
void CorruptAfter(std::span<std::uint8_t> bytes, k::CompressStage stage) {
    // The hook is called with the stage just finished and must leave the others alone, or the
    // fault would be blamed on the wrong half of the round trip.
    if (stage == Stage) {
        bytes[Byte] ^= Bits;
    }
}

template <k::CompressDisturbance Disturbance>
std::unique_ptr<k::Kernel> CompressKernelCorrupting() {
    // The input is 64 KiB, that is 8192 words; the cases that corrupt its last byte rely on this
    // size.
    return k::MakeCompressKernel(k::CompressInput(64 << 10), 1, Disturbance);
}

// A product whose element `Element` comes out with `Bits` flipped.
template <std::size_t Element, std::uint64_t Bits>
void WrongElement(std::span<double> product) {
    // Applied to the finished product, so one element differs however the path computed it.
    product[Element] = std::bit_cast<double>(std::bit_cast<std::uint64_t>(product[Element]) ^ Bits);
}

template <std::size_t Path, k::DgemmDisturbance Disturbance>
std::unique_ptr<k::Kernel> DgemmKernelWith() {
    // Path is a position in DgemmPaths(). The cases count on 0 being avx512, 1 avx2 and 2 sse2, so
    // reordering that table breaks them.
    return k::MakeDgemmKernel(k::DgemmPaths()[Path], 1, Disturbance);
}

// Both features are needed: the avx2 kernel is refused when either one is missing.
constexpr sys::CpuFeatures Avx2Fma =
    sys::CpuFeatures().With(CpuFeature::Avx2).With(CpuFeature::Fma);
// The processor's support is not enough. The operating system must also save the wide registers,
// which is a feature of its own here.
constexpr sys::CpuFeatures Avx512 =
    sys::CpuFeatures().With(CpuFeature::Avx512F).With(CpuFeature::Avx512State);

// Byte positions become words of eight bytes, lowest byte first. Byte 8003 is 8 x 1000 + 3, so
// 0x40 there shows in word 1000 as 0x40 << 24. The last byte, 65535, is byte 7 of word 8191, so
// 0x80 shows as 0x80 << 56. An AES chain takes two words, which puts the high word of chain 5 at 5
// x 2 + 1 = 11. Corrupting the compressed stream leaves neither word nor bits to expect.
INSTANTIATE_TEST_SUITE_P(
    Kernels, Fault,
    testing::Values(
        FaultCase{"Avx2Lane17", Avx2Fma,
                  [] {
                      // Lane 17 lies inside the block, neither at its start nor at its end, so a
                      // check that looked at just the edges would miss it.
                      return k::MakeVectorFmaKernel(FaultyFmaBlock<k::Avx2FmaBlock, 17, 1ull << 40>,
                                                    k::Avx2FmaLanes, 1, "avx2");
                  },
                  "avx2", 17, 1ull << 40},
        FaultCase{"Avx512LastLane", Avx512,
                  [] {
                      // Lane 127 is the last of 128, and the flip is the lowest bit: the least
                      // error a lane can have, at the place a short loop would leave out.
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
                  "aes", 11, 1ull << 32},
        FaultCase{"CompressedStream",
                  {},
                  CompressKernelCorrupting<CorruptAfter<k::CompressStage::Compressed, 100, 0x4>>,
                  "compress",
                  std::nullopt,
                  0},
        FaultCase{
            "DecompressedWord1000",
            {},
            CompressKernelCorrupting<CorruptAfter<k::CompressStage::Decompressed, 8003, 0x40>>,
            "decompress",
            1000,
            0x40ull << 24},
        FaultCase{"DecompressedLastByte",
                  {},
                  CompressKernelCorrupting<
                      CorruptAfter<k::CompressStage::Decompressed, (64 << 10) - 1, 0x80>>,
                  "decompress",
                  (8 << 10) - 1,
                  0x80ull << 56},
        FaultCase{"DgemmAvx512FirstElement", Avx512, DgemmKernelWith<0, WrongElement<0, 1>>,
                  "avx512", 0, 1},
        FaultCase{"DgemmAvx2Element", Avx2Fma, DgemmKernelWith<1, WrongElement<1000, 1ull << 51>>,
                  "avx2", 1000, 1ull << 51},
        FaultCase{"DgemmSse2LastElement",
                  {},
                  DgemmKernelWith<2, WrongElement<k::DgemmOrder * k::DgemmOrder - 1, 1ull << 63>>,
                  "sse2",
                  k::DgemmOrder* k::DgemmOrder - 1,
                  1ull << 63}),
    [](const auto& info) { return std::string(info.param.name); });

// What a unit counts, worked out by hand from the kernel's sizes in the
// unit its rate is named by.
struct CountCase {
    // The expected count is written out by hand beside each case, not computed by the kernel's own
    // formula, so a mistake in that formula shows.
    const char* name;
    sys::CpuFeatures needs;
    std::function<std::unique_ptr<k::Kernel>()> make;
    std::uint64_t operations;
};

void PrintTo(const CountCase& count, std::ostream* out) {
    *out << count.name;
}

class Count : public testing::TestWithParam<CountCase> {};

// Requires a correct unit first, so that the count compared is that of a unit which ran to its
// end.
TEST_P(Count, IsWhatTheRateUnitSays) {
    const CountCase& count = GetParam();
    if (!sys::ThisProcessorFeatures().HasAll(count.needs)) {
        GTEST_SKIP() << "this processor cannot run " << count.name;
    }
    const k::UnitResult result = count.make()->RunUnit();
    ASSERT_TRUE(result.Correct());
    EXPECT_EQ(result.operations, count.operations);
}

// Worked out: 2 x 65536 x 48 x 2 is 12,582,912 and 65536 x 128 x 2 is 16,777,216. The x87 count is
// 1,260,000 for filling and transforming plus 53,820,000 for the sorts, 55,080,000 in all. The
// memory passes move 1 + 5 x 2 + 1 = 12 buffers of 1 MiB.
INSTANTIATE_TEST_SUITE_P(
    Kernels, Count,
    testing::Values(
        // 2 blocks of 65536 steps on 48 lanes, two flops to an FMA.
        CountCase{
            "Avx2Flops", Avx2Fma,
            [] { return k::MakeVectorFmaKernel(k::Avx2FmaBlock, k::Avx2FmaLanes, 2, "avx2"); },
            12'582'912},
        // 1 block of 65536 steps on 128 lanes.
        CountCase{"Avx512Flops", Avx512,
                  [] {
                      return k::MakeVectorFmaKernel(k::Avx512FmaBlock, k::Avx512FmaLanes, 1,
                                                    "avx512");
                  },
                  16'777'216},
        // 300 x 300 elements of 5 operations to fill and 9 to transform, and
        // two sorts of 300 passes comparing 299 pairs in each of 300 rows.
        CountCase{"X87Operations",
                  {},
                  [] {
                      // Hands over the finished matrix without computing it. The count comes from
                      // the matrix's size, so it is the same and the test stays quick.
                      return k::MakeX87Kernel(
                          [](bench::TBenchMatrix& matrix) { matrix = KnownGoodFinalState(); });
                  },
                  90'000 * 14 + 2 * 300 * 300 * 299},
        // Each level's sweeps load and store 1 GiB in all, and its fill
        // and its last check move the buffer once each.
        CountCase{"CacheBytes",
                  {},
                  [] {
                      // The sizes are fixed here, not taken from this machine's caches, so the
                      // expected count holds anywhere.
                      return k::MakeCacheKernel(
                          sys::ThisProcessorFeatures(),
                          {.l1Bytes = 32 << 10, .l2Bytes = 1 << 20, .l3Bytes = 4 << 20});
                  },
                  (std::uint64_t{3} << 30) + 2 * ((32 << 10) + (1 << 20) + (4 << 20))},
        // A pass that writes 1 MiB, five that read it and write it again,
        // and a last that reads it.
        CountCase{"MemoryBytes",
                  {},
                  [] { return k::MakeMemoryKernel(sys::ThisProcessorFeatures(), 1 << 20); },
                  12 << 20}),
    [](const auto& info) { return std::string(info.param.name); });

// An x87 unit that errs now and then: the run after a wrong one is right.
TEST(X87Fault, WrongOnceIsNamedByElement) {
    // Counts the workload's runs. Just the first is spoilt, so the kernel has to run the workload
    // again to get a right matrix and find the element by comparison.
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
    // Words are numbered row by row: with 300 elements to a row, row 123 and column 45 give 123 x
    // 300 + 45 = 36945.
    EXPECT_EQ(result.mismatch->word, Row * bench::MatrixSize + Column);
    EXPECT_EQ(result.mismatch->DifferingBits(), 0x4u);
}

// One that errs every time leaves no right run to compare: the digest says so.
TEST(X87Fault, WrongEveryTimeIsNamedByDigest) {
    const auto kernel = k::MakeX87Kernel([](bench::TBenchMatrix& matrix) {
        matrix = KnownGoodFinalState();
        // Negation flips the sign bit, even of a zero, so each run is wrong in the same way and a
        // repeat cannot serve as a reference.
        matrix[0][0] = -matrix[0][0];
    });
    const k::UnitResult result = kernel->RunUnit();
    ASSERT_FALSE(result.Correct());
    // With no right matrix to compare, no element can be named, and the expected value is the
    // known-good digest itself.
    EXPECT_EQ(result.mismatch->word, std::nullopt);
    EXPECT_EQ(result.mismatch->expected, bench::KnownGoodFinalDigest);
}

// Memory that flips bits of words after one pass's writes, and keeps where
// the word that should be named was and what it held.
struct Flipped {
    // Both are taken before the flip, so held is the right value, which the kernel should report
    // as expected.
    std::uintptr_t address = 0;
    std::uint64_t held = 0;
};
// Filled in by FlipAfterPass and FlipInCache, read by the memory and cache fault tests once the
// unit has ended. Each firing hook overwrites it whole, so nothing is carried from one case to the
// next.
Flipped flipped;

// What a word holds after the pass that a fault follows.
enum class Holds { Pattern, Address, AddressComplement };

// The default buffer of 1 MiB has 131072 words, numbered to 131071. The list of words must not be
// empty, since its first is the one the report must name.
struct MemoryFaultCase {
    const char* name;
    k::MemoryPass after;
    std::vector<std::size_t> words;  // flipped; the first is the one named
    std::uint64_t bits;
    Holds holds = Holds::Pattern;
    std::size_t bytes = 1 << 20;
};

// The case now running, for FlipAfterPass, which has no other way to learn it. It must be set
// before the unit runs, as the hook dereferences it without a check.
const MemoryFaultCase* memoryFault = nullptr;

void FlipAfterPass(std::span<std::uint64_t> words, k::MemoryPass after) {
    // The hook is called after each pass, and the fault belongs to a single one of them.
    if (after != memoryFault->after) {
        return;
    }
    const std::size_t named = memoryFault->words.front();
    // Recorded before the loop below, which changes this very word; afterwards the value it held
    // would be lost.
    flipped = {reinterpret_cast<std::uintptr_t>(&words[named]), words[named]};
    for (const std::size_t word : memoryFault->words) {
        words[word] ^= memoryFault->bits;
    }
}

// These features are handed to the kernel in place of the processor's own, so the SSE2 path is
// tested on processors that have AVX2 too.
struct MemoryPath {
    const char* name;
    sys::CpuFeatures features;
};

void PrintTo(const std::tuple<MemoryFaultCase, MemoryPath>& fault, std::ostream* out) {
    *out << std::get<0>(fault).name << " with " << std::get<1>(fault).name;
}

class MemoryFault : public testing::TestWithParam<std::tuple<MemoryFaultCase, MemoryPath>> {};

TEST_P(MemoryFault, IsCaughtAtItsAddressWithItsBits) {
    const auto& [fault, path] = GetParam();
    if (!sys::ThisProcessorFeatures().HasAll(path.features)) {
        GTEST_SKIP() << "this processor has no " << path.name;
    }
    // Comes before the kernel is made and run. The parameter outlives the test body, so the
    // pointer holds for the whole unit.
    memoryFault = &fault;
    const k::UnitResult result =
        k::MakeMemoryKernel(path.features, fault.bytes, FlipAfterPass)->RunUnit();
    ASSERT_FALSE(result.Correct());
    EXPECT_EQ(result.mismatch->part, "memory");
    EXPECT_EQ(result.mismatch->word, fault.words.front());
    EXPECT_EQ(result.mismatch->address, flipped.address);
    EXPECT_EQ(result.mismatch->expected, flipped.held);
    // The flip was an exclusive or, so expected and found values differ in just those bits,
    // whichever pattern the pass had stored.
    EXPECT_EQ(result.mismatch->DifferingBits(), fault.bits);
    // In the address passes a word must hold its own address or the complement of it, which is
    // checked against the pattern itself and not merely against what was seen before the flip.
    if (fault.holds == Holds::Address) {
        EXPECT_EQ(result.mismatch->expected, flipped.address);
    } else if (fault.holds == Holds::AddressComplement) {
        EXPECT_EQ(result.mismatch->expected, ~flipped.address);
    }
}

using k::MemoryPass;
INSTANTIATE_TEST_SUITE_P(
    Passes, MemoryFault,
    testing::Combine(
        testing::Values(
            MemoryFaultCase{"Written", MemoryPass::Written, {1000}, 1ull << 7},
            MemoryFaultCase{"Inverted", MemoryPass::Inverted, {0}, 1},
            MemoryFaultCase{"Restored", MemoryPass::Restored, {131071}, 3ull << 62},
            MemoryFaultCase{
                "Addresses", MemoryPass::Addresses, {77777}, 1ull << 40, Holds::Address},
            MemoryFaultCase{"AddressComplements",
                            MemoryPass::AddressComplements,
                            {5},
                            0xFF00,
                            Holds::AddressComplement},
            MemoryFaultCase{"Unique", MemoryPass::Unique, {4242}, 0x100},
            // Upwards the lower of two wrong words in a line is named,
            // downwards the higher.
            MemoryFaultCase{"TwoInALineUpwards", MemoryPass::Written, {1001, 1006}, 1ull << 33},
            MemoryFaultCase{"TwoInALineDownwards", MemoryPass::Inverted, {1006, 1001}, 1ull << 33},
            // The last check reads both halves of the buffer at once, and
            // its odd last line alone.
            MemoryFaultCase{"UniqueInTheUpperHalf", MemoryPass::Unique, {70000}, 1ull << 63},
            MemoryFaultCase{"UniqueInBothHalves", MemoryPass::Unique, {100, 65546}, 6},
            MemoryFaultCase{"UniqueInTheOddLastLine",
                            MemoryPass::Unique,
                            {131079},
                            1,
                            Holds::Pattern,
                            (1 << 20) + 64}),
        testing::Values(MemoryPath{"Sse2", {}},
                        MemoryPath{"Avx2", sys::CpuFeatures().With(CpuFeature::Avx2)})),
    [](const auto& info) {
        // The two names are joined, as in "WrittenSse2", because each combination needs a name of
        // its own made of letters and digits.
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

// The word-unique pattern as each of two units left it.
std::vector<std::vector<std::uint64_t>> uniqueWords;

// Copies the words, since the buffer belongs to the kernel and the next unit writes it again. Each
// unit adds one entry.
void KeepUniqueWords(std::span<std::uint64_t> words, k::MemoryPass after) {
    if (after == k::MemoryPass::Unique) {
        uniqueWords.emplace_back(words.begin(), words.end());
    }
}

// A repeated value would hide a read from the wrong address, and an equal one in the next unit
// would hide a store that never took place.
TEST(MemoryUniquePattern, DiffersFromWordToWordAndFromUnitToUnit) {
    // The global would still hold the words of an earlier pass when the tests are repeated in one
    // process.
    uniqueWords.clear();
    // Both units come from the same kernel, so what must differ is the pattern from one unit to
    // the next and not from one kernel to another.
    const auto kernel = k::MakeMemoryKernel(sys::ThisProcessorFeatures(), 1 << 20, KeepUniqueWords);
    ASSERT_TRUE(kernel->RunUnit().Correct());
    ASSERT_TRUE(kernel->RunUnit().Correct());
    ASSERT_EQ(uniqueWords.size(), 2u);
    for (std::size_t word = 0; word < uniqueWords[0].size(); ++word) {
        ASSERT_NE(uniqueWords[0][word], uniqueWords[1][word]) << word;
    }
    // Sorting brings equal values side by side, so one pass over neighbours finds any repeat among
    // 131072 words without comparing every pair.
    auto sorted = uniqueWords[0];
    std::ranges::sort(sorted);
    EXPECT_EQ(std::ranges::adjacent_find(sorted), sorted.end());
}

// A cache that flips bits of one word of one level's buffer after its stores.
template <k::CacheLevel Level, std::size_t Word, std::uint64_t Bits>
void FlipInCache(std::span<std::uint64_t> words, k::CacheLevel written) {
    if (written == Level) {
        // The value is kept before the flip on the next line, as the test expects the report to
        // give what the word should have held.
        flipped = {reinterpret_cast<std::uintptr_t>(&words[Word]), words[Word]};
        words[Word] ^= Bits;
    }
}

// The cache kernel's vectors, each chosen as on a processor whose widest
// they are.
struct CacheVectors {
    // The features choose the passes inside a whole kernel, while the function gives the same
    // width's passes directly, so that they can be tested one by one.
    const char* name;
    sys::CpuFeatures features;
    int bits;
    k::CachePasses (*passes)();
};

// The empty set stands for plain x86-64, where 128-bit SSE2 vectors are always present.
const CacheVectors CacheVectorWidths[] = {
    {"Sse2", {}, 128, k::Sse2CachePasses},
    {"Avx2", sys::CpuFeatures().With(CpuFeature::Avx2), 256, k::Avx2CachePasses},
    {"Avx512", sys::CpuFeatures().With(CpuFeature::Avx512F).With(CpuFeature::Avx512State), 512,
     k::Avx512CachePasses}};

void PrintTo(const CacheVectors& vectors, std::ostream* out) {
    *out << vectors.name;
}

bool ThisProcessorHas(const CacheVectors& vectors) {
    return sys::ThisProcessorFeatures().HasAll(vectors.features);
}

constexpr std::size_t KiB = 1 << 10, MiB = 1 << 20;
// Small enough for quick tests: 2048, 8192 and 131072 words. The fault cases below name words by
// these sizes, 2047 being the last of L1.
constexpr k::CacheBuffers SmallCaches{.l1Bytes = 16 * KiB, .l2Bytes = 64 * KiB, .l3Bytes = 1 * MiB};

class CacheKernel : public testing::TestWithParam<CacheVectors> {};

// Takes a whole unit apart by level: three parts in the order L1, L2, L3, each with a time and a
// byte count of its own, adding up to the unit's total.
TEST_P(CacheKernel, TimesEachLevelApartAndCountsItsBytes) {
    if (!ThisProcessorHas(GetParam())) {
        GTEST_SKIP() << "this processor has no " << GetParam().bits << "-bit vectors";
    }
    // Makes sure that the features given lead to the width under test; otherwise the rest could
    // pass on some other one.
    ASSERT_EQ(k::CacheVectorBits(GetParam().features), GetParam().bits);
    const k::UnitResult result = k::MakeCacheKernel(GetParam().features, SmallCaches)->RunUnit();
    ASSERT_TRUE(result.Correct()) << result.mismatch->part << " word "
                                  << result.mismatch->word.value_or(0);
    // Must stop the test, since the loop below indexes three parts.
    ASSERT_EQ(result.parts.size(), 3u);
    const std::pair<std::string_view, std::size_t> levels[] = {
        {"L1", SmallCaches.l1Bytes}, {"L2", SmallCaches.l2Bytes}, {"L3", SmallCaches.l3Bytes}};
    std::uint64_t bytes = 0;
    for (std::size_t level = 0; level < 3; ++level) {
        const k::PartWork& work = result.parts[level];
        const auto& [part, size] = levels[level];
        SCOPED_TRACE(part);
        EXPECT_EQ(work.part, part);
        EXPECT_GT(work.ns, 0);
        // A fill, sweeps that load and store, and a pass that loads: whole
        // buffers, each word loaded as often as stored.
        EXPECT_GT(work.operations, 0u);
        // The fill stores the buffer once, the last pass loads it once, and each sweep does both.
        // With n sweeps that is 2 x size x (n + 1), a multiple of twice the size for any n.
        EXPECT_EQ(work.operations % (2 * size), 0u);
        bytes += work.operations;
    }
    EXPECT_EQ(result.operations, bytes);
}

// Word i holds first + i * stride; a fill stores the pattern one vector on,
// a sweep checks it and moves it on by a vector, a check stores nothing.
TEST_P(CacheKernel, PassesMoveThePatternByAVectorAndNameTheFirstWrongWord) {
    if (!ThisProcessorHas(GetParam())) {
        GTEST_SKIP() << "this processor has no " << GetParam().bits << "-bit vectors";
    }
    // Fetched after the skip above, so passes the processor cannot run are never called.
    const k::CachePasses passes = GetParam().passes();
    // Two blocks, so each pass has to carry the pattern across a block's edge.
    constexpr std::size_t Count = 2 * k::CacheBlockWords;
    // How far one pass moves the pattern: 2, 4 or 8 words' worth of stride for 128, 256 or 512
    // bits.
    const std::uint64_t moved = passes.vectorWords * k::CacheStride;
    ASSERT_EQ(passes.vectorWords * 64, static_cast<std::size_t>(GetParam().bits));
    // Aligned to 64 bytes, the width of the widest vector here.
    alignas(64) std::array<std::uint64_t, Count> words{};
    // True when the whole array follows the pattern starting at the given value. The arithmetic is
    // unsigned and may wrap round, which does no harm.
    const auto holds = [&](std::uint64_t first) {
        for (std::size_t word = 0; word < Count; ++word) {
            if (words[word] != first + word * k::CacheStride) {
                return false;
            }
        }
        return true;
    };
    const std::uint64_t first = 0x0123456789ABCDEF;
    // The fill stores the pattern one vector on from its argument, so it is given a start one
    // vector back to leave the array at first. A returned word equal to Count means that nothing
    // was found wrong.
    EXPECT_EQ(passes.fill(words.data(), Count, first - moved).word, Count);
    EXPECT_TRUE(holds(first));
    // Told what the array holds now, the sweep verifies that and leaves it moved on by one vector,
    // so the next pass must be given first + moved.
    EXPECT_EQ(passes.sweep(words.data(), Count, first).word, Count);
    EXPECT_TRUE(holds(first + moved));
    words[77] ^= 1u << 5;
    // Taken after the flip, so the comparison further down shows that the check neither mended the
    // word nor stored anything else.
    const auto before = words;
    const k::CacheSeen seen = passes.check(words.data(), Count, first + moved);
    EXPECT_EQ(seen.word, 77u);
    EXPECT_EQ(seen.held, words[77]);
    EXPECT_EQ(words, before);
    // The check stored nothing, so the array still stands at first + moved and the sweep must meet
    // the same wrong word.
    EXPECT_EQ(passes.sweep(words.data(), Count, first + moved).word, 77u);
}

INSTANTIATE_TEST_SUITE_P(Vectors, CacheKernel, testing::ValuesIn(CacheVectorWidths),
                         [](const auto& info) { return std::string(info.param.name); });

// The part is the name of the level whose buffer the disturbance alters; both must be given alike.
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

class CacheFault : public testing::TestWithParam<std::tuple<CacheFaultCase, CacheVectors>> {};

// Runs a kernel of the given vector width with one level disturbed. The report must give that
// level, the word, its address in memory and the value it held before the flip.
TEST_P(CacheFault, IsCaughtAtItsLevelAndAddress) {
    const auto& [fault, vectors] = GetParam();
    if (!ThisProcessorHas(vectors)) {
        GTEST_SKIP() << "this processor has no " << vectors.bits << "-bit vectors";
    }
    const k::UnitResult result =
        k::MakeCacheKernel(vectors.features, SmallCaches, fault.disturbance)->RunUnit();
    ASSERT_FALSE(result.Correct());
    EXPECT_EQ(result.mismatch->part, fault.part);
    EXPECT_EQ(result.mismatch->word, fault.word);
    EXPECT_EQ(result.mismatch->address, flipped.address);
    EXPECT_EQ(result.mismatch->expected, flipped.held);
    EXPECT_EQ(result.mismatch->DifferingBits(), fault.bits);
    // The levels before it ran whole; none after it.
    EXPECT_EQ(result.parts.back().part, fault.part);
}

using k::CacheLevel;
// Word 8189 is the second of a four-word vector and the sixth of an eight-word one, so the wrong
// word has to be searched for within the vector. Each of the four faults is tried at each of the
// three widths.
INSTANTIATE_TEST_SUITE_P(
    Levels, CacheFault,
    testing::Combine(
        testing::Values(
            CacheFaultCase{"L1FirstWord", FlipInCache<CacheLevel::L1, 0, 1>, "L1", 0, 1},
            CacheFaultCase{"L1LastWord", FlipInCache<CacheLevel::L1, 2047, 1ull << 63>, "L1", 2047,
                           1ull << 63},
            // Inside a vector, neither its first word nor its last.
            CacheFaultCase{"L2", FlipInCache<CacheLevel::L2, 8189, 0x30000>, "L2", 8189, 0x30000},
            CacheFaultCase{"L3", FlipInCache<CacheLevel::L3, 77777, 1ull << 40>, "L3", 77777,
                           1ull << 40}),
        testing::ValuesIn(CacheVectorWidths)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

// The sizes are a thread's shares of the caches, the buffers what must come of them.
struct CacheSizeCase {
    const char* name;
    k::KernelSizes sizes;
    k::CacheBuffers buffers;
};

void PrintTo(const CacheSizeCase& size, std::ostream* out) {
    *out << size.name;
}

class CacheSize : public testing::TestWithParam<CacheSizeCase> {};

// Compares the three sizes one by one, so that a failure says which level is wrong.
TEST_P(CacheSize, IsThreeQuartersOfEachShare) {
    const k::CacheBuffers buffers = k::CacheBuffersFor(GetParam().sizes);
    EXPECT_EQ(buffers.l1Bytes, GetParam().buffers.l1Bytes);
    EXPECT_EQ(buffers.l2Bytes, GetParam().buffers.l2Bytes);
    EXPECT_EQ(buffers.l3Bytes, GetParam().buffers.l3Bytes);
}

// Three quarters of 24 KiB is 18 KiB. Unreported shares give the buffers that 16 KiB, 256 KiB and
// 2 MiB would. A share of 254 MiB would give 190.5 MiB but is held to 12 MiB. Buffers come in
// whole blocks of 512 bytes and have at least one: 1000 bytes give 750, cut to 512, and 10 bytes
// give 7.5, raised to 512.
INSTANTIATE_TEST_SUITE_P(
    Shares, CacheSize,
    testing::Values(
        // Zen 5: 48 KiB of L1 and 1 MiB of L2 to two threads, 32 MiB of L3
        // to sixteen.
        CacheSizeCase{"Reported",
                      {.l1Share = 24 * KiB, .l2Share = 512 * KiB, .l3Share = 2 * MiB},
                      {18 * KiB, 384 * KiB, 1536 * KiB}},
        CacheSizeCase{"NoneReported", {}, {12 * KiB, 192 * KiB, 1536 * KiB}},
        // A virtual machine's 508 MiB to two CPUs.
        CacheSizeCase{"L3BeyondAnyProcessor",
                      {.l1Share = 32 * KiB, .l2Share = 1 * MiB, .l3Share = 254 * MiB},
                      {24 * KiB, 768 * KiB, 12 * MiB}},
        CacheSizeCase{
            "WholeBlocks", {.l1Share = 1000, .l2Share = 2048, .l3Share = 10}, {512, 1536, 512}}),
    [](const auto& info) { return std::string(info.param.name); });

// The sizes as the program reads them from a machine's topology: two
// threads to a core's L1 and L2, eight cores to the L3.
TEST(CacheSize, ComesFromTheTopology) {
    // Two threads halve 64 KiB of L1 to 32 KiB and 2 MiB of L2 to 1 MiB; sixteen threads divide 16
    // MiB of L3 into 1 MiB each. Three quarters of these are 24, 768 and 768 KiB.
    const auto topology = sys::Topology::FromSynthetic(
        "pack:1 l3:1(size=16MiB) l2:8(size=2MiB) l1d:1(size=64KiB) core:1 pu:2");
    const auto sizes = measure::KernelSizesFor({}, measure::ThisMachine(topology), 1);
    const k::CacheBuffers buffers = k::CacheBuffersFor(sizes);
    EXPECT_EQ(buffers.l1Bytes, 24 * KiB);
    EXPECT_EQ(buffers.l2Bytes, 768 * KiB);
    EXPECT_EQ(buffers.l3Bytes, 768 * KiB);
}

// Each memory kernel's buffer on a machine whose /proc/meminfo is a fixture.
struct MemorySizeCase {
    // Without a requested size the buffer follows from what the fixture says is available; with
    // one, from the request.
    const char* name;
    const char* meminfo;  // fixtures/meminfo/…
    std::optional<std::uint64_t> requested;
    std::size_t cpus;
    std::size_t bytes;
};

void PrintTo(const MemorySizeCase& size, std::ostream* out) {
    *out << size.name;
}

// Pointing the machine's root at a fixture's directory makes it read that fixture's meminfo in
// place of the real one, so the results do not depend on the memory free here.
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
// A quarter of 8 GiB is 2 GiB: 512 MiB for each of four CPUs, but held to 1 GiB for one alone. A
// requested size is divided whole, without taking a quarter. 100 MiB among three is 34952533
// bytes, cut to 546133 lines of 64 bytes, or 34952512. Too little memory is raised to 1 MiB, and a
// meminfo that is silent or unreadable gives the default.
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

// The limit itself is allowed: 8 GiB of 8 GiB passes, while 9 GiB is refused with both figures in
// MiB.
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
    // A child process, because giving up root and lowering a hard limit cannot be undone and would
    // spoil the tests that follow.
    const pid_t child = fork();
    if (child == 0) {
        constexpr uid_t Nobody = 65534;
        const rlimit locked{limit, limit};
        // A privileged process is not held to the limit on locked memory, so root is given up
        // first. The group goes before the user, since after setuid the process may no longer
        // change its group. Setting the limit comes last and fails if it would raise the hard
        // limit, which ends in code 2.
        if ((geteuid() == 0 && (setgid(Nobody) != 0 || setuid(Nobody) != 0)) ||
            setrlimit(RLIMIT_MEMLOCK, &locked) != 0) {
            _exit(2);
        }
        // The answer travels in the exit code: 1 for a shortfall, 0 for none, 2 above for a failed
        // setup. _exit skips the exit handlers and output buffers inherited from the parent, which
        // would otherwise run or print twice.
        _exit(k::MakeMemoryKernel(sys::ThisProcessorFeatures(), bytes)->Shortfall() ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal or ended with 2 says nothing about locking, so it fails the test
    // and is not taken for an answer.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 2) << "the child could not run";
    return WEXITSTATUS(status) == 1;
}

TEST(MemoryLock, IsTakenWhereTheLimitAllowsAndSaidWhereNot) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer answers every mlock with success and locks nothing";
#endif
    // In turn: a limit with room to spare, one smaller than the buffer, and none at all, where an
    // unprivileged process may lock nothing.
    EXPECT_FALSE(RunsUnlocked(4 * MiB, 1 * MiB));
    EXPECT_TRUE(RunsUnlocked(1 * MiB, 2 * MiB));
    EXPECT_TRUE(RunsUnlocked(0, 1 * MiB));
}

// One feature taken away, the kernel that must then be refused, and the exact words of the
// refusal.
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

// Nothing is run here, so the made-up feature set may claim more than this processor has. The
// stated reason and the refusal to prepare are checked separately, as callers may use either one.
TEST_P(Masked, KernelIsNeverPrepared) {
    const auto features = Everything.Without(GetParam().masked);
    const k::KernelEntry* entry = k::FindKernel(GetParam().kernel);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->whyUnavailable(features), GetParam().reason);
    EXPECT_EQ(k::Prepare(*entry, features), nullptr);
}

// AVX2 and FMA share one reason, as the kernel needs them together. The two AVX-512 features have
// a reason each, since one lies with the processor and the other with the operating system.
INSTANTIATE_TEST_SUITE_P(
    Kernels, Masked,
    testing::Values(
        MaskCase{"NoAvx2", CpuFeature::Avx2, "avx2", "this processor has no AVX2 with FMA"},
        MaskCase{"NoFma", CpuFeature::Fma, "avx2", "this processor has no AVX2 with FMA"},
        MaskCase{"NoAvx512F", CpuFeature::Avx512F, "avx512", "this processor has no AVX-512"},
        MaskCase{"NoZmmState", CpuFeature::Avx512State, "avx512",
                 "the operating system does not save the AVX-512 registers"}),
    [](const auto& info) { return std::string(info.param.name); });

// Made to look like a real file: it compresses as text does, not as
// noise nor as a repeated pattern, and a few per cent of it is noise.
TEST(CompressInput, CompressesAsTextWithStretchesOfNoise) {
    const std::vector<std::uint8_t> input = k::CompressInput(k::CompressInputBytes);
    ASSERT_EQ(input.size(), k::CompressInputBytes);
    // ZSTD_compressBound gives room for the worst case, so compression cannot fail for want of
    // space.
    std::vector<std::uint8_t> compressed(ZSTD_compressBound(input.size()));
    const std::size_t size =
        ZSTD_compress(compressed.data(), compressed.size(), input.data(), input.size(), 3);
    ASSERT_FALSE(ZSTD_isError(size));
    const double ratio = static_cast<double>(input.size()) / static_cast<double>(size);
    // Noise alone would give a ratio near 1 and a repeated pattern one far above 5, so these
    // bounds shut out both.
    EXPECT_GT(ratio, 2.0);
    EXPECT_LT(ratio, 5.0);
    // ASCII text has no byte above 0x7F, so such bytes can come from the noise alone. Noise spread
    // evenly over all values would have half its bytes up there, so the share counted is less than
    // the share of noise.
    const auto beyondAscii =
        std::ranges::count_if(input, [](std::uint8_t byte) { return byte > 0x7F; });
    const double noise = static_cast<double>(beyondAscii) / static_cast<double>(input.size());
    EXPECT_GT(noise, 0.01);
    EXPECT_LT(noise, 0.05);
}

// Returns the verdict besides recording failures, so that the caller can print one line for each
// path.
bool ComputesTheExactProduct(const k::DgemmPath& path) {
    const k::UnitResult result = k::MakeDgemmKernel(path, 1)->RunUnit();
    EXPECT_TRUE(result.Correct()) << path.part << " at depth " << path.depth << ", element "
                                  << result.mismatch->word.value();
    // Each of the N x N elements takes N multiplications and N additions, whatever the depth.
    EXPECT_EQ(result.operations, 2 * k::DgemmOrder * k::DgemmOrder * k::DgemmOrder);
    return result.Correct();
}

// Each path this processor has computes the exact product, at its own
// depth and at one whose sums meet the product's elements three times.
TEST(DgemmPaths, EachComputesTheExactProduct) {
    const auto& features = sys::ThisProcessorFeatures();
    for (const k::DgemmPath& path : k::DgemmPaths()) {
        if (!features.HasAll(path.needs)) {
            std::cout << "dgemm " << path.part << ": unavailable\n";
            continue;
        }
        k::DgemmPath inThirds = path;
        // At a third of the order, each element is built up in three rounds, and the later ones
        // must add to what is already there. A path that overwrote it would pass at a depth
        // covering the whole order.
        inThirds.depth = k::DgemmOrder / 3;
        // The second product is not computed once the first is wrong, since the path is already
        // known to fail.
        const bool correct = ComputesTheExactProduct(path) && ComputesTheExactProduct(inThirds);
        std::cout << "dgemm " << path.part << (correct ? ": correct\n" : ": wrong\n");
    }
}

// A global because the block is a plain function pointer. Trap records that it was called and does
// none of the part's work.
bool trapped = false;
void Trap(std::uint64_t*, std::size_t) {
    trapped = true;
}

// The integer kernel leaves out each part that the processor lacks and
// runs the rest.
TEST(MaskedInteger, RunsNoPartThatIsMasked) {
    const CpuFeature masks[] = {CpuFeature::Bmi2, CpuFeature::Popcnt, CpuFeature::Sse42,
                                CpuFeature::Aes};
    // Starts at 1 because part 0, the alu part, needs no feature. It is kept beside each masked
    // part, so the kernel still has something to run and get right.
    for (std::size_t part = 1; part < k::IntegerParts().size(); ++part) {
        const k::IntegerPart parts[] = {k::IntegerParts()[0], Faulty(part, Trap)};
        // Begins with the processor's real features, since part 0 is truly run, and then loses
        // those that the trapped part needs.
        auto features = sys::ThisProcessorFeatures();
        for (const CpuFeature mask : masks) {
            if (parts[1].needs.Has(mask)) {
                features = features.Without(mask);
            }
        }
        // Reset for each part, or one that was wrongly run would be blamed on those after it.
        trapped = false;
        const k::UnitResult result = k::MakeIntegerKernel(features, parts, 1)->RunUnit();
        EXPECT_FALSE(trapped) << parts[1].name;
        EXPECT_TRUE(result.Correct()) << parts[1].name;
    }
}

// Compares the order as well as the names, so a kernel that is added, renamed or moved has to be
// changed here too.
TEST(Registry, NamesEveryKernelOnce) {
    std::vector<std::string_view> names;
    for (const k::KernelEntry& entry : k::Kernels()) {
        names.push_back(entry.name);
    }
    EXPECT_EQ(names,
              (std::vector<std::string_view>{"x87", "avx2", "avx512", "integer", "cache", "memory",
                                             "compress", "dgemm", "sha256", "aes-gcm"}));
    // An unknown name gives null, which callers have to check before using the entry.
    EXPECT_EQ(k::FindKernel("sse"), nullptr);
}

// Stored results name the workload "x87"; its units run the workload they
// are given, as a test's machine hands in its own.
TEST(Registry, TheWorkloadKernelRunsTheWorkloadItIsGiven) {
    // The given workload counts its calls and hands back the known-good matrix, so the test shows
    // both that it was used and that the unit accepted it.
    const k::KernelEntry& workload = k::WorkloadKernel();
    EXPECT_EQ(workload.name, "x87");
    int runs = 0;
    const auto kernel = workload.makeRunning([&runs](bench::TBenchMatrix& matrix) {
        ++runs;
        matrix = KnownGoodFinalState();
    });
    EXPECT_TRUE(kernel->RunUnit().Correct());
    // A right result is not run again; the repeat is kept for a wrong one.
    EXPECT_EQ(runs, 1);
    for (const k::KernelEntry& entry : k::Kernels()) {
        // Compared by address, so exactly the entry that WorkloadKernel returns may call itself
        // the workload.
        EXPECT_EQ(entry.IsWorkload(), &entry == &workload) << entry.name;
    }
}

}  // namespace
