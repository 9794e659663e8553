#include "measure/kernels/integer.h"

#include <immintrin.h>

#include <array>
#include <bit>
#include <vector>

namespace measure::kernels {
namespace {

using sys::CpuFeature;

// About 50 ms on a 3.5 GHz Zen 5, like a run of the x87 workload.
constexpr std::size_t BlocksPerUnit = 64;

// Each block keeps its chains in registers, and each step is written out
// chain by chain, so that every chain's instruction can issue while the
// others wait for theirs. Not vectorised: the point is the scalar units.
// Each block is written out whole: the instruction set named on a function
// does not reach a template or lambda that it would share with the others.

constexpr std::size_t AluChains = 12;

// A value the compiler must take as it is: products of constants kept
// apart by it are not merged into one multiplication, which would be a
// quarter of the work; a table's words are loaded, not made immediates.
template <typename Value>
[[gnu::always_inline]] inline Value KeptApart(Value value) {
    asm("" : "+r"(value));
    return value;
}

[[gnu::optimize("no-tree-vectorize")]] void AluBlock(std::uint64_t* words, std::size_t steps) {
    std::uint64_t x[AluChains];
    for (std::size_t i = 0; i < AluChains; ++i) {
        x[i] = words[i];
    }
    for (std::size_t step = 0; step < steps; ++step) {
#pragma GCC unroll 16
        for (std::size_t i = 0; i < AluChains; ++i) {
            const std::uint64_t product =
                KeptApart(KeptApart(KeptApart(x[i] * AluMultipliers[0]) * AluMultipliers[1]) *
                          AluMultipliers[2]) *
                AluMultipliers[3];
            x[i] = std::rotl(product, AluRotation);
        }
    }
    for (std::size_t i = 0; i < AluChains; ++i) {
        words[i] = x[i];
    }
}

// Each step is two pexts and two pdeps in a row to one addition: on a core
// whose pdep, pext, multiply and CRC pipes also take simple operations,
// every such operation takes a slot that the part is measured by. The
// second pair takes the bits that the first left out, and the addition
// keeps what both lose of x, so that no chain falls into a short cycle.
constexpr std::size_t BitsChains = 12;

[[gnu::target("bmi2"), gnu::optimize("no-tree-vectorize")]] void BitsBlock(std::uint64_t* words,
                                                                           std::size_t steps) {
    std::uint64_t x[BitsChains];
    for (std::size_t i = 0; i < BitsChains; ++i) {
        x[i] = words[i];
    }
    for (std::size_t step = 0; step < steps; ++step) {
#pragma GCC unroll 16
        for (std::size_t i = 0; i < BitsChains; ++i) {
            const std::uint64_t first = _pdep_u64(_pext_u64(x[i], ExtractMask), DepositMask);
            x[i] += _pdep_u64(_pext_u64(first, ~ExtractMask), ~DepositMask);
        }
    }
    for (std::size_t i = 0; i < BitsChains; ++i) {
        words[i] = x[i];
    }
}

constexpr std::size_t CrcChains = 12;

constexpr std::array<std::uint64_t, CrcDataWords> CrcData = [] {
    std::array<std::uint64_t, CrcDataWords> data{};
    for (std::size_t word = 0; word < CrcDataWords; ++word) {
        data[word] = (word + 1) * CrcKey;
    }
    return data;
}();

// The data words come from memory, so that no arithmetic on them takes a
// CRC pipe's slot: a load is the load units' work.
[[gnu::target("sse4.2"), gnu::always_inline]] inline void CrcSteps(std::uint64_t (&c)[CrcChains],
                                                                   const std::uint64_t* data,
                                                                   std::size_t count) {
#pragma GCC unroll 16
    for (std::size_t word = 0; word < count; ++word) {
#pragma GCC unroll 16
        for (std::size_t i = 0; i < CrcChains; ++i) {
            c[i] = _mm_crc32_u64(c[i], data[word]);
        }
    }
}

[[gnu::target("sse4.2"), gnu::optimize("no-tree-vectorize")]] void CrcBlock(std::uint64_t* words,
                                                                            std::size_t steps) {
    std::uint64_t c[CrcChains];
    for (std::size_t i = 0; i < CrcChains; ++i) {
        c[i] = words[i];
    }
    const std::uint64_t* data = KeptApart(CrcData.data());
    for (std::size_t round = 0; round < steps / CrcDataWords; ++round) {
        CrcSteps(c, data, CrcDataWords);
    }
    CrcSteps(c, data, steps % CrcDataWords);
    for (std::size_t i = 0; i < CrcChains; ++i) {
        words[i] = c[i];
    }
}

constexpr std::size_t AesChains = 12;

[[gnu::target("aes,sse2")]] void AesBlock(std::uint64_t* words, std::size_t steps) {
    __m128i s[AesChains];
    for (std::size_t i = 0; i < AesChains; ++i) {
        s[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 2 * i));
    }
    const __m128i key = _mm_set_epi64x(static_cast<long long>(AesRoundKey[1]),
                                       static_cast<long long>(AesRoundKey[0]));
    for (std::size_t step = 0; step < steps; ++step) {
#pragma GCC unroll 16
        for (std::size_t i = 0; i < AesChains; ++i) {
            s[i] = _mm_aesenc_si128(s[i], key);
        }
    }
    for (std::size_t i = 0; i < AesChains; ++i) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(words + 2 * i), s[i]);
    }
}

