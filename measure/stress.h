// The stability test: the stress kernels (the x87 workload, the vector and
// integer units, the caches, memory) in turn on every CPU at once, or on
// one CPU at a time in turn, for a set time, every unit checked. It runs at
// whatever priority the process has: a stress test leaves the desktop
// usable.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "measure/events.h"
#include "measure/machine.h"
#include "measure/mode.h"
#include "measure/stress/result.h"
#include "measure/stress/timeline.h"
#include "sys/translation.h"

namespace measure {

// The kernels that a stress test of `request` runs on `machine`, by name,
// as the journal keeps them.
std::vector<std::string> StressKernelNames(const Request& request, const Machine& machine);

struct StressMode {
    static constexpr ModeInfo Info{
        .name = "stress",
        .option = "--stress",
        .value = OptionValue::Duration,
        .valueName = "TIME",
        .summary =
            N_("Stability test for TIME (90s, 15m, 1h30m), each CPU warmed by one untimed run"),
        .asksForRealtime = false,
        .takes = {ModeOption::Cycle, ModeOption::StopOnError, ModeOption::Resume,
                  ModeOption::Kernels, ModeOption::Pattern, ModeOption::Memory}};
    using Result = StressResult;
    // One CPU at a time for too short a time to reach every CPU.
    static std::optional<std::string> Refusal(const Request& request, const Machine& machine);
    // Ends on time, on an interrupt, or at the first wrong result when the
    // request says so. A CPU that computes wrongly is not used again.
    static Measured<Result> Measure(const Request& request, const Machine& machine,
                                    const Events& events);
};

}  // namespace measure
