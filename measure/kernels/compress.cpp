#include "measure/kernels/compress.h"

#include <xxhash.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "measure/kernels/mixed.h"

namespace measure::kernels {
namespace {

// About 60 ms on a 3.2 GHz Zen 5, like a run of the x87 workload.
constexpr std::size_t RoundsPerUnit = 8;
// zstd's own default: what a program that compresses without choosing gets.
constexpr int Level = 3;

// A fixed stream of draws, so that every machine makes the same data.
class Draws {
public:
    std::uint64_t Next() { return SplitMix64(counter_++); }
    std::size_t Below(std::size_t bound) { return static_cast<std::size_t>(Next() % bound); }
    bool OneIn(std::size_t chances) { return Below(chances) == 0; }

private:
    std::uint64_t counter_ = 0;
};

// Letters by their frequency in English, the first the most common.
constexpr std::string_view Letters = "etaoinshrdlcumwfgypbvkjxqz";
constexpr std::size_t VocabularyWords = 600;
// How far back a repeat may reach: a log's line, a document's heading.
constexpr std::size_t RepeatReach = std::size_t{256} << 10;
// A stretch of noise (a compressed image, an encrypted block) about every
// this many bytes.
constexpr std::size_t NoiseEvery = std::size_t{96} << 10;

class TextMaker {
public:
    explicit TextMaker(std::size_t bytes) : bytes_(bytes) {
        for (std::size_t word = 0; word < VocabularyWords; ++word) {
            vocabulary_.push_back(MadeUpWord());
        }
        text_.reserve(bytes);
    }

    std::vector<std::uint8_t> Make() {
        while (text_.size() < bytes_) {
            if (text_.size() >= nextNoise_) {
                Noise();
            } else if (draws_.OneIn(16) && !text_.empty()) {
                Repeat();
            } else {
                Sentence();
            }
        }
        text_.resize(bytes_);
        return std::move(text_);
    }

private:
    // Short words are the common ones, and the common letters come first.
    std::string MadeUpWord() {
        std::string word(2 + draws_.Below(draws_.Below(10) + 1), ' ');
        for (char& letter : word) {
            letter = Letters[std::min(draws_.Below(Letters.size()), draws_.Below(Letters.size()))];
        }
        return word;
    }

    void Append(std::string_view text) { text_.insert(text_.end(), text.begin(), text.end()); }

    // A few words are most of a text.
    const std::string& AnyWord() {
        return vocabulary_[draws_.Below(draws_.Below(VocabularyWords) + 1)];
    }

    void Sentence() {
        const std::size_t words = 4 + draws_.Below(15);
        for (std::size_t word = 0; word < words; ++word) {
            if (draws_.OneIn(12)) {
                Append(std::to_string(draws_.Below(100000)));
            } else {
                const std::size_t start = text_.size();
                Append(AnyWord());
                if (word == 0) {
                    text_[start] = static_cast<std::uint8_t>(text_[start] - 'a' + 'A');
                }
            }
            Append(word + 1 == words ? "." : draws_.OneIn(7) ? ", " : " ");
        }
        Append(draws_.OneIn(6) ? "\n\n" : " ");
    }

    // Byte by byte, so that a repeat may overlap itself, as runs do.
    void Repeat() {
        const std::size_t distance = 1 + draws_.Below(std::min(text_.size(), RepeatReach));
        const std::size_t length = 16 + draws_.Below(496);
        for (std::size_t byte = 0; byte < length; ++byte) {
            text_.push_back(text_[text_.size() - distance]);
        }
    }

    void Noise() {
        const std::size_t length = 2048 + draws_.Below(6144);
        for (std::size_t byte = 0; byte < length; ++byte) {
            text_.push_back(static_cast<std::uint8_t>(draws_.Next()));
        }
        nextNoise_ = text_.size() + NoiseEvery / 2 + draws_.Below(NoiseEvery);
    }

