/*
 * Encrypts a fixed buffer with AES-256-GCM and decrypts it again, pass after pass, comparing each
 * stage with answers known in advance. A pass runs in a fixed order: encrypt, check the tag, check
 * a digest of the ciphertext, decrypt, check the plaintext, then look at whether the library
 * accepted the tag. The first check that fails ends the pass and the unit, and its mismatch
 * becomes the unit's result. Both directions share one cipher context and three buffers held by
 * the kernel, so one kernel object cannot run two units at once.
 */
#include "measure/kernels/aes_gcm.h"

#include <openssl/evp.h>
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "measure/kernels/generated_bytes.h"
#include "measure/kernels/openssl_calls.h"
#include "sys/translation.h"

namespace measure::kernels {
namespace {

using openssl::Require;
using openssl::Required;

// About 130 ms with OpenSSL's AES-NI code on a Zen 3 EPYC, with AVX or
// without; its code for processors without AES-NI is a twelfth as fast
// with SSSE3 and a thirtieth without, so such a processor runs fewer
// passes: some 140 and 350 ms.
constexpr std::size_t PassesPerUnit = 48;
constexpr std::size_t PassesPerUnitWithoutAesNi = 4;

using Tag = std::array<std::uint8_t, 16>;
constexpr std::size_t WordBytes = sizeof(std::uint64_t);
using OwnedCipher = openssl::Owned<EVP_CIPHER, EVP_CIPHER_free>;
using OwnedContext = openssl::Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// Gives an empty owner where the library has no such cipher; the availability check tests for
// that, and the kernel passes it through Required.
OwnedCipher FetchAes256Gcm() {
    return OwnedCipher(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
}

// The known tag as the bytes the library works with, most significant first: byte 0 is the first
// word shifted by 56, 0xB6, byte 7 is shifted by 0, 0xA9, and byte 8 starts the second word with
// 0x5B.
constexpr Tag KnownTag = [] {
    Tag tag{};
    for (std::size_t byte = 0; byte < tag.size(); ++byte) {
        tag[byte] = static_cast<std::uint8_t>(AesGcmKnownTag[byte / 8] >> (56 - 8 * (byte % 8)));
    }
    return tag;
}();

// Compares by printed words rather than bytes, so that a mismatch shows values that can be held
// against AesGcmKnownTag directly.
std::optional<Mismatch> CheckTag(const Tag& tag) {
    for (std::size_t word = 0; word < AesGcmKnownTag.size(); ++word) {
        const std::uint64_t actual = PrintedWord(tag, word);
        if (actual != AesGcmKnownTag[word]) {
            return Mismatch{.part = "gcm-tag",
                            .word = word,
                            .expected = AesGcmKnownTag[word],
                            .actual = actual};
        }
    }
    return std::nullopt;
}

// A digest tells that some byte is wrong but not which, so the mismatch carries no word or
// address, only the two digests.
std::optional<Mismatch> CheckCiphertext(std::span<const std::uint8_t> ciphertext) {
    const std::uint64_t digest = XXH3_64bits(ciphertext.data(), ciphertext.size());
    if (digest == AesGcmKnownCiphertextDigest) {
        return std::nullopt;
    }
    return Mismatch{
        .part = "gcm-ciphertext", .expected = AesGcmKnownCiphertextDigest, .actual = digest};
}

// The first word of `decrypted` that is not the plaintext's.
std::optional<Mismatch> CheckDecrypted(std::span<const std::uint8_t> plaintext,
                                       std::span<const std::uint8_t> decrypted) {
    // The quick comparison settles the usual case; the search below runs only when some byte
    // differs, so it cannot end past the buffer.
    if (std::memcmp(plaintext.data(), decrypted.data(), plaintext.size()) == 0) {
        return std::nullopt;
    }
    const auto first = std::ranges::mismatch(plaintext, decrypted).in1;
    // Rounds the differing byte down to the start of its word: byte 21 gives 21 / 8 * 8 = 16,
    // which is word 2. The buffer is a whole number of words, so reading eight bytes from there
    // stays inside it.
    const std::size_t at =
        static_cast<std::size_t>(first - plaintext.begin()) / WordBytes * WordBytes;
    std::uint64_t expected = 0, actual = 0;
    std::memcpy(&expected, plaintext.data() + at, WordBytes);
    std::memcpy(&actual, decrypted.data() + at, WordBytes);
    return Mismatch{.part = "gcm-decrypted",
                    .word = at / WordBytes,
                    .address = reinterpret_cast<std::uintptr_t>(decrypted.data() + at),
                    .expected = expected,
                    .actual = actual};
}

// Fills the plaintext once, when it is built; later passes only read it, while the ciphertext and
// the decrypted bytes are overwritten by each pass that gets that far.
class AesGcmKernel final : public Kernel {
public:
    AesGcmKernel(std::size_t passes, GcmDisturbance disturbance)
        : passes_(passes), disturbance_(disturbance) {
        FillGenerated(plaintext_, AesGcmSeed);
    }

    UnitResult RunUnit() override {
        UnitResult result;
        // A wrong pass ends the unit, so that its mismatch is not replaced by the result of a
        // later pass.
        for (std::size_t pass = 0; pass < passes_ && result.Correct(); ++pass) {
            result.mismatch = Pass();
            // Counts bytes, once for each direction: 2 * 4 MiB, or 8388608, a pass.
            result.operations += 2 * plaintext_.size();
        }
        return result;
    }

private:
    std::optional<Mismatch> Pass() {
        const Tag tag = Encrypt();
        if (auto wrong = CheckTag(tag)) {
            return wrong;
        }
        if (auto wrong = CheckCiphertext(ciphertext_)) {
            return wrong;
        }
        // The library's verdict is kept until the decrypted bytes have been compared, because a
        // wrong byte can be reported with its word and address and a refused tag cannot.
        const bool authentic = Decrypt();
        if (auto wrong = CheckDecrypted(plaintext_, decrypted_)) {
            return wrong;
        }
        if (!authentic) {
            // The ciphertext and what it decrypts to are right: the
            // decryption's own tag was not.
            return Mismatch{.part = "gcm-authentication", .expected = 1, .actual = 0};
        }
        return std::nullopt;
    }

    // Starting with key and nonce resets the shared context, which the previous pass left at the
    // end of a decryption.
    Tag Encrypt() {
        EVP_CIPHER_CTX* context = context_.get();
        Require(EVP_EncryptInit_ex2(context, cipher_.get(), AesGcmKey.data(), AesGcmNonce.data(),
                                    nullptr),
                "EVP_EncryptInit_ex2");
        int length = 0;
        Require(EVP_EncryptUpdate(context, ciphertext_.data(), &length, plaintext_.data(),
                                  static_cast<int>(plaintext_.size())),
                "EVP_EncryptUpdate");
        // GCM adds no padding, so this writes no further ciphertext, but it completes the tag,
        // which can be read only afterwards.
        Require(EVP_EncryptFinal_ex(context, ciphertext_.data() + length, &length),
                "EVP_EncryptFinal_ex");
        Tag tag{};
        Require(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, tag.size(), tag.data()),
                "EVP_CIPHER_CTX_ctrl");
        // The tag has been computed by now, so a change made to the ciphertext here shows in its
        // digest and not in the tag.
        Disturb(GcmStep::Encrypted, ciphertext_);
        Disturb(GcmStep::Tagged, tag);
        return tag;
    }

    // Against the known tag, so that a wrong one is never taken for right.
    bool Decrypt() {
        EVP_CIPHER_CTX* context = context_.get();
        Require(EVP_DecryptInit_ex2(context, cipher_.get(), AesGcmKey.data(), AesGcmNonce.data(),
                                    nullptr),
                "EVP_DecryptInit_ex2");
        int length = 0;
        Require(EVP_DecryptUpdate(context, decrypted_.data(), &length, ciphertext_.data(),
                                  static_cast<int>(ciphertext_.size())),
                "EVP_DecryptUpdate");
        // A copy, because the disturbance may change it and the library's call takes a pointer to
        // writable bytes.
        Tag known = KnownTag;
        Disturb(GcmStep::Authenticating, known);
        // The expected tag has to be set before the final call, which is where the library
        // compares it with its own.
        Require(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, known.size(), known.data()),
                "EVP_CIPHER_CTX_ctrl");
        // Not wrapped in Require: a failure here is a finding about the computation, which Pass
        // reports as a mismatch.
        const bool authentic =
            EVP_DecryptFinal_ex(context, decrypted_.data() + length, &length) == 1;
        Disturb(GcmStep::Decrypted, decrypted_);
        return authentic;
    }

