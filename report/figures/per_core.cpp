// A series on each CPU in turn: every CPU a row, and which is fastest.
#include <fmt/format.h>

#include "report/figures/cells.h"
#include "sys/translation.h"

namespace report {
namespace {

std::string MeanMs(const measure::CpuSeries& cpu) {
    return fmt::format(fmt::runtime(_("{:.1f} ms")), measure::CpuMeanOf(cpu).meanUs / 1000.0);
}

// Which CPU is fastest only where the rounds leave no doubt of it.
Line ExtremesLine(const measure::PerCoreResult& result) {
    const double spread = Shown(100.0 * result.meanSpread.value_or(0.0), 1);
    if (const auto extremes = result.DistinctExtremes()) {
        return {fmt::format(fmt::runtime(_("Fastest: CPU {} ({}); slowest: CPU {} ({}); spread "
                                           "{:.1f} %")),
                            extremes->fastest->place.cpu, MeanMs(*extremes->fastest),
                            extremes->slowest->place.cpu, MeanMs(*extremes->slowest), spread)};
    }
    if (result.cpus.front().rounds.size() < 2) {
        // Rounds taken at other moments differ by more than one round's runs show.
        return {fmt::format(fmt::runtime(_("Spread {:.1f} %; one round cannot tell the fastest "
                                           "CPU from the slowest (--series 3 can).")),
                            spread)};
    }
    return {fmt::format(fmt::runtime(_("The CPUs are indistinguishable within the noise between "
                                       "rounds; spread {:.1f} %")),
                        spread)};
}

}  // namespace

ModeFigures DescribeMode(const measure::PerCoreResult& result, const Variation& variation) {
    ModeFigures figures{.heading = _("Per CPU"), .blocks = CpuSeriesBlocks(result.cpus, variation)};
    if (result.cpus.size() > 1) {
        figures.blocks.emplace_back(ExtremesLine(result));
    }
    for (const measure::CpuSeries& cpu : result.cpus) {
        AddSeriesMetrics(figures.metrics, cpu.series,
                         {{"cpu", std::to_string(cpu.place.cpu)}, {"kind", cpu.place.kind}});
        figures.charts.cpuSeries.push_back(&cpu);
    }
    figures.charts.ranksCpus = true;
    if (const auto extremes = result.DistinctExtremes()) {
        figures.charts.fastest = extremes->fastest;
        figures.charts.slowest = extremes->slowest;
    }
    return figures;
}

}  // namespace report
