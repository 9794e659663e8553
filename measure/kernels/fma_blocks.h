// The vector FMA blocks, each in a translation unit of its own built for
// its instruction set. Nothing here has code of its own: an inline
// function compiled in such a unit could be the copy that the linker keeps
// for the whole program, and run where the instructions are missing.
#pragma once

#include <cstddef>

namespace measure::kernels {

// Twelve chains of four lanes, sixteen of eight: more than the FMA latency
// (four cycles) times the two FMA units needs, so the units are never idle.
inline constexpr std::size_t Avx2FmaLanes = 48;
inline constexpr std::size_t Avx512FmaLanes = 128;

// Each of the FmaBlock type in vector_fma.h.
void Avx2FmaBlock(const double* starts, double* ends, double multiplier, double addend,
                  std::size_t steps);
void Avx512FmaBlock(const double* starts, double* ends, double multiplier, double addend,
                    std::size_t steps);

}  // namespace measure::kernels
