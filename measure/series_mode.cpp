/*
 * Turns a request into one or more checked series run one after another on the calling thread, and
 * reports the first as the score. Refusal compares a requested CPU with the allowed ones; Measure
 * warms up, pins, measures and then gathers the conditions. Further rounds count towards
 * verification and the conditions, never the headline.
 */
#include "measure/series_mode.h"

#include <fmt/format.h>

#include <algorithm>

#include "measure/sentences.h"
#include "sys/topology.h"
#include "sys/translation.h"

namespace measure {

Score SeriesResult::Headline() const {
    return {.us = static_cast<double>(series.meanUs),
            .ms = series.meanMs,
            .text = Say(Sentence::SeriesScore, series.meanMs)};
}

std::vector<std::optional<int>> SeriesResult::WrongRunCpus() const {
    if (Verified()) {
        return {};
    }
    // One entry even when unpinned: an empty optional then says that a run was wrong on no known
    // CPU.
    return {pinnedCpu};
}

std::optional<std::string> SeriesMode::Refusal(const Request& request, const Machine& machine) {
    const std::vector<int> allowed = machine.CpuNumbers();
    if (request.cpu && std::ranges::find(allowed, *request.cpu) == allowed.end()) {
        return fmt::format(
            fmt::runtime(_("--cpu {}: this process may not run on CPU {} (allowed: {})")),
            *request.cpu, *request.cpu, sys::FormatCpuList(allowed));
    }
    return std::nullopt;
}

Measured<SeriesResult> SeriesMode::Measure(const Request& request, const Machine& machine,
                                           const Events& events) {
    const int cpu = request.cpu.value_or(UnpinnedCpu);
    Measured<SeriesResult> measured;
    // Unpinned, the scheduler may pick any allowed CPU, so all are warmed up and probed.
    measured.usedCpus = request.cpu ? std::vector<int>{cpu} : machine.CpuNumbers();
    measured.warmup = WarmUp(machine, measured.usedCpus, request.warmup);
    if (request.cpu) {
        PinOrThrow(machine, cpu);
    }
    const ConditionsProbe probe(machine.root, measured.usedCpus);
    std::vector<Series> rounds;
    std::int64_t cpuTimeNs = 0;
    double widestSpread = 0.0;
    // A request for 0 series still measures one, which rounds.front() below relies on.
    for (int round = 0; round < std::max(1, request.series); ++round) {
        const MeasuredSeries series = MeasureSeries(machine, cpu, events);
        cpuTimeNs += series.cpuTimeNs;
        widestSpread = std::max(widestSpread, series.series.RunSpread().value_or(0.0));
        rounds.push_back(series.series);
        if (request.series > 1) {
            events.seriesProgress({.cpu = request.cpu, .done = round + 1, .total = request.series});
        }
    }
    events.measuringEnded();
    measured.conditions =
        request.cpu ? probe.AfterPinned({{cpu, cpuTimeNs}}) : probe.AfterUnpinned(cpuTimeNs);
    // Set only after the assignment above, which replaces the whole of the conditions.
    measured.conditions.runSpread = ReportedFraction(widestSpread);
    NoteSlowerThanEarlier(rounds, cpu, measured.conditions);
    measured.result = {.pinnedCpu = request.cpu, .series = rounds.front()};
    // The first series is copied out before this move; a single round leaves the result's rounds
    // empty.
    if (rounds.size() > 1) {
        measured.result.rounds = std::move(rounds);
    }
    return measured;
}

}  // namespace measure