// Derived by the tests through portable code (multiplication from 32-bit
// halves, bit-by-bit deposit, extract and CRC, table-free AES), not by the
// units that they check.
constexpr std::array<std::uint64_t, AluChains> AluKnownGood{
    0xC53ED91D3AEFD232, 0x171C066C91B783A5, 0x5C7DC46309497F93, 0xA84FAE078FE31E82,
    0x5811CA1E10F07558, 0x1F1C1FD257E9CC83, 0x5C4F297ED54E76C5, 0xFE61916BB3B3ED90,
    0x3D9758B1D93F4481, 0x121BECE23A01B004, 0x1A6F1F69BAC8D670, 0xFEC74B9F01951426,
};
constexpr std::array<std::uint64_t, BitsChains> BitsKnownGood{
    0xCA4421DA2F527C16, 0x488385932E98F882, 0x0AC3054D2E027488, 0x850A81062D38F094,
    0x4B49A0B12C726502, 0xC14D846A2BE0E506, 0x8B84A4332B126494, 0x09C825DD2A80D900,
    0xC80BA19729C05906, 0x424B015028F0D712, 0xCC8AA50A28505380, 0x8ACA04C327A0CF84,
};
constexpr std::array<std::uint64_t, CrcChains> CrcKnownGood{
    0x00000000DC2B3C67, 0x00000000AF1F5308, 0x00000000DFECEE73, 0x00000000EE7C8010,
    0x000000009A370DBA, 0x00000000A890F720, 0x00000000208E56E7, 0x000000006CBB2620,
    0x000000008EC70817, 0x00000000232730B2, 0x00000000CF62CF42, 0x00000000E163C840,
};
constexpr std::array<std::uint64_t, 2 * AesChains> AesKnownGood{
    0xEBC41BFF4EED559E, 0xFC36BDFD3AEB6985, 0x13E2F4A579696CF0, 0xC5661E23BC51A815,
    0xB3BA728EB603DB6B, 0xC72C9B4FE88B1D24, 0x43FBC4F4D316CADE, 0xA0ED27F06F19C745,
    0xE3E51B3115B973C5, 0xC834751839919BD4, 0x12CD83F7BB561F00, 0xD2A37BDEA5CD7A1D,
    0xAB9C43B782C6A774, 0xAE2308C4F58D5D3B, 0x6DEDDF80313ACB39, 0x7A501A9F17C0866D,
    0x1612CF678BFB7EB9, 0xD0FCE50D8AFAC0DD, 0xE9AB4CB5090611A2, 0xAC901F398E14A912,
    0x972914D3AA787148, 0x3C61D46C88BDA9BC, 0xF1656BDB96CE5F6B, 0x017F24AE6E54CE8A,
};

