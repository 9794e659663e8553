// The stability test: every CPU's runs verified and wrong, its verdict,
// which CPUs failed or were never reached, and the timeline of the test.
#include <fmt/format.h>

#include <chrono>

#include "report/figures/cells.h"
#include "sys/topology.h"
#include "sys/translation.h"

namespace report {
namespace {

using measure::StressCpuResult;
using Outcome = StressCpuResult::Outcome;

// A person reads whether the CPU failed; a program reads its outcome.
Cell OutcomeCell(Outcome outcome) {
    switch (outcome) {
    case Outcome::Failed: return Said(_("yes"), std::string(OutcomeName(outcome)));
    case Outcome::NotTested: return Said(_("untested"), std::string(OutcomeName(outcome)));
    default: return Said(_("no"), std::string(OutcomeName(outcome)));
    }
}

Cell MeanMsCell(const StressCpuResult& cpu) {
    if (!cpu.meanUs) {
        return Unknown();
    }
    return {fmt::format("{:.1f}", static_cast<double>(*cpu.meanUs) / 1000.0), "", true};
}

Cell MeanUsCell(const StressCpuResult& cpu) {
    return cpu.meanUs ? Cell{"", std::to_string(*cpu.meanUs), true} : Unknown();
}

Table CpuTable(const measure::StressResult& result) {
    Table table{.columns = {
                    {"cpu", _("CPU"), Reader::Both, Align::Right, 4, 0},
                    {"kind", "", Reader::Program},
                    {"runs_verified", _("Runs verified"), Reader::Both, Align::Right, 14},
                    {"", _("Mean ms"), Reader::Person, Align::Right, 8},
                    {"mean_us", "", Reader::Program},
                    {"clock_ghz", _("GHz"), Reader::Both, Align::Right, 5},
                    {"max_temperature_c", "°C", Reader::Both, Align::Right, 4},
                    {"verdict", _("Verdict"), Reader::Both, Align::Left, 9, 2},
                    {"result", _("Failed"), Reader::Both, Align::Left, 8, 2},
                    {"", _("Wrong runs"), Reader::Person, Align::Left},
                }};
    for (const StressCpuResult& cpu : result.cpus) {
        table.rows.push_back({Whole(cpu.cpu), Words(cpu.kind), Whole(cpu.runsVerified),
                              MeanMsCell(cpu), MeanUsCell(cpu), ClockCell(cpu.observed),
                              TemperatureCell(cpu.observed), VerdictCell(cpu.verdict),
                              OutcomeCell(cpu.Result()), Said(NumberList(cpu.wrongRuns), "")});
    }
    return table;
}

Line Header(const measure::StressResult& result) {
    const std::string how =
        result.cycle
            ? fmt::format(fmt::runtime(_("one CPU at a time, {} s each")), result.cycle->count())
            : std::string(_("every CPU at once"));
    return {
        fmt::format(fmt::runtime(result.interruptedBy ? _("Stress test: {} of {} ({}), interrupted")
                                                      : _("Stress test: {} of {} ({})")),
                    FormatClock(std::chrono::duration_cast<std::chrono::seconds>(result.duration)),
                    FormatClock(result.planned), how)};
}

std::vector<Line> Outcomes(const measure::StressResult& result) {
    const auto failed = result.CpusWith(Outcome::Failed);
    const auto untested = result.CpusWith(Outcome::NotTested);
    std::vector<Line> lines;
    if (!failed.empty()) {
        lines.push_back(
            {fmt::format(fmt::runtime(_("Failed: CPU {}")), sys::FormatCpuList(failed))});
    } else if (untested.empty()) {
        lines.push_back({_("No CPU failed.")});
    }
    if (!untested.empty()) {
        lines.push_back({fmt::format(fmt::runtime(_("Not tested: CPU {} (the test ended before it "
                                                    "ran there)")),
                                     sys::FormatCpuList(untested))});
    }
    return lines;
}

std::vector<Metric> Metrics(const measure::StressResult& result) {
    std::vector<Metric> metrics;
    for (const StressCpuResult& cpu : result.cpus) {
        const Labels labels{{"cpu", std::to_string(cpu.cpu)}};
        metrics.push_back({"pellucor_stress_runs_verified_total", "counter",
                           "Runs of a stress test that computed the known-good result.", labels,
                           static_cast<double>(cpu.runsVerified)});
        metrics.push_back({"pellucor_wrong_runs_total", "counter",
                           "Runs that computed a wrong result: the CPU does not compute reliably.",
                           labels, static_cast<double>(cpu.wrongRuns.size())});
        metrics.push_back({"pellucor_stress_cpu_tested", "gauge",
                           "1 where the stress test ran on the CPU, 0 where it never got there.",
                           labels, cpu.Result() == Outcome::NotTested ? 0.0 : 1.0});
    }
    metrics.push_back({"pellucor_stress_duration_seconds",
                       "gauge",
                       "How long the stress test ran.",
                       {},
                       static_cast<double>(result.duration.count()) / 1000.0});
    return metrics;
}

// The last run the sample before a wrong run saw of its CPU, else the
// CPU's mean: where on a chart of run times the wrong run is marked.
double HeightMs(const measure::StressResult& result, const StressCpuResult& cpu,
                std::chrono::milliseconds at) {
    std::optional<std::int64_t> lastRunUs;
    for (const auto& sample : result.timeline) {
        if (sample.at > at) {
            break;
        }
        for (const auto& seen : sample.cpus) {
            if (seen.cpu == cpu.cpu && seen.lastRunUs) {
                lastRunUs = seen.lastRunUs;
            }
        }
    }
    return static_cast<double>(lastRunUs.value_or(cpu.meanUs.value_or(0))) / 1000.0;
}

std::vector<WrongRunMark> WrongRuns(const measure::StressResult& result) {
    std::vector<WrongRunMark> marks;
    for (const StressCpuResult& cpu : result.cpus) {
        for (std::size_t i = 0; i < cpu.wrongRuns.size(); ++i) {
            WrongRunMark mark{.cpu = cpu.cpu,
                              .run = cpu.wrongRuns[i],
                              .text = fmt::format(fmt::runtime(_("CPU {}, its run {}")), cpu.cpu,
                                                  cpu.wrongRuns[i])};
            if (i < cpu.wrongRunsAt.size()) {
                mark.at = cpu.wrongRunsAt[i];
                mark.heightMs = HeightMs(result, cpu, *mark.at);
                mark.text = fmt::format(
                    fmt::runtime(_("CPU {}, its run {}, at {} into the test")), cpu.cpu,
                    cpu.wrongRuns[i],
                    FormatClock(std::chrono::duration_cast<std::chrono::seconds>(*mark.at)));
            }
            marks.push_back(mark);
        }
    }
    return marks;
}

}  // namespace

ModeFigures DescribeMode(const measure::StressResult& result) {
    ModeFigures figures{.heading = _("Stress test"),
                        .blocks = {Header(result), CpuTable(result)},
                        .metrics = Metrics(result),
                        .charts = {.timeline = &result.timeline, .wrongRuns = WrongRuns(result)}};
    std::vector<JudgedCpu> judged;
    for (const StressCpuResult& cpu : result.cpus) {
        judged.push_back({cpu.cpu, &cpu.verdict});
    }
    figures.blocks.emplace_back(VerdictReasons(judged));
    for (Line& line : Outcomes(result)) {
        figures.blocks.emplace_back(std::move(line));
    }
    return figures;
}

}  // namespace report
