// The rate of each stress kernel that runs OpenSSL's code, in GB/s of data
// through the library, over whole units as a stress test runs them, each
// checked: the code OpenSSL picked for this processor sets the figure.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdint>

#include "measure/kernels/registry.h"
#include "sys/cpu_features.h"

namespace {

namespace k = measure::kernels;

// The thread's own CPU time: on a machine that others share, the time
// slices they take are not the kernel's.
std::int64_t ThreadNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The registry's kernel, so that its units are those a stress test runs.
void BM_LibraryKernel(benchmark::State& state, const char* name) {
    const auto kernel = k::Prepare(*k::FindKernel(name), sys::ThisProcessorFeatures());
    if (kernel == nullptr) {
        state.SkipWithError("the kernel cannot run here");
        return;
    }
    std::uint64_t bytes = 0;
    const std::int64_t start = ThreadNs();
    for (auto _ : state) {
        const k::UnitResult result = kernel->RunUnit();
        if (!result.Correct()) {
            state.SkipWithError("a unit computed a wrong result");
            return;
        }
        bytes += result.operations;
    }
    state.counters["GB/s"] = static_cast<double>(bytes) / static_cast<double>(ThreadNs() - start);
}

BENCHMARK_CAPTURE(BM_LibraryKernel, sha256, "sha256")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LibraryKernel, aes_gcm, "aes-gcm")->Unit(benchmark::kMillisecond);

}  // namespace
