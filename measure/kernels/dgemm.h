// A double-precision matrix product as a linear-algebra library computes
// it: blocked for the caches, packed panels, a tile of the product kept in
// registers, fused multiply-adds where the processor has them. Its inputs
// are whole numbers small enough that every product and partial sum is
// exact, so any order of the sums and FMA or a multiply and an add give the
// same bits, and the exact product is known beforehand from a closed form
// in 64-bit integers: every element of every product is checked against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "measure/kernels/dgemm_tiles.h"
#include "measure/kernels/kernel.h"

namespace measure::kernels {

// The matrices' order: a multiple of every path's tile and of the blocks.
inline constexpr std::size_t DgemmOrder = 384;

// A[i][k] = x(i) + y(k) and B[k][j] = z(k) + w(j), each of x, y, z, w
// within ±2^20, so that no product passes 2^42 and no sum of DgemmOrder of
// them 2^51, well inside a double's exact 2^53.
std::int64_t DgemmA(std::size_t i, std::size_t k);
std::int64_t DgemmB(std::size_t k, std::size_t j);
// Row by row, from the closed form, not from any product of A and B.
std::vector<std::int64_t> DgemmExactProduct();

// One way to compute the product, by the instructions it needs.
struct DgemmPath {
    std::string_view part;
    sys::CpuFeatures needs;
    DgemmTile tile;
    std::size_t rows;     // of the tile
    std::size_t columns;  // of the tile
    std::size_t depth;    // of the sums a tile takes at once; divides DgemmOrder
    std::size_t productsPerUnit;
};

// The fastest first.
std::span<const DgemmPath> DgemmPaths();

// What a test puts after a product: a processor that gets an element
// wrong, say. Production passes none.
using DgemmDisturbance = void (*)(std::span<double> product);

std::optional<std::string> WhyDgemmUnavailable(const sys::CpuFeatures& features);
// By the fastest path that `features` allow.
std::unique_ptr<Kernel> MakeDgemmKernel(const sys::CpuFeatures& features);
std::unique_ptr<Kernel> MakeDgemmKernel(const DgemmPath& path, std::size_t productsPerUnit,
                                        DgemmDisturbance disturbance = nullptr);

}  // namespace measure::kernels
