// Series whose every run is checked against the known-good final state, on
// one CPU or on several at once, and the typed record of one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "measure/conditions.h"
#include "measure/events.h"
#include "measure/machine.h"
#include "measure/mode.h"
#include "measure/verdict.h"
#include "sys/topology.h"

namespace measure {

// The stack that a thread running a series gets: the window's thread always
// had a megabyte, room for the 720,000-byte matrix and the frames around it.
inline constexpr std::size_t SeriesStackBytes = 0x100000;

struct Series {
    std::vector<std::int32_t> runsMs;  // whole milliseconds: the score's unit
    std::vector<std::int64_t> runsUs;  // the same runs in microseconds
    std::int32_t meanMs = 0;           // the score: rounded half to even
    std::int64_t meanUs = 0;
    std::vector<int> wrongRuns;  // 1-based numbers of the runs that computed wrongly
    Observation observed;

    bool Verified() const { return wrongRuns.empty(); }
    // (slowest - fastest) / fastest run, the slowest run left out where
    // there are three or more: one run that something held up says less of
    // the series than the others that agree. Nothing without a fastest run
    // longer than zero.
    std::optional<double> RunSpread() const;
};

// A series and the CPU it ran on, with that CPU's place in the machine.
struct CpuSeries {
    sys::LogicalCpu place;
    Series series;
    // Every round's series where more than one was asked for, the first
    // being `series` itself.
    std::vector<Series> rounds;
    std::optional<Retest> retest;  // where it computed wrongly and was measured again
    std::optional<CpuVerdict> verdict;

    // Every round's runs right: a wrong run in a later round is as wrong as
    // one in the first.
    bool Verified() const;
    // The wrong runs of every round, numbered across the rounds: the third
    // run of the second round is run 13.
    std::vector<std::int64_t> WrongRunsAcrossRounds() const;
};

// Every round verified: `rounds` where there are several, else `first`.
bool EveryRoundVerified(const Series& first, const std::vector<Series>& rounds);

// A CPU's mean and its 95 % interval: with two rounds or more, the mean of
// the rounds' means and Student's t over them, which holds the value its
// series give in the long run; with one, its runs' mean and interval, which
// holds only what this round's runs say (rounds taken at other moments
// differ by more than one round's runs show).
struct CpuMean {
    double meanUs = 0.0;
    std::optional<Interval> interval95;
    bool overRounds = false;
};
CpuMean CpuMeanOf(const CpuSeries& cpu);
// Each round's mean; the one series' where it ran one.
std::vector<double> RoundMeansUs(const CpuSeries& cpu);

// The runs' microseconds as figures to compute with.
std::vector<double> RunsUs(const Series& series);

// What every mode of series tells of its CPUs (see ResultOfMode); `alone`
// where each CPU ran its series with no other running.
std::vector<TimedCpu> TimedCpusOf(const std::vector<CpuSeries>& cpus, bool alone);
std::vector<double> RunsUsOf(const std::vector<CpuSeries>& cpus);  // every CPU's together
std::vector<std::optional<int>> WrongRunCpusOf(const std::vector<CpuSeries>& cpus);
// Each CPU held against the others of its kind.
void JudgeCpus(std::vector<CpuSeries>& cpus, const Judging& judging);

// Whether one round's runs make any CPU look slow beside its kind: a
// suspicion that more rounds confirm or clear, never a verdict itself.
bool AnyLooksSlow(const std::vector<CpuSeries>& firstRound, const HostVariation& variation);

// Where one round makes a CPU look slow, this many more rounds of every CPU
// are measured before it is judged: a verdict rests on how the CPUs compare
// round by round, not on one round's runs, and five ratios give a t that
// asks for far less of a lead than three do.
inline constexpr int ConfirmingRounds = 4;

// The variation that Measure resolved for the request; where a mode is
// measured without it, a virtual machine's default, the wider.
HostVariation RequestedVariation(const Request& request);

// The measurement cannot go on where a CPU refuses a thread.
CannotMeasure CannotPin(int cpu);

// Pins the calling thread, or ends the measurement saying which CPU refused.
void PinOrThrow(const Machine& machine, int cpu);

struct MeasuredSeries {
    Series series;
    std::int64_t cpuTimeNs = 0;  // the CPU time of the thread that ran it
};

// One series on `cpu` (UnpinnedCpu: wherever the calling thread runs); after
// every run, outside its timed bracket, the matrix is checked. Each wrong
// run is told to `events` when the series ends.
MeasuredSeries MeasureSeries(const Machine& machine, int cpu, const Events& events);

// One series on `cpu`, pinned there, after a run that warms it (see
// Machine::WarmUpOn): its figures, from the probe on, hold nothing of that run.
struct WarmedSeries {
    MeasuredSeries measured;
    Conditions conditions;  // of the series alone
};
WarmedSeries MeasureWarmedSeries(const Machine& machine, int cpu, const Events& events);

// The workload, untimed and unchecked, on each of `cpus` at once for
// `duration`: a processor measured cold boosts higher than it will under
// load, and a warm-up takes that out. The warm-up asked for, for the record;
// nothing for none.
std::optional<std::chrono::seconds> WarmUp(const Machine& machine, const std::vector<int>& cpus,
                                           std::chrono::seconds duration);

// A series whose runs agree with each other but whose mean is more than 10 %
// above the fastest earlier series of the same CPU: something slowed the
// whole series down. Notes it in `conditions` under `cpu`.
inline constexpr double SlowerThanEarlierLimit = 0.10;
void NoteSlowerThanEarlier(const std::vector<Series>& rounds, int cpu, Conditions& conditions);

// A CPU that computed wrongly, measured again alone: three more series,
// unless the request says to stop at the first error.
inline constexpr int RetestSeries = 3;
void RetestWhereWrong(const Machine& machine, const Request& request, const Events& events,
                      std::vector<CpuSeries>& cpus);

struct ConcurrentSeries {
    bool pinned = false;  // false: the thread could not be pinned and ran nothing
    MeasuredSeries measured;
};

// One series on each of `cpus` at the same time: a thread per CPU, pinned to
// it, with a matrix of its own, that warms its CPU by one run; all are
// released together once every thread is in place and warm, right after
// `whenInPlace` (which starts what is to be read over the series alone).
// Results in the order of `cpus`. Throws CannotMeasure, having timed
// nothing, when a thread cannot be started.
std::vector<ConcurrentSeries> MeasureSeriesOnEachAtOnce(const Machine& machine,
                                                        const std::vector<int>& cpus,
                                                        const std::function<void()>& whenInPlace);

}  // namespace measure
