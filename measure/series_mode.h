// The plain series: ten checked runs wherever the scheduler puts them, or
// pinned to one CPU. The window's score.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "measure/events.h"
#include "measure/machine.h"
#include "measure/mode.h"
#include "measure/series.h"
#include "sys/translation.h"

namespace measure {

struct SeriesResult {
    std::optional<int> pinnedCpu;
    Series series;
    // Every round's series where more than one was asked for, the first
    // being `series` itself.
    std::vector<Series> rounds;

    bool Verified() const { return EveryRoundVerified(series, rounds); }
    Score Headline() const;
    std::vector<double> HeadlineRunsUs() const { return RunsUs(series); }
    // Not a CPU of its own: the scheduler may have moved it about.
    std::vector<TimedCpu> TimedCpus() const { return {}; }
    std::vector<std::optional<int>> WrongRunCpus() const;
    Ending HowItEnded() const { return {}; }
    void Judge(const Judging&) {}  // one series: none to hold it against
};

struct SeriesMode {
    static constexpr ModeInfo Info{.name = "series",
                                   .option = "--cpu",
                                   .value = OptionValue::Cpu,
                                   .valueName = "N",
                                   .summary = N_("Pin the series to logical CPU N"),
                                   .takes = {ModeOption::Series, ModeOption::Warmup}};
    using Result = SeriesResult;
    // A CPU this process may not run on.
    static std::optional<std::string> Refusal(const Request& request, const Machine& machine);
    static Measured<Result> Measure(const Request& request, const Machine& machine,
                                    const Events& events);
};

}  // namespace measure
