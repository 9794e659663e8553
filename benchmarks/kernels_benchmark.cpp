// Each arithmetic stress kernel's rate in operations per cycle, against the
// clock measured on the same CPU right beside it, and as a share of the
// peak its units allow; the real-world kernels' a second too (compression
// in GB/s of input, the matrix product in GFLOP/s), their checks included; and what checking a
// block costs, as a share of computing it. The vector kernels count floating-point operations, two
// to a fused multiply-add; the integer parts their own unit's instructions.
// The peaks assume a core like Zen 5's: two FMA units of 512 bits (so 16
// flops a cycle on 256-bit vectors, 32 on 512-bit ones), three ALUs that
// multiply and take pdep, pext and CRC32, and two AES units. A core with
// fewer (one multiplier on Intel's, 256-bit FMA units on Zen 4's) shows a
// lower peak than this one assumes, never a higher. On a Zen 5 (EPYC,
// family 26 model 2), twelve chains of a single instruction and nothing
// else reach 3.0 multiplies a cycle and 2.8 of CRC32, pdep or pext, more
// than two units could: three units each. The simple operations that
// every step needs beside them share those three pipes, so a part's share
// of the peak falls with each one.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "bench/verify.h"
#include "bench/workload.h"
#include "measure/kernels/avx2.h"
#include "measure/kernels/avx512.h"
#include "measure/kernels/compress.h"
#include "measure/kernels/dgemm.h"
#include "measure/kernels/fma_blocks.h"
#include "measure/kernels/integer.h"
#include "measure/kernels/vector_fma.h"
#include "sys/cpu_clock.h"
#include "sys/cpu_features.h"

namespace {

namespace k = measure::kernels;

// The thread's own CPU time: on a machine that others share, the time
// slices they take are neither the kernel's nor the clock chain's.
std::int64_t ThreadNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Runs `call` for the benchmark's iterations; nanoseconds per call.
double TimedLoop(benchmark::State& state, const std::function<void()>& call) {
    const std::int64_t start = ThreadNs();
    for (auto _ : state) {
        call();
    }
    return static_cast<double>(ThreadNs() - start) / static_cast<double>(state.iterations());
}

// Nanoseconds per call of `check`, over enough calls to be timed.
double CheckNs(const std::function<void()>& check) {
    constexpr int Calls = 10'000;
    const std::int64_t start = ThreadNs();
    for (int call = 0; call < Calls; ++call) {
        check();
    }
    return static_cast<double>(ThreadNs() - start) / Calls;
}

// Operations a second (G/s: GFLOP/s, GB/s) and a cycle, at the clock
// measured beside them; the latter.
double ReportRate(benchmark::State& state, double operationsPerCall, double callNs) {
    const double ghz = sys::BestDependentAddsGhz(ThreadNs);
    const double perCycle = operationsPerCall / (callNs * ghz);
    state.counters["GHz"] = ghz;
    state.counters["G/s"] = operationsPerCall / callNs;
    state.counters["ops/cycle"] = perCycle;
    return perCycle;
}

void Report(benchmark::State& state, double operationsPerCall, double callNs, double peakPerCycle,
            double checkNs) {
    const double perCycle = ReportRate(state, operationsPerCall, callNs);
    state.counters["peak"] = peakPerCycle;
    state.counters["of_peak_%"] = 100.0 * perCycle / peakPerCycle;
    state.counters["check_%"] = 100.0 * checkNs / callNs;
}

void BM_VectorFma(benchmark::State& state, k::FmaBlock block, std::size_t lanes,
                  sys::CpuFeatures needs, double peakPerCycle) {
    if (!sys::ThisProcessorFeatures().HasAll(needs)) {
        state.SkipWithError("this processor cannot run the kernel");
        return;
    }
    std::vector<double> starts(lanes);
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        starts[lane] = k::FmaLaneStart(lane);
    }
    std::vector<double> ends(lanes);
    const double callNs = TimedLoop(state, [&] {
        block(starts.data(), ends.data(), k::FmaMultiplier, k::FmaAddend, k::FmaBlockSteps);
    });
    const double checkNs = CheckNs([&] { benchmark::DoNotOptimize(k::CheckFmaLanes(ends, "")); });
    const double flops = 2.0 * static_cast<double>(lanes * k::FmaBlockSteps);
    Report(state, flops, callNs, peakPerCycle, checkNs);
}