    std::size_t bytes_;
    Draws draws_;
    std::vector<std::string> vocabulary_;
    std::vector<std::uint8_t> text_;
    std::size_t nextNoise_ = NoiseEvery / 2;
};

struct FreeCompressor {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct FreeDecompressor {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

std::uint64_t Word(std::span<const std::uint8_t> bytes, std::size_t word) {
    std::uint64_t value = 0;
    std::memcpy(&value, bytes.data() + 8 * word, sizeof value);
    return value;
}

class CompressKernel final : public Kernel {
public:
    CompressKernel(std::vector<std::uint8_t> input, std::size_t rounds,
                   CompressDisturbance disturbance)
        : input_(std::move(input)),
          rounds_(rounds),
          disturbance_(disturbance),
          compressor_(ZSTD_createCCtx()),
          decompressor_(ZSTD_createDCtx()),
          compressed_(ZSTD_compressBound(input_.size())),
          output_(input_.size()),
          streamHash_(XXH3_64bits(compressed_.data(), Compress())) {}

    UnitResult RunUnit() override {
        const std::uint64_t operations = 2 * input_.size() * rounds_;
        for (std::size_t round = 0; round < rounds_; ++round) {
            if (auto mismatch = RoundTrip()) {
                return {.operations = operations, .mismatch = mismatch};
            }
        }
        return {.operations = operations};
    }

private:
    // The stream's size; none where zstd failed, which leaves no stream that
    // could hash as the right one does.
    std::size_t Compress() {
        const std::size_t size =
            ZSTD_compressCCtx(compressor_.get(), compressed_.data(), compressed_.size(),
                              input_.data(), input_.size(), Level);
        return ZSTD_isError(size) ? 0 : size;
    }

    std::optional<Mismatch> RoundTrip() {
        const std::span stream = std::span(compressed_).first(Compress());
        Disturb(stream, CompressStage::Compressed);
        if (const std::uint64_t hash = XXH3_64bits(stream.data(), stream.size());
            hash != streamHash_) {
            return Mismatch{.part = "compress", .expected = streamHash_, .actual = hash};
        }
        const std::size_t size = ZSTD_decompressDCtx(decompressor_.get(), output_.data(),
                                                     output_.size(), stream.data(), stream.size());
        if (size != input_.size()) {
            // An error code too: no size of a right result.
            return Mismatch{.part = "decompress", .expected = input_.size(), .actual = size};
        }
        Disturb(output_, CompressStage::Decompressed);
        return FirstWrongWord();
    }

    void Disturb(std::span<std::uint8_t> bytes, CompressStage stage) const {
        if (disturbance_ != nullptr) {
            disturbance_(bytes, stage);
        }
    }

    // The library's compare finds that there is one; a word at a time finds
    // where.
    std::optional<Mismatch> FirstWrongWord() const {
        if (std::memcmp(output_.data(), input_.data(), input_.size()) == 0) {
            return std::nullopt;
        }
        for (std::size_t word = 0;; ++word) {
            const std::uint64_t expected = Word(input_, word);
            const std::uint64_t actual = Word(output_, word);
            if (actual != expected) {
                return Mismatch{
                    .part = "decompress", .word = word, .expected = expected, .actual = actual};
            }
        }
    }

    std::vector<std::uint8_t> input_;
    std::size_t rounds_;
    CompressDisturbance disturbance_;
    std::unique_ptr<ZSTD_CCtx, FreeCompressor> compressor_;
    std::unique_ptr<ZSTD_DCtx, FreeDecompressor> decompressor_;
    std::vector<std::uint8_t> compressed_;
    std::vector<std::uint8_t> output_;
    std::uint64_t streamHash_;
};

}  // namespace

std::vector<std::uint8_t> CompressInput(std::size_t bytes) {
    return TextMaker(bytes / 8 * 8).Make();
}

// zstd needs nothing beyond x86-64 itself, and picks its faster paths by
// what the processor has.
std::optional<std::string> WhyCompressUnavailable(const sys::CpuFeatures&) {
    return std::nullopt;
}

std::unique_ptr<Kernel> MakeCompressKernel(const sys::CpuFeatures&) {
    return MakeCompressKernel(CompressInput(CompressInputBytes), RoundsPerUnit);
}

std::unique_ptr<Kernel> MakeCompressKernel(std::vector<std::uint8_t> input, std::size_t rounds,
                                           CompressDisturbance disturbance) {
    return std::make_unique<CompressKernel>(std::move(input), rounds, disturbance);
}

}  // namespace measure::kernels
