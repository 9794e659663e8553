// The caches: a buffer that fits a CPU's share of its L1, one that fits its
// share of the L2 but not the L1, one that fits its share of the L3 but not
// the L2, each loaded and stored with the widest vectors the processor has,
// every word checked against a pattern drawn from its index and a seed
// fresh for every unit. Each level is timed on its own, and a wrong word is
// named by its level and address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "measure/kernels/kernel.h"

namespace measure::kernels {

// Where hwloc reports no cache: every x86-64 core since 2008 has at least
// 32 KiB of L1 data cache, shared by at most two threads, this much L2, and
// an L3 that gives each CPU at least this much.
inline constexpr std::uint64_t DefaultL1Share = std::uint64_t{16} << 10;
inline constexpr std::uint64_t DefaultL2Share = std::uint64_t{256} << 10;
inline constexpr std::uint64_t DefaultL3Share = std::uint64_t{2} << 20;
// No processor gives one CPU more L3 than this (the largest, AMD's X3D
// parts, give each thread 6 MiB); a hypervisor that reports more (508 MiB
// on one virtual machine) does not turn the cache kernel into a memory test.
inline constexpr std::uint64_t LargestL3Share = std::uint64_t{16} << 20;

struct CacheBuffers {
    std::size_t l1Bytes = 0;
    std::size_t l2Bytes = 0;
    std::size_t l3Bytes = 0;
};

// Three quarters of each share, so that the stack, the code and the other
// buffers' lines leave it in its cache; whole blocks of the kernel's passes.
CacheBuffers CacheBuffersFor(const KernelSizes& sizes);

enum class CacheLevel { L1, L2, L3 };

// What a test puts between a pass's stores and the next pass's loads: a
// cache that flips a bit, say. Production passes none.
using CacheDisturbance = void (*)(std::span<std::uint64_t> words, CacheLevel written);

// The width of the vectors the kernel loads and stores on this processor.
int CacheVectorBits(const sys::CpuFeatures& features);

std::optional<std::string> WhyCacheUnavailable(const sys::CpuFeatures& features);
std::unique_ptr<Kernel> MakeCacheKernel(const sys::CpuFeatures& features, const KernelSizes& sizes);
std::unique_ptr<Kernel> MakeCacheKernel(const sys::CpuFeatures& features,
                                        const CacheBuffers& buffers,
                                        CacheDisturbance disturbance = nullptr);

}  // namespace measure::kernels
