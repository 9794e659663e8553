/*
 * Holds the table of stress kernels and serves each lookup from it: the whole list, a kernel by
 * name, the benchmark's own workload, and a kernel made ready to run. An entry pairs a check of
 * the processor with a function that makes the kernel, and Prepare calls the first before the
 * second. The table is constant and lives as long as the program, so the span, pointers and
 * references given out stay valid and own nothing.
 */
#include "measure/kernels/registry.h"

#include <algorithm>
#include <array>

#include "measure/kernels/aes_gcm.h"
#include "measure/kernels/avx2.h"
#include "measure/kernels/avx512.h"
#include "measure/kernels/cache.h"
#include "measure/kernels/compress.h"
#include "measure/kernels/dgemm.h"
#include "measure/kernels/integer.h"
#include "measure/kernels/memory.h"
#include "measure/kernels/sha256.h"
#include "measure/kernels/x87.h"

namespace measure::kernels {
namespace {

// A kernel whose work does not depend on the machine's sizes.
template <std::unique_ptr<Kernel> (*Make)(const sys::CpuFeatures&)>
std::unique_ptr<Kernel> Unsized(const sys::CpuFeatures& features, const KernelSizes&) {
    // The sizes are dropped here, so that makers with and without them fit the same field of
    // KernelEntry. Make's declared type also picks the overload that takes the processor's
    // features where a maker, such as MakeX87Kernel, has two.
    return Make(features);
}

constexpr std::array Entries{
    KernelEntry{.name = "x87",
                .whyUnavailable = WhyX87Unavailable,
                .make = Unsized<MakeX87Kernel>,
                .makeRunning = MakeX87Kernel},
    KernelEntry{.name = "avx2",
                .whyUnavailable = WhyAvx2Unavailable,
                .make = Unsized<MakeAvx2Kernel>,
                .rateUnit = RateUnit::Flops},
    KernelEntry{.name = "avx512",
                .whyUnavailable = WhyAvx512Unavailable,
                .make = Unsized<MakeAvx512Kernel>,
                .rateUnit = RateUnit::Flops},
    KernelEntry{"integer", WhyIntegerUnavailable, Unsized<MakeIntegerKernel>},
    KernelEntry{.name = "cache",
                .whyUnavailable = WhyCacheUnavailable,
                .make = MakeCacheKernel,
                .rateUnit = RateUnit::Bytes},
    KernelEntry{.name = "memory",
                .whyUnavailable = WhyMemoryUnavailable,
                .make = MakeMemoryKernel,
                .rateUnit = RateUnit::Bytes},
    KernelEntry{.name = "compress",
                .whyUnavailable = WhyCompressUnavailable,
                .make = Unsized<MakeCompressKernel>,
                .rateUnit = RateUnit::Bytes},
    KernelEntry{.name = "dgemm",
                .whyUnavailable = WhyDgemmUnavailable,
                .make = Unsized<MakeDgemmKernel>,
                .rateUnit = RateUnit::Flops},
    KernelEntry{.name = "sha256",
                .whyUnavailable = WhySha256Unavailable,
                .make = Unsized<MakeSha256Kernel>,
                .rateUnit = RateUnit::Bytes},
    KernelEntry{.name = "aes-gcm",
                .whyUnavailable = WhyAesGcmUnavailable,
                .make = Unsized<MakeAesGcmKernel>,
                .rateUnit = RateUnit::Bytes},
};

}  // namespace

std::span<const KernelEntry> Kernels() {
    return Entries;
}

// The match is exact: "aes-gcm" finds its entry, while "AES-GCM" or an empty name gives null.
const KernelEntry* FindKernel(std::string_view name) {
    const auto found = std::ranges::find(Entries, name, &KernelEntry::name);
    return found == Entries.end() ? nullptr : &*found;
}

// The search result is dereferenced unchecked, so Entries must keep an entry for which IsWorkload
// holds.
const KernelEntry& WorkloadKernel() {
    return *std::ranges::find_if(Entries, &KernelEntry::IsWorkload);
}

std::unique_ptr<Kernel> Prepare(const KernelEntry& entry, const sys::CpuFeatures& features,
                                const KernelSizes& sizes) {
    // A value here is the reason the kernel cannot run, so having one means null, and having none
    // lets make be called.
    if (entry.whyUnavailable(features)) {
        return nullptr;
    }
    return entry.make(features, sizes);
}

}  // namespace measure::kernels
