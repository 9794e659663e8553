// One CPU alone, then every CPU at once: the all-core mean and how well
// the processor scales.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "measure/events.h"
#include "measure/machine.h"
#include "measure/mode.h"
#include "measure/series.h"
#include "sys/translation.h"

namespace measure {

struct AllCoresResult {
    int singleCpu = 0;
    Series single;                // that CPU alone
    std::vector<CpuSeries> cpus;  // every CPU at once
    std::int32_t allCoreMeanMs = 0;
    std::int64_t allCoreMeanUs = 0;
    // N CPUs x single-core mean / all-core mean, to two decimals: N would
    // be perfect scaling.
    std::optional<double> multiCoreRatio;

    // The all-core means and the multi-core ratio, worked out from `single`
    // and `cpus`.
    void WorkOutFigures();

    bool Verified() const;
    Score Headline() const;
    std::vector<double> HeadlineRunsUs() const { return RunsUsOf(cpus); }
    std::vector<TimedCpu> TimedCpus() const { return TimedCpusOf(cpus, false); }
    std::vector<std::optional<int>> WrongRunCpus() const;
    Ending HowItEnded() const { return {}; }
    void Judge(const Judging& judging) { JudgeCpus(cpus, judging); }
};

struct AllCoresMode {
    static constexpr ModeInfo Info{
        .name = "all-cores",
        .option = "--all-cores",
        .summary = N_("Single-core, then all-core series, each CPU warmed by one untimed run"),
        .takes = {ModeOption::Warmup}};
    using Result = AllCoresResult;
    static std::optional<std::string> Refusal(const Request&, const Machine&) { return {}; }
    static Measured<Result> Measure(const Request& request, const Machine& machine,
                                    const Events& events);
};

}  // namespace measure
