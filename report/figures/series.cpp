// The plain series: its ten runs, their mean and statistics, and whether
// every run computed the known-good result.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "report/figures/cells.h"
#include "sys/translation.h"

namespace report {
namespace {

// Runs are numbered from one here, as RunsTable numbers them: its caller passes the index plus
// one. A bare index would look up the run before.
bool Wrong(const measure::Series& series, int run) {
    return std::ranges::find(series.wrongRuns, run) != series.wrongRuns.end();
}

// Builds two forms of the same runs side by side, cells in rows and ready text in lines, so a
// change to what a run tells has to be made in both.
Table RunsTable(const measure::SeriesResult& result) {
    const measure::Series& series = result.series;
    Table table{.columns = {{"cpu", "", Reader::Program},
                            {"run", _("Run")},
                            {"ms", _("ms")},
                            {"us", _("µs")},
                            {"verified", _("Verified"), Reader::Both, Align::Left}}};
    const Cell cpu = result.pinnedCpu ? Whole(*result.pinnedCpu) : Unknown();
    for (std::size_t i = 0; i < series.runsMs.size(); ++i) {
        const int run = static_cast<int>(i + 1);
        // The list in microseconds may be shorter than the one in milliseconds. This test keeps
        // the index within it: a run beyond its end gets an unknown cell, and its text line prints
        // 0 in that field.
        const bool timedInUs = i < series.runsUs.size();
        table.rows.push_back(
            {cpu, Whole(run), Whole(series.runsMs[i]),
             timedInUs ? Whole(series.runsUs[i]) : Unknown(),
             Wrong(series, run) ? Said(_("no"), "false") : Said(_("yes"), "true")});
        table.lines.push_back(
            fmt::format(fmt::runtime(Wrong(series, run) ? _("Run {:>2}: {:>5} ms {:>9} µs  WRONG "
                                                            "RESULT")
                                                        : _("Run {:>2}: {:>5} ms {:>9} µs")),
                        run, series.runsMs[i], timedInUs ? series.runsUs[i] : 0));
    }
    return table;
}

Line Verification(const measure::Series& series) {
    if (series.Verified()) {
        return {fmt::format(fmt::runtime(_("All {} runs computed the known-good result.")),
                            series.runsMs.size())};
    }
    // The count of wrong runs picks the sentence, and the join fills its one placeholder: runs 3
    // and 7 read as "Runs 3, 7 computed wrong results".
    return {fmt::format(
        fmt::runtime(series.wrongRuns.size() == 1
                         ? _("Run {} computed a wrong result: this processor does not compute "
                             "reliably, and the mean is not a valid score.")
                         : _("Runs {} computed wrong results: this processor does not compute "
                             "reliably, and the mean is not a valid score.")),
        fmt::join(series.wrongRuns, ", "))};
}

}  // namespace

ModeFigures DescribeMode(const measure::SeriesResult& result, const Variation& variation) {
    const measure::Series& series = result.series;
    ModeFigures figures{.heading = _("The series")};
    auto& blocks = figures.blocks;
    if (result.pinnedCpu) {
        blocks.emplace_back(
            Line{fmt::format(fmt::runtime(_("Pinned to CPU {}")), *result.pinnedCpu)});
    }
    blocks.emplace_back(RunsTable(result));
    blocks.emplace_back(Line{fmt::format(fmt::runtime(_("Mean: {} ms ({} µs); smaller is faster")),
                                         series.meanMs, series.meanUs)});
    for (Line& line : StatisticsLines(series, variation)) {
        blocks.emplace_back(std::move(line));
    }
    // Either line may be absent and then adds no block. The loop variable is a copy because the
    // elements of an initializer list are const and could not be moved from.
    for (auto line :
         {RoundsLine(result.rounds, std::nullopt, variation), ObservedLine(series.observed)}) {
        if (line) {
            blocks.emplace_back(std::move(*line));
        }
    }
    blocks.emplace_back(Verification(series));
    // A series that was not pinned has no CPU number, so its label says "any" and the label itself
    // is there in both cases.
    AddSeriesMetrics(figures.metrics, series,
                     {{"cpu", result.pinnedCpu ? std::to_string(*result.pinnedCpu) : "any"}});
    return figures;
}

}  // namespace report
