// Memory, memtest86's way, over a buffer of a given size: moving inversions
// of a pattern (written upwards, read and inverted upwards, read and
// restored downwards, read); each word's own address, then its complement;
// then a pattern unique to each word and to each unit. Each word is checked
// against the value that the unit computes for it from its index, and a
// wrong one is named by its address and bits. The passes run at the speed
// of the memory: the widest vectors the processor has, writes that bypass
// the caches, patterns that cost an addition a vector, and each pattern
// checked in the sweep that writes the next. Its operations are the bytes
// written and read. The buffer is locked in memory where the limit on
// locked memory allows, so that it is RAM that is tested and not swap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "measure/kernels/kernel.h"

namespace measure::kernels {

// Each memory kernel's buffer where the available memory is not known.
inline constexpr std::size_t DefaultMemoryBytes = std::size_t{32} << 20;
// Where none is asked for, each kernel's buffer lies between these: less
// would be a test of the caches, more a unit of seconds.
inline constexpr std::size_t SmallestMemoryBytes = std::size_t{1} << 20;
inline constexpr std::size_t LargestDefaultMemoryBytes = std::size_t{1} << 30;

// Each of `cpus` memory kernels' buffer, in whole cache lines: `requested`
// shared among them; else a quarter of the `available` memory shared among
// them, within the bounds above; else DefaultMemoryBytes.
std::size_t MemoryBytesPerCpu(std::optional<std::uint64_t> requested,
                              std::optional<std::uint64_t> available, std::size_t cpus);

// The writes after which the buffer is read back.
enum class MemoryPass { Written, Inverted, Restored, Addresses, AddressComplements, Unique };

// What a test puts between a pass's writes and its reads: memory that
// flips a bit, say. Production passes none.
using MemoryDisturbance = void (*)(std::span<std::uint64_t> words, MemoryPass after);

std::optional<std::string> WhyMemoryUnavailable(const sys::CpuFeatures& features);
std::unique_ptr<Kernel> MakeMemoryKernel(const sys::CpuFeatures& features,
                                         const KernelSizes& sizes);
// Its buffer in whole cache lines, at least one; its vectors those of
// `features`.
std::unique_ptr<Kernel> MakeMemoryKernel(const sys::CpuFeatures& features, std::size_t bytes,
                                         MemoryDisturbance disturbance = nullptr);

}  // namespace measure::kernels
