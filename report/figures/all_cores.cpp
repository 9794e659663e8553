// One CPU alone, then every CPU at once: the all-core mean and how well the
// processor scales.
#include <fmt/format.h>

#include "report/figures/cells.h"
#include "sys/translation.h"

namespace report {
namespace {

// Times are exported in seconds: a mean of 56250 µs becomes 0.05625.
std::vector<Metric> AllCoreMetrics(const measure::AllCoresResult& result) {
    std::vector<Metric> metrics{{"pellucor_single_core_run_duration_seconds",
                                 "gauge",
                                 "Mean time of one run on one CPU alone, before all ran at once.",
                                 {{"cpu", std::to_string(result.singleCpu)}},
                                 static_cast<double>(result.single.meanUs) / 1e6},
                                {"pellucor_all_core_run_duration_seconds",
                                 "gauge",
                                 "Mean time of one run while every CPU ran at once.",
                                 {},
                                 static_cast<double>(result.allCoreMeanUs) / 1e6}};
    // Left out where the result has no ratio. By the formula in the help text, 8 CPUs with 50 ms
    // alone and 80 ms together give 8 * 50 / 80 = 5.
    if (result.multiCoreRatio) {
        metrics.push_back({"pellucor_multi_core_ratio",
                           "gauge",
                           "CPUs times the single-core mean over the all-core mean; the CPU "
                           "count would be perfect scaling.",
                           {},
                           *result.multiCoreRatio});
    }
    return metrics;
}

}  // namespace

// The blocks are read in order: the CPU alone, the CPUs together, their mean, then the ratio. The
// chart's CPU ranking keeps its defaults, so this mode names no fastest or slowest CPU.
ModeFigures DescribeMode(const measure::AllCoresResult& result, const Variation& variation) {
    ModeFigures figures{.heading = _("Per CPU")};
    auto& blocks = figures.blocks;
    // Two whole sentences instead of an inserted yes or no, so that each can be translated as one.
    blocks.emplace_back(Line{fmt::format(
        fmt::runtime(result.single.Verified()
                         ? _("Single core: CPU {} alone, mean {} ms ({} µs), verified: yes")
                         : _("Single core: CPU {} alone, mean {} ms ({} µs), verified: no")),
        result.singleCpu, result.single.meanMs, result.single.meanUs)});
    blocks.emplace_back(
        Line{fmt::format(fmt::runtime(_("All {} CPUs at once:")), result.cpus.size())});
    for (Block& block : CpuSeriesBlocks(result.cpus, variation)) {
        blocks.push_back(std::move(block));
    }
    blocks.emplace_back(
        Line{fmt::format(fmt::runtime(_("All-core mean: {} ms ({} µs); smaller is faster")),
                         result.allCoreMeanMs, result.allCoreMeanUs)});
    // The same condition as in AllCoreMetrics, so the sentence and the metric appear or are
    // missing together.
    if (result.multiCoreRatio) {
        // The numbered placeholders let the CPU count appear twice from one argument.
        blocks.emplace_back(
            Line{fmt::format(fmt::runtime(_("Multi-core ratio: {0:.2f} ({1} CPUs; {1} would be "
                                            "perfect scaling)")),
                             *result.multiCoreRatio, result.cpus.size())});
    }
    // By reference, because the address of each series is kept for the charts: a copy would be
    // gone after its turn of the loop. The pointers hold as long as `result` lives and its `cpus`
    // are not changed.
    for (const measure::CpuSeries& cpu : result.cpus) {
        AddSeriesMetrics(figures.metrics, cpu.series,
                         {{"cpu", std::to_string(cpu.place.cpu)}, {"kind", cpu.place.kind}});
        figures.charts.cpuSeries.push_back(&cpu);
    }
    // The run on one CPU alone gets its metric here, not from the loop above, which covers just
    // the runs made together.
    for (Metric& metric : AllCoreMetrics(result)) {
        figures.metrics.push_back(std::move(metric));
    }
    return figures;
}

}  // namespace report
