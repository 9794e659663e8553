// The cache kernel's rate at each level, against a plain vector probe of
// the same buffer right beside it: the probe loads each vector, adds one to
// it and stores it, with vectors as wide as the kernel's, four to an
// iteration, and checks nothing. Their ratio is what checking every word
// costs the kernel; it should stay at 0.7 or above. Each iteration runs one
// unit of the kernel, then the probe over each level's buffer for as many
// bytes, so that whatever else the machine runs weighs on both alike. On
// one CPU of a Zen 5 virtual machine that seven other jobs shared, 256-bit
// vectors gave 174, 140 and 112 GB/s at L1, L2 and L3, 0.86, 0.87 and 0.89
// of the probe; SSE2 77, 75 and 73 GB/s, 0.79, 0.78 and 0.77.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "measure/kernels/cache.h"
#include "sys/cpu_features.h"
#include "sys/topology.h"

namespace {

namespace k = measure::kernels;

using Probe = void (*)(std::uint64_t* words, std::size_t count);

void Sse2Probe(std::uint64_t* words, std::size_t count) {
    const __m128i one = _mm_set1_epi64x(1);
    for (std::size_t at = 0; at < count; at += 8) {
        auto* v = reinterpret_cast<__m128i*>(words + at);
        _mm_store_si128(v, _mm_add_epi64(_mm_load_si128(v), one));
        _mm_store_si128(v + 1, _mm_add_epi64(_mm_load_si128(v + 1), one));
        _mm_store_si128(v + 2, _mm_add_epi64(_mm_load_si128(v + 2), one));
        _mm_store_si128(v + 3, _mm_add_epi64(_mm_load_si128(v + 3), one));
    }
}

__attribute__((target("avx2"))) void Avx2Probe(std::uint64_t* words, std::size_t count) {
    const __m256i one = _mm256_set1_epi64x(1);
    for (std::size_t at = 0; at < count; at += 16) {
        auto* v = reinterpret_cast<__m256i*>(words + at);
        _mm256_store_si256(v, _mm256_add_epi64(_mm256_load_si256(v), one));
        _mm256_store_si256(v + 1, _mm256_add_epi64(_mm256_load_si256(v + 1), one));
        _mm256_store_si256(v + 2, _mm256_add_epi64(_mm256_load_si256(v + 2), one));
        _mm256_store_si256(v + 3, _mm256_add_epi64(_mm256_load_si256(v + 3), one));
    }
}

__attribute__((target("avx512f"))) void Avx512Probe(std::uint64_t* words, std::size_t count) {
    const __m512i one = _mm512_set1_epi64(1);
    for (std::size_t at = 0; at < count; at += 32) {
        std::uint64_t* v = words + at;
        _mm512_store_si512(v, _mm512_add_epi64(_mm512_load_si512(v), one));
        _mm512_store_si512(v + 8, _mm512_add_epi64(_mm512_load_si512(v + 8), one));
        _mm512_store_si512(v + 16, _mm512_add_epi64(_mm512_load_si512(v + 16), one));
        _mm512_store_si512(v + 24, _mm512_add_epi64(_mm512_load_si512(v + 24), one));
    }
}

Probe ProbeOfWidth(int bits) {
    return bits == 512 ? Avx512Probe : bits == 256 ? Avx2Probe : Sse2Probe;
}

struct FreeWords {
    void operator()(std::uint64_t* words) const { std::free(words); }
};

// Bytes and nanoseconds, summed over the iterations.
struct Rate {
    double bytes = 0;
    double ns = 0;

    double GBs() const { return bytes / ns; }
};

// The probe over a buffer of `bytes` until it has moved `moved`, loads and
// stores; the bytes it moved and the time it took.
Rate TimedProbe(Probe probe, std::size_t bytes, std::uint64_t moved) {
    const std::unique_ptr<std::uint64_t[], FreeWords> words(
        static_cast<std::uint64_t*>(std::aligned_alloc(512, bytes)));
    std::fill_n(words.get(), bytes / sizeof(std::uint64_t), 0);
    const std::uint64_t passes = std::max<std::uint64_t>(1, moved / (2 * bytes));
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t pass = 0; pass < passes; ++pass) {
        probe(words.get(), bytes / sizeof(std::uint64_t));
        benchmark::ClobberMemory();
    }
    const auto ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start);
    return {.bytes = static_cast<double>(2 * bytes * passes), .ns = ns.count()};
}

k::KernelSizes ThisMachinesCaches() {
    const auto topology = sys::Topology::OfThisMachine();
    return {.l1Share = topology.CacheShareBytes(1),
            .l2Share = topology.CacheShareBytes(2),
            .l3Share = topology.CacheShareBytes(3)};
}

// On this processor's widest vectors, or on SSE2's as an older one's.
void BM_CacheLevelsAgainstProbe(benchmark::State& state, bool widest) {
    const sys::CpuFeatures features = widest ? sys::ThisProcessorFeatures() : sys::CpuFeatures();
    const k::KernelSizes sizes = ThisMachinesCaches();
    const k::CacheBuffers buffers = k::CacheBuffersFor(sizes);
    const std::array<std::size_t, 3> levelBytes{buffers.l1Bytes, buffers.l2Bytes, buffers.l3Bytes};
    const auto kernel = k::MakeCacheKernel(features, sizes);
    const Probe probe = ProbeOfWidth(k::CacheVectorBits(features));
    std::array<Rate, 3> kernelRates{}, probeRates{};
    for (auto _ : state) {
        const k::UnitResult unit = kernel->RunUnit();
        if (!unit.Correct()) {
            state.SkipWithError("the cache kernel computed a wrong result");
            return;
        }
        for (std::size_t level = 0; level < unit.parts.size(); ++level) {
            kernelRates[level].bytes += static_cast<double>(unit.parts[level].operations);
            kernelRates[level].ns += static_cast<double>(unit.parts[level].ns);
            const Rate probed = TimedProbe(probe, levelBytes[level], unit.parts[level].operations);
            probeRates[level].bytes += probed.bytes;
            probeRates[level].ns += probed.ns;
        }
    }
    state.counters["bits"] = k::CacheVectorBits(features);
    for (std::size_t level = 0; level < levelBytes.size(); ++level) {
        const std::string name = "L" + std::to_string(level + 1);
        state.counters[name + "_KiB"] = static_cast<double>(levelBytes[level] >> 10);
        state.counters[name + "_GBs"] = kernelRates[level].GBs();
        state.counters[name + "_probe_GBs"] = probeRates[level].GBs();
        state.counters[name + "_ratio"] = kernelRates[level].GBs() / probeRates[level].GBs();
    }
}

BENCHMARK_CAPTURE(BM_CacheLevelsAgainstProbe, widest, true)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_CacheLevelsAgainstProbe, sse2, false)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
