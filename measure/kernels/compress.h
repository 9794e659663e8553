// A compression round trip through zstd, real library code whose paths a
// tight loop never takes: data made to look like a real file (text with
// repeats near and far, stretches of noise) is compressed and decompressed
// again and again. The decompressed bytes must be the data, every byte, and
// the compressed stream must hash to what it hashed to when the kernel was
// made, since a fault in the compressor can still yield a stream that
// decompresses. A wrong byte is named by its eight-byte word (the offset
// over eight) with the word that was due and the one found; a wrong stream
// by the hash due and the one found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "measure/kernels/kernel.h"

namespace measure::kernels {

// Fits a CPU's share of the caches, so that the compressor and not memory
// sets the pace; a multiple of eight, so that it is compared in words.
inline constexpr std::size_t CompressInputBytes = std::size_t{1} << 20;

// Text-like data of `bytes` bytes (rounded down to whole words): the same
// for the same size on every machine.
std::vector<std::uint8_t> CompressInput(std::size_t bytes);

// What a round trip has just produced, for a test to disturb.
enum class CompressStage { Compressed, Decompressed };

// What a test puts after a stage of the round trip: a processor that
// corrupts a byte, say. Production passes none.
using CompressDisturbance = void (*)(std::span<std::uint8_t> bytes, CompressStage stage);

std::optional<std::string> WhyCompressUnavailable(const sys::CpuFeatures& features);
std::unique_ptr<Kernel> MakeCompressKernel(const sys::CpuFeatures& features);
// `rounds` round trips of `input` a unit.
std::unique_ptr<Kernel> MakeCompressKernel(std::vector<std::uint8_t> input, std::size_t rounds,
                                           CompressDisturbance disturbance = nullptr);

}  // namespace measure::kernels
