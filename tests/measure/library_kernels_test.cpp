// The kernels that run library code: their known answers derived again by
// another library (Nettle, whose code shares nothing with OpenSSL's), and
// a processor that computes one step of a pass wrongly caught and named.
#include <gtest/gtest.h>
#include <nettle/gcm.h>
#include <nettle/sha2.h>
#include <xxhash.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "measure/kernels/aes_gcm.h"
#include "measure/kernels/generated_bytes.h"
#include "measure/kernels/sha256.h"

namespace {

namespace k = measure::kernels;

std::vector<std::uint8_t> Generated(std::size_t bytes, std::uint64_t seed) {
    std::vector<std::uint8_t> data(bytes);
    k::FillGenerated(data, seed);
    return data;
}

template <std::size_t Words>
std::array<std::uint64_t, Words> PrintedWords(std::span<const std::uint8_t> bytes) {
    std::array<std::uint64_t, Words> words{};
    for (std::size_t word = 0; word < Words; ++word) {
        words[word] = k::PrintedWord(bytes, word);
    }
    return words;
}

// Where a constant and its derivation disagree, the derivation, ready to paste.
template <std::size_t Words>
std::string AsHex(const std::array<std::uint64_t, Words>& words) {
    std::string text;
    for (const std::uint64_t word : words) {
        char hex[21];
        std::snprintf(hex, sizeof hex, "0x%016llX, ", static_cast<unsigned long long>(word));
        text += hex;
    }
    return text;
}

// splitmix64's first output from state 0, as its author's code gives it.
TEST(LibraryKnownAnswers, TheGeneratorIsSplitmix) {
    EXPECT_EQ(k::GeneratedWord(0, 0), 0xE220A8397B1DCDAFu);
    const auto bytes = Generated(16, 0);
    EXPECT_EQ(bytes[0], 0xAF);
    EXPECT_EQ(bytes[7], 0xE2);
}

TEST(LibraryKnownAnswers, Sha256DigestIsNettles) {
    const auto data = Generated(k::Sha256Bytes, k::Sha256Seed);
    sha256_ctx context{};
    sha256_init(&context);
    sha256_update(&context, data.size(), data.data());
    std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
    sha256_digest(&context, digest.size(), digest.data());
    EXPECT_EQ(k::Sha256KnownDigest, PrintedWords<4>(digest)) << AsHex(PrintedWords<4>(digest));
}

TEST(LibraryKnownAnswers, AesGcmTagAndCiphertextAreNettles) {
    const auto plaintext = Generated(k::AesGcmBytes, k::AesGcmSeed);
    gcm_aes256_ctx context{};
    gcm_aes256_set_key(&context, k::AesGcmKey.data());
    gcm_aes256_set_iv(&context, k::AesGcmNonce.size(), k::AesGcmNonce.data());
    std::vector<std::uint8_t> ciphertext(plaintext.size());
    gcm_aes256_encrypt(&context, plaintext.size(), ciphertext.data(), plaintext.data());
    std::array<std::uint8_t, GCM_DIGEST_SIZE> tag{};
    gcm_aes256_digest(&context, tag.size(), tag.data());
    EXPECT_EQ(k::AesGcmKnownTag, PrintedWords<2>(tag)) << AsHex(PrintedWords<2>(tag));
    const std::uint64_t digest = XXH3_64bits(ciphertext.data(), ciphertext.size());
    EXPECT_EQ(k::AesGcmKnownCiphertextDigest, digest) << AsHex(std::array{digest});
}

// A processor that computed one byte of a pass wrongly, and where it lay.
std::uint8_t* flipped = nullptr;

template <std::size_t Byte, std::uint8_t Bits>
void FlipDigest(std::span<std::uint8_t> digest) {
    flipped = &digest[Byte];
    digest[Byte] ^= Bits;
}

template <k::GcmStep Step, std::size_t Byte, std::uint8_t Bits>
void FlipGcm(k::GcmStep step, std::span<std::uint8_t> bytes) {
    if (step == Step) {
        flipped = &bytes[Byte];
        bytes[Byte] ^= Bits;
    }
}

struct LibraryFaultCase {
    const char* name;
    std::function<std::unique_ptr<k::Kernel>()> make;
    std::string_view part;
    std::optional<std::size_t> word;    // nothing where only a digest is known
    std::optional<std::uint64_t> bits;  // as the mismatch shows them
    bool addressed;                     // whether it says where the word lay
};

void PrintTo(const LibraryFaultCase& fault, std::ostream* out) {
    *out << fault.name;
}

class LibraryFault : public testing::TestWithParam<LibraryFaultCase> {};

TEST_P(LibraryFault, IsCaughtAndNamed) {
    const LibraryFaultCase& fault = GetParam();
    flipped = nullptr;
    const k::UnitResult result = fault.make()->RunUnit();
    ASSERT_FALSE(result.Correct());
    EXPECT_EQ(result.mismatch->part, fault.part);
    EXPECT_EQ(result.mismatch->word, fault.word);
    if (fault.bits) {
        EXPECT_EQ(result.mismatch->DifferingBits(), *fault.bits);
    } else {
        // The ciphertext, the one step known only by its digest.
        EXPECT_EQ(result.mismatch->expected, k::AesGcmKnownCiphertextDigest);
        EXPECT_NE(result.mismatch->actual, k::AesGcmKnownCiphertextDigest);
    }
    if (fault.addressed) {
        EXPECT_EQ(result.mismatch->address, reinterpret_cast<std::uintptr_t>(flipped) / 8 * 8);
    } else {
        EXPECT_EQ(result.mismatch->address, std::nullopt);
    }
}

// Wrong in the second of two passes, so that a pass that went right does
// not hide one that went wrong.
template <std::size_t Byte, std::uint8_t Bits>
void FlipDigestOfSecondPass(std::span<std::uint8_t> digest) {
    static int passes = 0;
    if (++passes % 2 == 0) {
        FlipDigest<Byte, Bits>(digest);
    }
}

using k::GcmStep;
INSTANTIATE_TEST_SUITE_P(
    Kernels, LibraryFault,
    testing::Values(
        LibraryFaultCase{"Sha256DigestWord2",
                         [] { return k::MakeSha256Kernel(2, FlipDigestOfSecondPass<17, 0x40>); },
                         "sha256", 2, 0x40ull << 48, false},
        LibraryFaultCase{"GcmTagWord1",
                         [] { return k::MakeAesGcmKernel(1, FlipGcm<GcmStep::Tagged, 15, 0x01>); },
                         "gcm-tag", 1, 1, false},
        LibraryFaultCase{
            "GcmCiphertext",
            [] { return k::MakeAesGcmKernel(1, FlipGcm<GcmStep::Encrypted, 123, 0x04>); },
            "gcm-ciphertext", std::nullopt, std::nullopt, false},
        LibraryFaultCase{
            "GcmDecryptedWord1000",
            [] { return k::MakeAesGcmKernel(1, FlipGcm<GcmStep::Decrypted, 8003, 0x80>); },
            "gcm-decrypted", 1000, 0x80ull << 24, true},
        LibraryFaultCase{
            "GcmAuthentication",
            [] { return k::MakeAesGcmKernel(1, FlipGcm<GcmStep::Authenticating, 0, 0x02>); },
            "gcm-authentication", std::nullopt, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
