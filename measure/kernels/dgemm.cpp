#include "measure/kernels/dgemm.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "measure/kernels/mixed.h"

namespace measure::kernels {
namespace {

using sys::CpuFeature;

constexpr std::size_t N = DgemmOrder;
// The blocks: a panel of B's columns for one tile, the path's depth deep,
// stays in L1 while the tiles of a block of A's rows pass it; that block of
// A, BlockRows × the depth, stays in L2. BlockRows divides N and is a
// multiple of every tile's rows.
constexpr std::size_t BlockRows = 96;

// Within ±2^20, from the index, the same on every machine.
// Each vector of x, y, z, w from counters of its own.
std::int64_t Small(std::size_t index, std::uint64_t vector) {
    constexpr std::uint64_t Span = (std::uint64_t{1} << 21) + 1;
    const std::uint64_t drawn = SplitMix64((vector << 32) + index);
    return static_cast<std::int64_t>(drawn % Span) - (std::int64_t{1} << 20);
}

std::int64_t X(std::size_t i) {
    return Small(i, 0);
}
std::int64_t Y(std::size_t k) {
    return Small(k, 1);
}
std::int64_t Z(std::size_t k) {
    return Small(k, 2);
}
std::int64_t W(std::size_t j) {
    return Small(j, 3);
}

// Cache lines of whole vectors: no load of a panel or a row straddles two.
struct AlignedFree {
    void operator()(double* values) const { ::operator delete[](values, std::align_val_t{64}); }
};
using Matrix = std::unique_ptr<double[], AlignedFree>;

Matrix Doubles(std::size_t count) {
    return Matrix(
        static_cast<double*>(::operator new[](count * sizeof(double), std::align_val_t{64})));
}

Matrix Filled(std::int64_t (*element)(std::size_t, std::size_t)) {
    Matrix matrix = Doubles(N * N);
    for (std::size_t row = 0; row < N; ++row) {
        for (std::size_t column = 0; column < N; ++column) {
            matrix[row * N + column] = static_cast<double>(element(row, column));
        }
    }
    return matrix;
}

class DgemmKernel final : public Kernel {
public:
    DgemmKernel(const DgemmPath& path, std::size_t products, DgemmDisturbance disturbance)
        : path_(path),
          products_(products),
          disturbance_(disturbance),
          a_(Filled(DgemmA)),
          b_(Filled(DgemmB)),
          c_(Doubles(N * N)),
          exact_(Doubles(N * N)),
          packedA_(Doubles(BlockRows * path_.depth)),
          packedB_(Doubles(path_.depth * N)) {
        const std::vector<std::int64_t> exact = DgemmExactProduct();
        std::ranges::transform(exact, exact_.get(),
                               [](std::int64_t value) { return static_cast<double>(value); });
    }

    UnitResult RunUnit() override {
        const std::uint64_t operations = 2 * N * N * N * products_;
        for (std::size_t product = 0; product < products_; ++product) {
            Multiply();
            if (disturbance_ != nullptr) {
                disturbance_(std::span(c_.get(), N * N));
            }
            if (auto mismatch = FirstWrongElement()) {
                return {.operations = operations, .mismatch = mismatch};
            }
        }
        return {.operations = operations};
    }

private:
    void Multiply() {
        for (std::size_t k0 = 0; k0 < N; k0 += path_.depth) {
            PackB(k0);
            for (std::size_t i0 = 0; i0 < N; i0 += BlockRows) {
                PackA(i0, k0);
                for (std::size_t j = 0; j < N; j += path_.columns) {
                    for (std::size_t i = 0; i < BlockRows; i += path_.rows) {
                        path_.tile(path_.depth, packedA_.get() + i * path_.depth,
                                   packedB_.get() + j * path_.depth, c_.get() + (i0 + i) * N + j, N,
                                   k0 > 0);
                    }
                }
            }
        }
    }

    // Each tile's rows of the block, k by k.
    void PackA(std::size_t i0, std::size_t k0) {
        double* packed = packedA_.get();
        for (std::size_t i = 0; i < BlockRows; i += path_.rows) {
            for (std::size_t k = 0; k < path_.depth; ++k) {
                for (std::size_t row = 0; row < path_.rows; ++row) {
                    *packed++ = a_[(i0 + i + row) * N + k0 + k];
                }
            }
        }
    }

    // Each tile's columns of the block's depth, k by k.
    void PackB(std::size_t k0) {
        double* packed = packedB_.get();
        for (std::size_t j = 0; j < N; j += path_.columns) {
            for (std::size_t k = 0; k < path_.depth; ++k) {
                packed = std::copy_n(b_.get() + (k0 + k) * N + j, path_.columns, packed);
            }
        }
    }

    // The library's compare finds that there is one; an element at a time
    // finds where.
    std::optional<Mismatch> FirstWrongElement() const {
        if (std::memcmp(c_.get(), exact_.get(), N * N * sizeof(double)) == 0) {
            return std::nullopt;
        }
        for (std::size_t element = 0;; ++element) {
            const auto expected = std::bit_cast<std::uint64_t>(exact_[element]);
            const auto actual = std::bit_cast<std::uint64_t>(c_[element]);
            if (actual != expected) {
                return Mismatch{.part = path_.part,
                                .word = element,
                                .address = reinterpret_cast<std::uintptr_t>(&c_[element]),
                                .expected = expected,
                                .actual = actual};
            }
        }
    }

