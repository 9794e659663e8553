/*
 * Wraps a machine's workload so that a run on the chosen CPU is followed by a busy wait in
 * proportion to its length; the environment is read once, at wrapping.
 */
#include "tests/support/fault/slow_cpu.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace fault {
namespace {

struct SlowCpu {
    int cpu = 0;
    double share = 0.0;
};

std::optional<SlowCpu> FromEnvironment() {
    const char* text = std::getenv("PELLUCOR_SLOW_CPU");
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    const std::string chosen(text);
    const auto at = chosen.find('@');
    // Without an '@' the text counts as unset; a part that is no number throws.
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return SlowCpu{.cpu = std::stoi(chosen.substr(0, at)),
                   .share = std::stod(chosen.substr(at + 1)) / 100.0};
}

// Busy work, not sleep: the CPU stays taken, as a slower one would be.
void SpinFor(std::chrono::steady_clock::duration duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
    }
}

}  // namespace

measure::Machine WithSlowCpu(measure::Machine machine) {
    const auto slow = FromEnvironment();
    if (!slow) {
        return machine;
    }
    // The capture copies the old workload before the assignment replaces it, so the wrapper calls
    // that one and not itself.
    machine.workload = [slow = *slow, workload = machine.workload](bench::TBenchMatrix& matrix,
                                                                   int cpu) {
        const auto start = std::chrono::steady_clock::now();
        workload(matrix, cpu);
        if (cpu == slow.cpu) {
            // With a share of 0.05, a run of 60 ms spins for 3 ms more.
            SpinFor(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                (std::chrono::steady_clock::now() - start) * slow.share));
        }
    };
    return machine;
}

}  // namespace fault