void BM_IntegerPart(benchmark::State& state, std::size_t index, double peakPerCycle) {
    const k::IntegerPart& part = k::IntegerParts()[index];
    if (!sys::ThisProcessorFeatures().HasAll(part.needs)) {
        state.SkipWithError("this processor cannot run the part");
        return;
    }
    std::vector<std::uint64_t> words(part.Words());
    const auto restart = [&] {
        for (std::size_t word = 0; word < words.size(); ++word) {
            words[word] = k::IntegerStart(word);
        }
    };
    const double callNs = TimedLoop(state, [&] {
        restart();
        part.block(words.data(), k::IntegerBlockSteps);
    });
    const double checkNs =
        CheckNs([&] { benchmark::DoNotOptimize(k::CheckIntegerPart(part, words)); });
    const double operations =
        static_cast<double>(k::IntegerBlockSteps * part.chains * part.operationsPerStep);
    Report(state, operations, callNs, peakPerCycle, checkNs);
}

// A whole unit of a kernel, its checks with it, as a stress test runs it.
double UnitNs(benchmark::State& state, k::Kernel& kernel, std::uint64_t& operations) {
    return TimedLoop(state, [&] {
        const k::UnitResult result = kernel.RunUnit();
        if (!result.Correct()) {
            state.SkipWithError("the unit computed a wrong result");
        }
        operations = result.operations;
    });
}

// Bytes of input through zstd, compressed and decompressed: GB/s.
void BM_Compress(benchmark::State& state) {
    const auto kernel = k::MakeCompressKernel(sys::ThisProcessorFeatures());
    std::uint64_t bytes = 0;
    const double unitNs = UnitNs(state, *kernel, bytes);
    ReportRate(state, static_cast<double>(bytes), unitNs);
}

// The matrix product's flops by each path, GFLOP/s, against the peak of
// its instructions: FMA's as above; SSE2's a multiply and an add of two
// lanes on each of two pipes, 8 a cycle.
void BM_Dgemm(benchmark::State& state, std::size_t index, double peakPerCycle) {
    const k::DgemmPath& path = k::DgemmPaths()[index];
    if (!sys::ThisProcessorFeatures().HasAll(path.needs)) {
        state.SkipWithError("this processor cannot run the path");
        return;
    }
    const auto kernel = k::MakeDgemmKernel(path, path.productsPerUnit);
    std::uint64_t flops = 0;
    const double unitNs = UnitNs(state, *kernel, flops);
    const double perCycle = ReportRate(state, static_cast<double>(flops), unitNs);
    state.counters["peak"] = peakPerCycle;
    state.counters["of_peak_%"] = 100.0 * perCycle / peakPerCycle;
}

// The x87 kernel's check is the digest of the whole matrix, after each run.
void BM_X87CheckShare(benchmark::State& state) {
    const auto matrix = std::make_unique<bench::TBenchMatrix>();
    const double callNs = TimedLoop(state, [&] { bench::RunWorkload(*matrix); });
    const double checkNs =
        CheckNs([&] { benchmark::DoNotOptimize(bench::IsKnownGoodFinalState(*matrix)); });
    state.counters["check_%"] = 100.0 * checkNs / callNs;
}

using sys::CpuFeature;
constexpr auto Avx2Fma = sys::CpuFeatures().With(CpuFeature::Avx2).With(CpuFeature::Fma);
constexpr auto Avx512 = sys::CpuFeatures().With(CpuFeature::Avx512F).With(CpuFeature::Avx512State);

BENCHMARK_CAPTURE(BM_VectorFma, avx2, k::Avx2FmaBlock, k::Avx2FmaLanes, Avx2Fma, 2.0 * 4 * 2)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VectorFma, avx512, k::Avx512FmaBlock, k::Avx512FmaLanes, Avx512, 2.0 * 8 * 2)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_IntegerPart, alu_multiply, 0, 3.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_IntegerPart, bits_pdep_pext, 1, 3.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_IntegerPart, crc32, 2, 3.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_IntegerPart, aes, 3, 2.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Compress)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dgemm, avx512, 0, 2.0 * 8 * 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dgemm, avx2, 1, 2.0 * 4 * 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dgemm, sse2, 2, 2.0 * 2 * 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_X87CheckShare)->Unit(benchmark::kMillisecond);

}  // namespace
