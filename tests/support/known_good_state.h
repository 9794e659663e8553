// The final state of a correct run, computed once: a test's workload copies
// it, so that a series takes milliseconds instead of half a second.
#pragma once

#include <memory>

#include "bench/workload.h"

inline const bench::TBenchMatrix& KnownGoodFinalState() {
    static const auto matrix = [] {
        auto computed = std::make_unique<bench::TBenchMatrix>();
        bench::RunWorkload(*computed);
        return computed;
    }();
    return *matrix;
}
