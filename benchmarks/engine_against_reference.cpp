// The engine's time against a plain compilation of the same operations,
// alternated in one process so that both see the same clock speed, caches
// and neighbours:
//
//   build/release/benchmarks/pellucor-engine-against-reference [ROUNDS]
//
// Each round times one run of each, in turns that swap their order, and
// gives the engine's time over the reference's; the median of the rounds
// and their spread are printed last. It ends with status 1 when the two do
// not leave the matrix bit for bit alike.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/workload.h"
#include "benchmarks/engine_reference.h"

namespace {

using Workload = void (*)(bench::TBenchMatrix&);

double SecondsOf(Workload workload, bench::TBenchMatrix& matrix) {
    const auto start = std::chrono::steady_clock::now();
    workload(matrix);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool SameResult(bench::TBenchMatrix& engine, bench::TBenchMatrix& reference) {
    bench::RunWorkload(engine);
    engine_reference::RunWorkload(reference);
    return std::memcmp(engine.data(), reference.data(), sizeof engine) == 0;
}

// Engine time over reference time, one entry a round.
std::vector<double> Ratios(int rounds, bench::TBenchMatrix& engine,
                           bench::TBenchMatrix& reference) {
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double engineSeconds = 0;
        double referenceSeconds = 0;
        if (round % 2 == 0) {
            engineSeconds = SecondsOf(bench::RunWorkload, engine);
            referenceSeconds = SecondsOf(engine_reference::RunWorkload, reference);
        } else {
            referenceSeconds = SecondsOf(engine_reference::RunWorkload, reference);
            engineSeconds = SecondsOf(bench::RunWorkload, engine);
        }
        std::printf("round %2d: engine %.2f ms, reference %.2f ms, ratio %.3f\n", round + 1,
                    engineSeconds * 1e3, referenceSeconds * 1e3, engineSeconds / referenceSeconds);
        ratios.push_back(engineSeconds / referenceSeconds);
    }
    return ratios;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: %s [ROUNDS]\n", argv[0]);
        return 2;
    }
    // On the heap, as two matrices of 720 kB each would crowd a small stack.
    const auto engine = std::make_unique<bench::TBenchMatrix>();
    const auto reference = std::make_unique<bench::TBenchMatrix>();
    if (!SameResult(*engine, *reference)) {
        std::fprintf(stderr, "the reference does not give the engine's result\n");
        return 1;
    }
    std::vector<double> ratios = Ratios(rounds, *engine, *reference);
    std::sort(ratios.begin(), ratios.end());
    std::printf("engine / reference: median %.3f, range %.3f-%.3f over %d rounds\n",
                ratios[ratios.size() / 2], ratios.front(), ratios.back(), rounds);
    return SameResult(*engine, *reference) ? 0 : 1;
}
