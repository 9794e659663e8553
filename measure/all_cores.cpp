/*
 * Times one CPU alone, then the whole machine at once, and derives the all-core mean and the
 * scaling ratio from the two. Measure drives it: both series fill one result, slow-looking CPUs
 * are confirmed, wrong ones retested, and the figures are worked out last. SeriesTogether serves
 * the first all-core series and the confirming rounds alike, merging what disturbed each into the
 * same conditions. Series and CPUs are matched by position throughout, so their order must not
 * change on the way.
 */
#include "measure/all_cores.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <span>

#include "measure/per_core.h"
#include "measure/sentences.h"

namespace measure {
namespace {

// With 8 CPUs, 1,000,000 us alone and 1,250,000 us together, 100 * 8 * 1,000,000 / 1,250,000 is
// 640, which gives 6.4.
std::optional<double> MultiCoreRatio(std::size_t cpus, std::int64_t singleMeanUs,
                                     std::int64_t allCoreMeanUs) {
    if (allCoreMeanUs <= 0) {
        return std::nullopt;
    }
    // N CPUs that scale perfectly do N single-core runs in one run's time.
    return std::round(100.0 * static_cast<double>(cpus) * static_cast<double>(singleMeanUs) /
                      static_cast<double>(allCoreMeanUs)) /
           100.0;
}

// One series on every CPU at once, each wrong run told, what the machine
// did meanwhile included in `conditions`.
std::vector<Series> SeriesTogether(const Machine& machine, const std::vector<int>& cpus,
                                   const Events& events, Conditions& conditions) {
    // The probe takes its first readings when constructed, so it is built inside the callback, at
    // the moment the measuring picks, and not here. AfterPinned below needs that callback to have
    // run.
    std::optional<ConditionsProbe> probe;
    const auto concurrent =
        MeasureSeriesOnEachAtOnce(machine, cpus, [&] { probe.emplace(machine.root, cpus); });
    std::map<int, std::int64_t> cpuTimes;
    double widestSpread = 0.0;
    std::vector<Series> series;
    for (std::size_t i = 0; i < concurrent.size(); ++i) {
        // One CPU that was not pinned gives up the whole mode: its figures could belong to another
        // CPU.
        if (!concurrent[i].pinned) {
            throw CannotPin(cpus[i]);
        }
        const Series& measured = concurrent[i].measured.series;
        for (const int run : measured.wrongRuns) {
            events.wrongRun({.cpu = cpus[i], .run = run});
        }
        cpuTimes[cpus[i]] = concurrent[i].measured.cpuTimeNs;
        // A series that has no spread counts as 0 and so cannot hide a wider one.
        widestSpread = std::max(widestSpread, measured.RunSpread().value_or(0.0));
        series.push_back(measured);
    }
    // The closing readings. The CPU times gathered above let the probe tell this program's own
    // load from that of others.
    Conditions together = probe->AfterPinned(cpuTimes);
    together.runSpread = ReportedFraction(widestSpread);
    conditions.Include(together);
    return series;
}

// Every CPU's series at once again, ConfirmingRounds times, each CPU keeping
// its rounds: what one round made look slow is judged on all of them.
void ConfirmTogether(const Machine& machine, const std::vector<int>& cpus, const Events& events,
                     Measured<AllCoresResult>& measured) {
    // The series already taken becomes the first round, ahead of the new ones. The series field
    // itself is left alone here.
    std::vector<CpuSeries>& timed = measured.result.cpus;
    for (CpuSeries& cpu : timed) {
        cpu.rounds.push_back(cpu.series);
    }
    for (int round = 0; round < ConfirmingRounds; ++round) {
        const std::vector<Series> again =
            SeriesTogether(machine, cpus, events, measured.conditions);
        for (std::size_t i = 0; i < again.size(); ++i) {
            timed[i].rounds.push_back(again[i]);
        }
    }
}

}  // namespace

void AllCoresResult::WorkOutFigures() {
    // The runs of all CPUs are pooled, so a CPU with more runs weighs more: 100 and 100 on one,
    // 130 on another give 110, not 115. Confirming rounds are not read here. Milliseconds and
    // microseconds are averaged separately, so one mean need not be the other rounded.
    std::vector<std::int64_t> allRunsMs, allRunsUs;
    for (const CpuSeries& cpu : cpus) {
        allRunsMs.insert(allRunsMs.end(), cpu.series.runsMs.begin(), cpu.series.runsMs.end());
        allRunsUs.insert(allRunsUs.end(), cpu.series.runsUs.begin(), cpu.series.runsUs.end());
    }
    allCoreMeanMs =
        static_cast<std::int32_t>(bench::RoundedMean(std::span<const std::int64_t>(allRunsMs)));
    allCoreMeanUs = bench::RoundedMean(std::span<const std::int64_t>(allRunsUs));
    // Reads allCoreMeanUs, so it must follow the line that sets it.
    multiCoreRatio = MultiCoreRatio(cpus.size(), single.meanUs, allCoreMeanUs);
}

bool AllCoresResult::Verified() const {
    return single.Verified() && AllVerified(cpus);
}

Score AllCoresResult::Headline() const {
    return {.us = static_cast<double>(allCoreMeanUs),
            .ms = allCoreMeanMs,
            .text = Say(Sentence::AllCoreScore, allCoreMeanMs)};
}

// An entry stands for a series, not a CPU: the one timed alone comes first and may be listed again
// for its all-core series.
std::vector<std::optional<int>> AllCoresResult::WrongRunCpus() const {
    std::vector<std::optional<int>> wrong;
    if (!single.Verified()) {
        wrong.emplace_back(singleCpu);
    }
    const auto others = WrongRunCpusOf(cpus);
    wrong.insert(wrong.end(), others.begin(), others.end());
    return wrong;
}

Measured<AllCoresResult> AllCoresMode::Measure(const Request& request, const Machine& machine,
                                               const Events& events) {
    // Needs a machine with at least one CPU; the first listed is the one timed alone.
    const int first = machine.cpus.front().cpu;
    Measured<AllCoresResult> measured;
    measured.usedCpus = machine.CpuNumbers();
    measured.warmup = WarmUp(machine, measured.usedCpus, request.warmup);
    AllCoresResult& result = measured.result;
    result.singleCpu = first;
    {
        WarmedSeries single = MeasureWarmedSeries(machine, first, events);
        // Assigned, not merged, because these are the first conditions; later series add to them
        // through Include.
        measured.conditions = single.conditions;
        result.single = std::move(single.measured.series);
    }
    events.seriesProgress({.cpu = first, .done = 1, .total = 2});

    const std::vector<Series> together =
        SeriesTogether(machine, measured.usedCpus, events, measured.conditions);
    // Pairs by index, which relies on CpuNumbers giving the CPUs in the order of machine.cpus.
    for (std::size_t i = 0; i < together.size(); ++i) {
        result.cpus.push_back({machine.cpus[i], together[i]});
    }
    events.seriesProgress({.done = 2, .total = 2});
    if (AnyLooksSlow(result.cpus, RequestedVariation(request))) {
        ConfirmTogether(machine, measured.usedCpus, events, measured);
    }
    RetestWhereWrong(machine, request, events, result.cpus);
    events.measuringEnded();

    // Last, after the steps that still work on result.cpus, so that the means and the ratio fit
    // the final series.
    result.WorkOutFigures();
    return measured;
}

}  // namespace measure
