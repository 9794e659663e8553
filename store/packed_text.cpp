#include "store/packed_text.h"

#include <fmt/format.h>
#include <zstd.h>

#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>

#include "sys/translation.h"

namespace store {
namespace {

// zstd's default: the higher levels save a few per cent of a result at
// several times the time it takes to save.
constexpr int Level = 3;

// No result comes near it; a damaged size must not ask for the memory.
constexpr unsigned long long LargestText = 64ull << 20;

}  // namespace

// With a checksum: a damaged row is told apart rather than read as a
// result with other figures.
std::string Packed(std::string_view text) {
    const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(),
                                                                       ZSTD_freeCCtx);
    if (!context) {
        throw std::bad_alloc();
    }
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, Level);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
    std::string packed(ZSTD_compressBound(text.size()), '\0');
    const std::size_t size =
        ZSTD_compress2(context.get(), packed.data(), packed.size(), text.data(), text.size());
    if (ZSTD_isError(size) != 0) {
        throw std::runtime_error(fmt::format("zstd: {}", ZSTD_getErrorName(size)));
    }
    packed.resize(size);
    return packed;
}

std::string Unpacked(std::string_view packed) {
    const unsigned long long size = ZSTD_getFrameContentSize(packed.data(), packed.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > LargestText) {
        throw std::runtime_error(_("its packed JSON is damaged: no zstd frame of a known size"));
    }
    std::string text(size, '\0');
    const std::size_t unpacked =
        ZSTD_decompress(text.data(), text.size(), packed.data(), packed.size());
    if (ZSTD_isError(unpacked) != 0 || unpacked != size) {
        throw std::runtime_error(fmt::format(fmt::runtime(_("its packed JSON is damaged: {}")),
                                             ZSTD_isError(unpacked) != 0
                                                 ? ZSTD_getErrorName(unpacked)
                                                 : _("shorter than its frame says")));
    }
    return text;
}

}  // namespace store
