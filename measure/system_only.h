// The system report alone, without measuring.
#pragma once

#include "measure/events.h"
#include "measure/machine.h"
#include "measure/mode.h"

namespace measure {

struct SystemOnlyResult {
    bool Verified() const { return true; }  // nothing was computed
    Score Headline() const { return {}; }
};

struct SystemOnlyMode {
    static constexpr ModeInfo Info{.name = "system",
                                   .option = "--system",
                                   .summary = "Print the system report alone",
                                   .measures = false,
                                   .asksForRealtime = false};
    using Result = SystemOnlyResult;
    static Measured<Result> Measure(const Request&, const Machine& machine, const Events&) {
        return {.usedCpus = machine.CpuNumbers()};
    }
};

}  // namespace measure
