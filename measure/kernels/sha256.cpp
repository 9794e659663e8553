/*
 * Hashes one generated buffer over and over through OpenSSL and compares each digest with the
 * known one. A kernel fills its buffer and fetches the algorithm once, when it is made; RunUnit
 * then alternates Hash and CheckDigest until the passes are done or a digest is wrong. A wrong
 * digest comes back as a mismatch in the result, whereas a failing OpenSSL call throws.
 */
#include "measure/kernels/sha256.h"

#include <openssl/evp.h>

#include <vector>

#include "measure/kernels/generated_bytes.h"
#include "measure/kernels/openssl_calls.h"
#include "sys/translation.h"

namespace measure::kernels {
namespace {

using openssl::Require;
using openssl::Required;

constexpr std::string_view Part = "sha256";
// About 65 ms with OpenSSL's code for the SHA extensions on a Zen 3 EPYC;
// its vector code for processors without them takes some 210 ms, its
// plain code 300 ms.
constexpr std::size_t PassesPerUnit = 24;

using Digest = std::array<std::uint8_t, 32>;
using OwnedDigest = openssl::Owned<EVP_MD, EVP_MD_free>;
using OwnedContext = openssl::Owned<EVP_MD_CTX, EVP_MD_CTX_free>;

// Null where OpenSSL has no provider for the algorithm: the availability check takes that as its
// answer, while the kernel's member turns it into an exception through Required.
OwnedDigest FetchSha256() {
    return OwnedDigest(EVP_MD_fetch(nullptr, "SHA256", nullptr));
}

std::optional<Mismatch> CheckDigest(const Digest& digest) {
    for (std::size_t word = 0; word < Sha256KnownDigest.size(); ++word) {
        const std::uint64_t actual = PrintedWord(digest, word);
        if (actual != Sha256KnownDigest[word]) {
            return Mismatch{
                .part = Part, .word = word, .expected = Sha256KnownDigest[word], .actual = actual};
        }
    }
    return std::nullopt;
}

class Sha256Kernel final : public Kernel {
public:
    Sha256Kernel(std::size_t passes, DigestDisturbance disturbance)
        : passes_(passes), disturbance_(disturbance) {
        FillGenerated(data_, Sha256Seed);
    }

    UnitResult RunUnit() override {
        UnitResult result;
        // The pass that went wrong is counted too: a bad third digest gives 3 × 4194304 = 12582912
        // bytes, and 24 correct passes give 100663296.
        for (std::size_t pass = 0; pass < passes_ && result.Correct(); ++pass) {
            const Digest digest = Hash();
            result.operations += data_.size();
            result.mismatch = CheckDigest(digest);
        }
        return result;
    }

private:
    Digest Hash() {
        Digest digest{};
        // This starts the context afresh, so one context serves every pass and nothing of the last
        // digest carries over.
        Require(EVP_DigestInit_ex2(context_.get(), sha256_.get(), nullptr), "EVP_DigestInit_ex2");
        Require(EVP_DigestUpdate(context_.get(), data_.data(), data_.size()), "EVP_DigestUpdate");
        // The length is not asked for, since a SHA-256 digest is always 32 bytes, the size of
        // Digest.
        Require(EVP_DigestFinal_ex(context_.get(), digest.data(), nullptr), "EVP_DigestFinal_ex");
        if (disturbance_ != nullptr) {
            disturbance_(digest);
        }
        return digest;
    }

    const std::size_t passes_;
    const DigestDisturbance disturbance_;
    // Sized here, before the constructor's body runs, so that FillGenerated gets the buffer at its
    // full length.
    std::vector<std::uint8_t> data_ = std::vector<std::uint8_t>(Sha256Bytes);
    OwnedDigest sha256_ = Required(FetchSha256(), "EVP_MD_fetch");
    OwnedContext context_ = Required(OwnedContext(EVP_MD_CTX_new()), "EVP_MD_CTX_new");
};

}  // namespace

std::optional<std::string> WhySha256Unavailable(const sys::CpuFeatures&) {
    if (FetchSha256()) {
        return std::nullopt;
    }
    return _("OpenSSL offers no SHA-256 here");
}

std::unique_ptr<Kernel> MakeSha256Kernel(const sys::CpuFeatures&) {
    return MakeSha256Kernel(PassesPerUnit);
}

std::unique_ptr<Kernel> MakeSha256Kernel(std::size_t passesPerUnit, DigestDisturbance disturbance) {
    return std::make_unique<Sha256Kernel>(passesPerUnit, disturbance);
}

}  // namespace measure::kernels
