// A pinned series on each CPU in turn: which cores are fastest.
#pragma once

#include <optional>
#include <vector>

#include "measure/events.h"
#include "measure/machine.h"
#include "measure/mode.h"
#include "measure/series.h"
#include "sys/translation.h"

namespace measure {

struct PerCoreResult {
    std::vector<CpuSeries> cpus;
    // (slowest - fastest) / fastest CPU mean, to four decimals.
    std::optional<double> meanSpread;

    bool Verified() const;
    const CpuSeries& Fastest() const;  // by mean; `cpus` is never empty
    const CpuSeries& Slowest() const;
    // The host's variation between measurements that it was judged with;
    // a virtual machine's default, the wider, in a result read back.
    HostVariation variation = DefaultVariation(true);

    // The fastest and slowest CPU by the mean of their rounds, named only
    // where round by round the slowest's lead over the fastest is beyond the
    // noise as a slow CPU's over its kind must be, every pair of CPUs being
    // a comparison. One round never names them: rounds taken at other
    // moments differ by more than its runs show, so nothing one round says
    // can tell which way the noise would put them.
    struct Extremes {
        const CpuSeries* fastest = nullptr;
        const CpuSeries* slowest = nullptr;
    };
    std::optional<Extremes> DistinctExtremes() const;  // what the words and pages mark
    // What meanSpread is worked out to from the CPUs' means.
    std::optional<double> SpreadOfMeans() const;
    Score Headline() const;
    std::vector<double> HeadlineRunsUs() const { return RunsUsOf(cpus); }
    std::vector<TimedCpu> TimedCpus() const { return TimedCpusOf(cpus, true); }
    std::vector<std::optional<int>> WrongRunCpus() const { return WrongRunCpusOf(cpus); }
    Ending HowItEnded() const { return {}; }
    void Judge(const Judging& judging) {
        variation = judging.variation;
        JudgeCpus(cpus, judging);
    }
};

struct PerCoreMode {
    static constexpr ModeInfo Info{
        .name = "per-core",
        .option = "--per-core",
        .summary = N_("One pinned series on each CPU in turn, each CPU warmed by one untimed run"),
        .takes = {ModeOption::Series, ModeOption::Warmup}};
    using Result = PerCoreResult;
    static std::optional<std::string> Refusal(const Request&, const Machine&) { return {}; }
    static Measured<Result> Measure(const Request& request, const Machine& machine,
                                    const Events& events);
};

// The mean of the CPUs' mean run times in µs; nothing without a CPU.
std::optional<double> MeanOfCpuMeans(const std::vector<CpuSeries>& cpus);

// Every CPU's series verified.
bool AllVerified(const std::vector<CpuSeries>& cpus);

}  // namespace measure