    DgemmPath path_;
    std::size_t products_;
    DgemmDisturbance disturbance_;
    Matrix a_, b_, c_, exact_;
    Matrix packedA_, packedB_;
};

// Each B panel 24 KiB deep, half of a 48 KiB L1 beside A's: 128 for
// AVX-512's tile, all of N for the narrower ones, whose sums so never meet
// c twice. About 50 ms a unit on a 3.2 GHz Zen 5, like a run of the x87
// workload; SSE2's for a processor of its age.
const std::array Paths{
    DgemmPath{.part = "avx512",
              .needs = sys::CpuFeatures().With(CpuFeature::Avx512F).With(CpuFeature::Avx512State),
              .tile = Avx512DgemmTile,
              .rows = Avx512TileRows,
              .columns = Avx512TileColumns,
              .depth = 128,
              .productsPerUnit = 40},
    DgemmPath{.part = "avx2",
              .needs = sys::CpuFeatures().With(CpuFeature::Avx2).With(CpuFeature::Fma),
              .tile = Avx2DgemmTile,
              .rows = Avx2TileRows,
              .columns = Avx2TileColumns,
              .depth = N,
              .productsPerUnit = 20},
    DgemmPath{.part = "sse2",
              .needs = {},
              .tile = Sse2DgemmTile,
              .rows = Sse2TileRows,
              .columns = Sse2TileColumns,
              .depth = N,
              .productsPerUnit = 4},
};

}  // namespace

// A multiply and an add, not fused: the processors without FMA.
void Sse2DgemmTile(std::size_t depth, const double* a, const double* b, double* c,
                   std::size_t stride, bool accumulate) {
    constexpr std::size_t Rows = Sse2TileRows, Vectors = Sse2TileColumns / 2;
    __m128d sum[Rows][Vectors];
    for (std::size_t i = 0; i < Rows; ++i) {
        for (std::size_t v = 0; v < Vectors; ++v) {
            sum[i][v] = _mm_setzero_pd();
        }
    }
    for (std::size_t k = 0; k < depth; ++k) {
        __m128d column[Vectors];
        for (std::size_t v = 0; v < Vectors; ++v) {
            column[v] = _mm_load_pd(b + k * Sse2TileColumns + 2 * v);
        }
#pragma GCC unroll 4
        for (std::size_t i = 0; i < Rows; ++i) {
            const __m128d element = _mm_set1_pd(a[k * Rows + i]);
#pragma GCC unroll 2
            for (std::size_t v = 0; v < Vectors; ++v) {
                sum[i][v] = _mm_add_pd(sum[i][v], _mm_mul_pd(element, column[v]));
            }
        }
    }
    for (std::size_t i = 0; i < Rows; ++i) {
        for (std::size_t v = 0; v < Vectors; ++v) {
            double* out = c + i * stride + 2 * v;
            _mm_storeu_pd(out, accumulate ? _mm_add_pd(_mm_loadu_pd(out), sum[i][v]) : sum[i][v]);
        }
    }
}

std::int64_t DgemmA(std::size_t i, std::size_t k) {
    return X(i) + Y(k);
}

std::int64_t DgemmB(std::size_t k, std::size_t j) {
    return Z(k) + W(j);
}

// The sum over k of (x(i) + y(k)) (z(k) + w(j)) is
// n x(i) w(j) + x(i) Σz + w(j) Σy + Σ y z.
std::vector<std::int64_t> DgemmExactProduct() {
    std::int64_t sumY = 0, sumZ = 0, sumYZ = 0;
    for (std::size_t k = 0; k < N; ++k) {
        sumY += Y(k);
        sumZ += Z(k);
        sumYZ += Y(k) * Z(k);
    }
    std::vector<std::int64_t> product(N * N);
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = 0; j < N; ++j) {
            product[i * N + j] =
                static_cast<std::int64_t>(N) * X(i) * W(j) + X(i) * sumZ + W(j) * sumY + sumYZ;
        }
    }
    return product;
}

std::span<const DgemmPath> DgemmPaths() {
    return Paths;
}

// SSE2 is x86-64's own.
std::optional<std::string> WhyDgemmUnavailable(const sys::CpuFeatures&) {
    return std::nullopt;
}

std::unique_ptr<Kernel> MakeDgemmKernel(const sys::CpuFeatures& features) {
    const DgemmPath& path = *std::ranges::find_if(
        Paths, [&](const DgemmPath& path) { return features.HasAll(path.needs); });
    return MakeDgemmKernel(path, path.productsPerUnit);
}

std::unique_ptr<Kernel> MakeDgemmKernel(const DgemmPath& path, std::size_t productsPerUnit,
                                        DgemmDisturbance disturbance) {
    return std::make_unique<DgemmKernel>(path, productsPerUnit, disturbance);
}

}  // namespace measure::kernels