    void Disturb(GcmStep step, std::span<std::uint8_t> bytes) const {
        if (disturbance_ != nullptr) {
            disturbance_(step, bytes);
        }
    }

    const std::size_t passes_;
    const GcmDisturbance disturbance_;
    // Sized before the constructor's body runs, which fills the plaintext in place.
    std::vector<std::uint8_t> plaintext_ = std::vector<std::uint8_t>(AesGcmBytes);
    std::vector<std::uint8_t> ciphertext_ = std::vector<std::uint8_t>(AesGcmBytes);
    std::vector<std::uint8_t> decrypted_ = std::vector<std::uint8_t>(AesGcmBytes);
    OwnedCipher cipher_ = Required(FetchAes256Gcm(), "EVP_CIPHER_fetch");
    OwnedContext context_ = Required(OwnedContext(EVP_CIPHER_CTX_new()), "EVP_CIPHER_CTX_new");
};

}  // namespace

// Tries the fetch itself and drops the cipher again. The processor's features play no part, since
// OpenSSL also has code for those without AES-NI.
std::optional<std::string> WhyAesGcmUnavailable(const sys::CpuFeatures&) {
    if (FetchAes256Gcm()) {
        return std::nullopt;
    }
    return _("OpenSSL offers no AES-256-GCM here");
}

// Chooses only the number of passes, 48 with AES-NI and 4 without; which code runs is left to the
// library.
std::unique_ptr<Kernel> MakeAesGcmKernel(const sys::CpuFeatures& features) {
    return MakeAesGcmKernel(features.Has(sys::CpuFeature::Aes) ? PassesPerUnit
                                                               : PassesPerUnitWithoutAesNi);
}

std::unique_ptr<Kernel> MakeAesGcmKernel(std::size_t passesPerUnit, GcmDisturbance disturbance) {
    return std::make_unique<AesGcmKernel>(passesPerUnit, disturbance);
}

}  // namespace measure::kernels
