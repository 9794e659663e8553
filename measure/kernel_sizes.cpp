/*
 * Turns the shares and memory figures of a machine into sizes for the kernels' buffers, and words
 * a refusal when a request asks for more memory than is available.
 */
#include "measure/kernel_sizes.h"

#include <fmt/format.h>

#include "measure/kernels/memory.h"
#include "sys/memory.h"
#include "sys/translation.h"

namespace measure {

kernels::KernelSizes KernelSizesFor(const Request& request, const Machine& machine,
                                    std::size_t memoryCpus) {
    return {.l1Share = machine.l1Share,
            .l2Share = machine.l2Share,
            .l3Share = machine.l3Share,
            .memoryBytes = kernels::MemoryBytesPerCpu(
                request.memoryBytes, sys::AvailableMemoryBytes(machine.root), memoryCpus)};
}

std::optional<std::string> MemoryRefusal(const Request& request, const Machine& machine) {
    const auto available = sys::AvailableMemoryBytes(machine.root);
    // An amount that was not given or an available figure that is not known refuses nothing, and a
    // request for exactly what is available passes.
    if (!request.memoryBytes || !available || *request.memoryBytes <= *available) {
        return std::nullopt;
    }
    // Shifting by 20 rounds down to whole MiB: 1610612736 bytes print as 1536.
    return fmt::format(fmt::runtime(_("--memory {} MiB is more than the {} MiB available")),
                       *request.memoryBytes >> 20, *available >> 20);
}

}  // namespace measure
