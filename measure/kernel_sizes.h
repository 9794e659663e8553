// What sizes the stress kernels' buffers on a machine: its caches, and the
// memory it has available or the test was given.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "measure/kernels/kernel.h"
#include "measure/machine.h"
#include "measure/mode.h"

namespace measure {

// For a test in which `memoryCpus` CPUs run the memory kernel at once.
kernels::KernelSizes KernelSizesFor(const Request& request, const Machine& machine,
                                    std::size_t memoryCpus);

// Why the memory asked for cannot be tested: more than is available.
std::optional<std::string> MemoryRefusal(const Request& request, const Machine& machine);

}  // namespace measure
