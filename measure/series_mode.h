// The plain series: ten checked runs wherever the scheduler puts them, or
// pinned to one CPU. The window's score.
#pragma once

#include <optional>

#include "measure/events.h"
#include "measure/machine.h"
#include "measure/mode.h"
#include "measure/series.h"

namespace measure {

struct SeriesResult {
    std::optional<int> pinnedCpu;
    Series series;
    // Every round's series where more than one was asked for, the first
    // being `series` itself.
    std::vector<Series> rounds;

    bool Verified() const { return series.Verified(); }
    Score Headline() const;
};

struct SeriesMode {
    static constexpr ModeInfo Info{.name = "series",
                                   .option = "--cpu",
                                   .value = OptionValue::Cpu,
                                   .valueName = "N",
                                   .summary = "Pin the series to logical CPU N"};
    using Result = SeriesResult;
    static Measured<Result> Measure(const Request& request, const Machine& machine,
                                    const Events& events);
};

}  // namespace measure
