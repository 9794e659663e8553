// The system report alone, without measuring.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "measure/events.h"
#include "measure/machine.h"
#include "measure/mode.h"
#include "sys/translation.h"

namespace measure {

// Nothing was computed, so there is nothing to tell.
struct SystemOnlyResult {
    // True although no run was checked: there is no wrong run to hold against it.
    bool Verified() const { return true; }
    Score Headline() const { return {}; }
    std::vector<double> HeadlineRunsUs() const { return {}; }
    std::vector<TimedCpu> TimedCpus() const { return {}; }
    std::vector<std::optional<int>> WrongRunCpus() const { return {}; }
    Ending HowItEnded() const { return {}; }
    void Judge(const Judging&) {}
};

struct SystemOnlyMode {
    // N_ only marks the summary for translation; a constexpr value cannot hold a text looked up at
    // run time.
    static constexpr ModeInfo Info{.name = "system",
                                   .option = "--system",
                                   .summary = N_("Print the system report alone"),
                                   .measures = false,
                                   .asksForRealtime = false};
    using Result = SystemOnlyResult;
    // The braces make an empty optional, not an empty text, so no request is refused.
    static std::optional<std::string> Refusal(const Request&, const Machine&) { return {}; }
    static Measured<Result> Measure(const Request&, const Machine& machine, const Events&) {
        // Gives the machine's CPU numbers though none of them ran any work here; the other fields
        // keep their defaults.
        return {.usedCpus = machine.CpuNumbers()};
    }
};

}  // namespace measure
