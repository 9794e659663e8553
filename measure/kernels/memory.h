// Memory, memtest86's way: moving inversions of a pattern (written
// upwards, read and inverted upwards, read and restored downwards, read),
// then a pattern that differs from word to word, over a buffer of a given
// size. Each word is checked against the value that the unit computes for
// it from its index, and a wrong one is named by its address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "measure/kernels/kernel.h"

namespace measure::kernels {

inline constexpr std::size_t DefaultMemoryBytes = std::size_t{32} << 20;

// The writes after which the buffer is read back.
enum class MemoryPass { Written, Inverted, Restored, Random };

// What a test puts between a pass's writes and its reads: memory that
// flips a bit, say. Production passes none.
using MemoryDisturbance = void (*)(std::span<std::uint64_t> words, MemoryPass after);

std::optional<std::string> WhyMemoryUnavailable(const sys::CpuFeatures& features);
std::unique_ptr<Kernel> MakeMemoryKernel(const sys::CpuFeatures& features);
std::unique_ptr<Kernel> MakeMemoryKernel(std::size_t bytes,
                                         MemoryDisturbance disturbance = nullptr);

}  // namespace measure::kernels
