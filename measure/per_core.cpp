/*
 * Times a series on each CPU in turn, for one round or several, and works out how far the CPUs lie
 * apart. Measure collects the series in `rounds`, indexed like machine.cpus, and then builds one
 * entry per CPU from them. The first round supplies the headline, the spread, and the fastest and
 * slowest CPU; only DistinctExtremes weighs all rounds. Verdicts are not given here: Judge sets
 * them, and the variation DistinctExtremes uses, once the result is complete.
 */
#include "measure/per_core.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "measure/sentences.h"

namespace measure {
namespace {

bool ByMean(const CpuSeries& a, const CpuSeries& b) {
    return a.series.meanUs < b.series.meanUs;
}

}  // namespace

// Each CPU weighs the same: means of 52000 and 54000 µs give 53000.
std::optional<double> MeanOfCpuMeans(const std::vector<CpuSeries>& cpus) {
    if (cpus.empty()) {
        return std::nullopt;
    }
    double sum = 0.0;
    for (const CpuSeries& cpu : cpus) {
        sum += static_cast<double>(cpu.series.meanUs);
    }
    return sum / static_cast<double>(cpus.size());
}

// True for an empty list as well.
bool AllVerified(const std::vector<CpuSeries>& cpus) {
    return std::ranges::all_of(cpus, &CpuSeries::Verified);
}

bool PerCoreResult::Verified() const {
    return AllVerified(cpus);
}

// Means of 50000 and 52000 µs give 2000 / 50000 = 0.04. A fastest mean of zero, which would be
// divided by, yields nothing.
std::optional<double> PerCoreResult::SpreadOfMeans() const {
    const auto fastest = Fastest().series.meanUs;
    if (fastest <= 0) {
        return std::nullopt;
    }
    return ReportedFraction(static_cast<double>(Slowest().series.meanUs - fastest) /
                            static_cast<double>(fastest));
}

// The first of equals, so where all CPUs tie, this is the first CPU and Slowest the last. The
// reference points into `cpus` and holds only until that vector changes.
const CpuSeries& PerCoreResult::Fastest() const {
    return *std::ranges::minmax_element(cpus, ByMean).min;
}

const CpuSeries& PerCoreResult::Slowest() const {
    // The last of equals.
    return *std::ranges::minmax_element(cpus, ByMean).max;
}

// Picks the two CPUs by their means, then compares them within each round, so that a slow spell
// covering a whole round largely cancels out: 54000 against 52000 µs is a ratio of about 1.038.
// The pointers handed back point into `cpus`.
std::optional<PerCoreResult::Extremes> PerCoreResult::DistinctExtremes() const {
    const auto byMean = [](const CpuSeries& cpu) { return CpuMeanOf(cpu).meanUs; };
    const auto [fastest, slowest] = std::ranges::minmax_element(cpus, {}, byMean);
    const std::vector<double> fast = RoundMeansUs(*fastest);
    const std::vector<double> slow = RoundMeansUs(*slowest);
    std::vector<double> ratios;
    for (std::size_t round = 0; round < std::min(fast.size(), slow.size()); ++round) {
        ratios.push_back(slow[round] / fast[round]);
    }
    // Each round's ratio moves with both CPUs' moments.
    HostVariation ofTwo = variation;
    // Two independent variations add as squares, hence the root of two: 0.010 becomes about 0.014.
    ofTwo.relative *= std::sqrt(2.0);
    // The fastest and slowest are picked out of all pairs, so chance had that many tries: 8 CPUs
    // make 8 * 7 / 2 = 28 comparisons.
    const int cpuCount = static_cast<int>(cpus.size());
    if (!LeadOverRoundsOf(ratios, ofTwo, cpuCount * (cpuCount - 1) / 2).beyondNoise) {
        return std::nullopt;
    }
    return Extremes{.fastest = &*fastest, .slowest = &*slowest};
}

// One figure where the fastest and slowest CPU round alike: "52-52 ms"
// would read as a range.
Score PerCoreResult::Headline() const {
    const auto fastest = Fastest().series.meanMs;
    const auto slowest = Slowest().series.meanMs;
    // Results are compared by the mean over all CPUs, while the text shows the two ends.
    return {.us = MeanOfCpuMeans(cpus),
            .ms = std::nullopt,
            .text = fastest == slowest ? Say(Sentence::PerCpuScore, fastest)
                                       : Say(Sentence::PerCpuScoreRange, fastest, slowest)};
}

namespace {

// Gives AnyLooksSlow its input before the result exists; every CPU must have at least one series
// by then.
std::vector<CpuSeries> FirstRound(const Machine& machine,
                                  const std::vector<std::vector<Series>>& rounds) {
    std::vector<CpuSeries> first;
    for (std::size_t i = 0; i < machine.cpus.size(); ++i) {
        first.push_back({machine.cpus[i], rounds[i].front()});
    }
    return first;
}

// Round by round, every CPU once a round: a slow spell of the machine then
// falls on all CPUs alike, not on one.
void MeasureRounds(const Machine& machine, const Events& events, int roundCount,
                   Measured<PerCoreResult>& measured, std::vector<std::vector<Series>>& rounds) {
    // Progress counts on from rounds already measured. With 4 CPUs, one round done and two more to
    // come, `done` is 4 and `total` 12, and the second CPU of the next round reports 6.
    const std::size_t done = rounds.front().size() * machine.cpus.size();
    const std::size_t total = done + static_cast<std::size_t>(roundCount) * machine.cpus.size();
    for (int round = 0; round < roundCount; ++round) {
        for (std::size_t i = 0; i < machine.cpus.size(); ++i) {
            const int cpu = machine.cpus[i].cpu;
            const WarmedSeries warmed = MeasureWarmedSeries(machine, cpu, events);
            measured.conditions.Include(warmed.conditions);
            rounds[i].push_back(warmed.measured.series);
            events.seriesProgress(
                {.cpu = cpu,
                 .done = static_cast<int>(
                     done + static_cast<std::size_t>(round) * machine.cpus.size() + i + 1),
                 .total = static_cast<int>(total)});
        }
    }
}

}  // namespace

Measured<PerCoreResult> PerCoreMode::Measure(const Request& request, const Machine& machine,
                                             const Events& events) {
    Measured<PerCoreResult> measured;
    measured.usedCpus = machine.CpuNumbers();
    measured.warmup = WarmUp(machine, measured.usedCpus, request.warmup);
    std::vector<std::vector<Series>> rounds(machine.cpus.size());
    // At least one round, even for a request of zero or less: the code below reads each CPU's
    // first series.
    MeasureRounds(machine, events, std::max(1, request.series), measured, rounds);
    // A lone round cannot tell a slow CPU from a slow moment, so a suspicion is checked with
    // further rounds. A request for several rounds gets no extra ones.
    if (rounds.front().size() == 1 &&
        AnyLooksSlow(FirstRound(machine, rounds), RequestedVariation(request))) {
        MeasureRounds(machine, events, ConfirmingRounds, measured, rounds);
    }
    PerCoreResult& result = measured.result;
    for (std::size_t i = 0; i < machine.cpus.size(); ++i) {
        // Must come before the move below, which empties rounds[i]. A CPU with a single series
        // keeps its own `rounds` empty.
        NoteSlowerThanEarlier(rounds[i], machine.cpus[i].cpu, measured.conditions);
        result.cpus.push_back({machine.cpus[i], rounds[i].front()});
        if (rounds[i].size() > 1) {
            result.cpus.back().rounds = std::move(rounds[i]);
        }
    }
    // Needs the finished list of CPUs, and comes before measuringEnded because a retest still
    // measures.
    RetestWhereWrong(machine, request, events, result.cpus);
    events.measuringEnded();
    result.meanSpread = result.SpreadOfMeans();
    return measured;
}

}  // namespace measure
