// Which kernels a stress test runs, and which one each unit of a CPU runs.
// They are chosen once, before any work, so that every thread dispatches on
// the same answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measure/kernels/kernel.h"
#include "measure/stress/result.h"
#include "sys/cpu_features.h"

namespace measure {

struct KernelChoice {
    std::vector<const kernels::KernelEntry*> chosen;  // in the registry's order
    std::vector<std::string> skipped;                 // one line each: why this processor cannot
    std::vector<LackedKernel> lacked;                 // each asked, by name or by default
    std::optional<std::string> refusal;               // one line: nothing is left to run
};

// `named` empty: every kernel this processor runs.
KernelChoice ChooseKernels(const std::vector<std::string>& named, const sys::CpuFeatures& features);

// The kernel of a CPU's unit, counted from 0: each CPU starts at its own
// place in the rotation, so that at any moment neighbouring CPUs load
// different units, and meets every kernel in as many units as there are.
std::size_t KernelOfUnit(std::size_t cpuIndex, std::int64_t unit, std::size_t kernelCount);

}  // namespace measure
