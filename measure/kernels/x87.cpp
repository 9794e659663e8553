#include "measure/kernels/x87.h"

#include <bit>
#include <cstring>
#include <utility>

#include "bench/verify.h"

namespace measure::kernels {
namespace {

constexpr std::string_view Part = "x87";
constexpr std::uint64_t Elements = bench::MatrixSize * bench::MatrixSize;
// Each element takes five operations to fill (pi squared three times, times
// its row, over its column) and nine to transform (two squares, two roots,
// four products and a quotient); each sort compares every adjacent pair of
// every row once a pass. The sorts are most of a run's time, so elements
// alone, or its flops without the comparisons, would say little of its pace.
constexpr std::uint64_t FillOperations = 5;
constexpr std::uint64_t TransformOperations = 9;
constexpr std::uint64_t SortComparisons =
    2 * bench::MatrixSize * bench::MatrixSize * (bench::MatrixSize - 1);
constexpr std::uint64_t RunOperations =
    Elements * (FillOperations + TransformOperations) + SortComparisons;

class X87Kernel final : public Kernel {
public:
    explicit X87Kernel(std::function<void(bench::TBenchMatrix&)> workload)
        : workload_(std::move(workload)) {}

    UnitResult RunUnit() override {
        workload_(*matrix_);
        if (bench::IsKnownGoodFinalState(*matrix_)) {
            return {.operations = RunOperations};
        }
        return {.operations = RunOperations, .mismatch = Locate()};
    }

private:
    // The digest says only that some element is wrong. A processor that
    // errs now and then computes the next run right, and that run, once
    // its digest vouches for it, shows which element was wrong and how.
    Mismatch Locate() {
        workload_(*rerun_);
        if (!bench::IsKnownGoodFinalState(*rerun_)) {
            return {.part = Part,
                    .expected = bench::KnownGoodFinalDigest,
                    .actual = bench::MatrixDigest(*matrix_)};
        }
        const double* wrong = matrix_->front().data();
        const double* right = rerun_->front().data();
        std::size_t element = 0;
        while (std::memcmp(&wrong[element], &right[element], sizeof(double)) == 0) {
            ++element;
        }
        return {.part = Part,
                .word = element,
                .expected = std::bit_cast<std::uint64_t>(right[element]),
                .actual = std::bit_cast<std::uint64_t>(wrong[element])};
    }

    std::function<void(bench::TBenchMatrix&)> workload_;
    std::unique_ptr<bench::TBenchMatrix> matrix_ = std::make_unique<bench::TBenchMatrix>();
    std::unique_ptr<bench::TBenchMatrix> rerun_ = std::make_unique<bench::TBenchMatrix>();
};

}  // namespace

// Every x86-64 processor has an x87 unit.
std::optional<std::string> WhyX87Unavailable(const sys::CpuFeatures&) {
    return std::nullopt;
}

std::unique_ptr<Kernel> MakeX87Kernel(const sys::CpuFeatures&) {
    return MakeX87Kernel(bench::RunWorkload);
}

std::unique_ptr<Kernel> MakeX87Kernel(std::function<void(bench::TBenchMatrix&)> workload) {
    return std::make_unique<X87Kernel>(std::move(workload));
}

}  // namespace measure::kernels