const std::array Parts{
    IntegerPart{.name = "alu",
                .needs = {},
                .chains = AluChains,
                .wordsPerChain = 1,
                .operationsPerStep = 4,
                .block = AluBlock,
                .knownGoodEnds = AluKnownGood},
    IntegerPart{.name = "bits",
                .needs = sys::CpuFeatures().With(CpuFeature::Bmi2),
                .chains = BitsChains,
                .wordsPerChain = 1,
                .operationsPerStep = 4,
                .block = BitsBlock,
                .knownGoodEnds = BitsKnownGood},
    IntegerPart{.name = "crc32",
                .needs = sys::CpuFeatures().With(CpuFeature::Sse42),
                .chains = CrcChains,
                .wordsPerChain = 1,
                .operationsPerStep = 1,
                .block = CrcBlock,
                .knownGoodEnds = CrcKnownGood},
    IntegerPart{.name = "aes",
                .needs = sys::CpuFeatures().With(CpuFeature::Aes),
                .chains = AesChains,
                .wordsPerChain = 2,
                .operationsPerStep = 1,
                .block = AesBlock,
                .knownGoodEnds = AesKnownGood},
};

class IntegerKernel final : public Kernel {
public:
    IntegerKernel(std::vector<IntegerPart> parts, std::size_t blocksPerUnit)
        : parts_(std::move(parts)), blocksPerUnit_(blocksPerUnit) {}

    UnitResult RunUnit() override {
        std::uint64_t operations = 0;
        for (const IntegerPart& part : parts_) {
            operations += blocksPerUnit_ * IntegerBlockSteps * part.chains * part.operationsPerStep;
        }
        for (std::size_t block = 0; block < blocksPerUnit_; ++block) {
            for (const IntegerPart& part : parts_) {
                if (auto mismatch = RunBlock(part)) {
                    return {.operations = operations, .mismatch = mismatch};
                }
            }
        }
        return {.operations = operations};
    }

private:
    std::optional<Mismatch> RunBlock(const IntegerPart& part) {
        words_.resize(part.Words());
        for (std::size_t word = 0; word < words_.size(); ++word) {
            words_[word] = IntegerStart(word);
        }
        part.block(words_.data(), IntegerBlockSteps);
        return CheckIntegerPart(part, words_);
    }

    std::vector<IntegerPart> parts_;
    std::size_t blocksPerUnit_;
    std::vector<std::uint64_t> words_;
};

}  // namespace

std::span<const IntegerPart> IntegerParts() {
    return Parts;
}

std::optional<Mismatch> CheckIntegerPart(const IntegerPart& part,
                                         std::span<const std::uint64_t> ends) {
    for (std::size_t word = 0; word < ends.size(); ++word) {
        if (ends[word] != part.knownGoodEnds[word]) {
            return Mismatch{.part = part.name,
                            .word = word,
                            .expected = part.knownGoodEnds[word],
                            .actual = ends[word]};
        }
    }
    return std::nullopt;
}

// The multiply, rotate and shift chains need only x86-64 itself; the
// other parts are left out where the processor lacks them.
std::optional<std::string> WhyIntegerUnavailable(const sys::CpuFeatures&) {
    return std::nullopt;
}

std::unique_ptr<Kernel> MakeIntegerKernel(const sys::CpuFeatures& features) {
    return MakeIntegerKernel(features, Parts, BlocksPerUnit);
}

std::unique_ptr<Kernel> MakeIntegerKernel(const sys::CpuFeatures& features,
                                          std::span<const IntegerPart> parts,
                                          std::size_t blocksPerUnit) {
    std::vector<IntegerPart> usable;
    for (const IntegerPart& part : parts) {
        if (features.HasAll(part.needs)) {
            usable.push_back(part);
        }
    }
    return std::make_unique<IntegerKernel>(std::move(usable), blocksPerUnit);
}

}  // namespace measure::kernels
