/*
 * Finds what stands out in a set of result summaries: slow CPUs, slow machines, wrong runs and
 * disturbed results. CPUs are judged on one result for each machine, the one NewestJudged picks,
 * while machines are judged on the medians of all their usable headline scores. Both paths group
 * scores by Peers and leave the decision to SlowerThanTheOthers. FindOutliers runs them and then
 * walks all the results once more for wrong runs and disturbance, which need no peers.
 */
#include "analysis/outliers.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "analysis/margins.h"
#include "measure/all_cores.h"
#include "measure/series_mode.h"
#include "measure/statistics.h"

namespace analysis {
namespace {

// Both pointers lead into the caller's summaries, cpu into result's own cpusTimedAlone, so the
// summaries must outlive the groups.
struct GroupedMean {
    const record::ResultSummary* result;
    const record::CpuMean* cpu;
};

// Processor model, whether virtual, kind of CPU (or mode): those judged together.
using Peers = std::tuple<std::string, bool, std::string>;

// Key and name together identify a machine, so two names under one key count as two machines. The
// line break keeps the two parts from running into each other.
std::string MachineOf(const record::ResultSummary& result) {
    return result.machineKey + '\n' + result.machineName;
}

bool TimesCpusAlone(const record::ResultSummary& result) {
    return !result.cpusTimedAlone.empty() && result.verified;
}

bool JudgesAnyCpu(const record::ResultSummary& result) {
    return std::ranges::any_of(result.cpusTimedAlone, [&result](const record::CpuMean& cpu) {
        return result.SpeaksFor(cpu.cpu);
    });
}

// Each machine's newest result that judges any of its CPUs, by the time it
// was measured: a result imported late does not hide a later one.
std::vector<const record::ResultSummary*> NewestJudged(
    const std::vector<record::ResultSummary>& results) {
    std::map<std::string, const record::ResultSummary*> newest;  // by machine
    for (const record::ResultSummary& result : results) {
        if (TimesCpusAlone(result) && JudgesAnyCpu(result)) {
            // A reference to the map's slot: a machine seen for the first time gets a null pointer
            // here, which the next test fills, and later results replace it only when newer.
            const record::ResultSummary*& found = newest[MachineOf(result)];
            if (found == nullptr || result.NewerThan(*found)) {
                found = &result;
            }
        }
    }
    std::vector<const record::ResultSummary*> judged;
    for (const auto& [machine, result] : newest) {
        judged.push_back(result);
    }
    return judged;
}

std::map<Peers, std::vector<GroupedMean>> JudgedCpusByPeers(
    const std::vector<const record::ResultSummary*>& judged) {
    std::map<Peers, std::vector<GroupedMean>> groups;
    for (const record::ResultSummary* result : judged) {
        for (const record::CpuMean& cpu : result->cpusTimedAlone) {
            if (result->SpeaksFor(cpu.cpu)) {
                // A machine adds one entry for each CPU it speaks for, so CPUs of the same machine
                // and kind are also each other's peers.
                groups[{result->processor, result->OnVirtualMachine(), cpu.kind}].push_back(
                    {result, &cpu});
            }
        }
    }
    return groups;
}

// Counts only within the results that were picked, so CPUs of a machine's older results do not add
// to it.
int CpusLeftOut(const std::vector<const record::ResultSummary*>& judged) {
    int left = 0;
    for (const record::ResultSummary* result : judged) {
        left += static_cast<int>(std::ranges::count_if(
            result->cpusTimedAlone,
            [result](const record::CpuMean& cpu) { return !result->SpeaksFor(cpu.cpu); }));
    }
    return left;
}

std::vector<SlowCpu> SlowCpus(const std::vector<const record::ResultSummary*>& judged) {
    std::vector<SlowCpu> slow;
    for (const auto& [peers, cpus] : JudgedCpusByPeers(judged)) {
        std::vector<Judged> scores;
        for (const GroupedMean& cpu : cpus) {
            // Pushed in the order of cpus, so that index i below means the same CPU in both
            // vectors. Each CPU takes the variation of its whole result.
            scores.push_back({cpu.cpu->meanUs, cpu.result->variation});
        }
        for (std::size_t i = 0; i < cpus.size(); ++i) {
            if (const auto median = SlowerThanTheOthers(scores, i)) {
                slow.push_back({.machine = cpus[i].result->machineName,
                                .processor = std::get<0>(peers),
                                .cpu = cpus[i].cpu->cpu,
                                .kind = std::get<2>(peers),
                                .meanUs = cpus[i].cpu->meanUs,
                                .medianUs = *median,
                                .resultId = cpus[i].result->id,
                                .virtualMachine = std::get<1>(peers)});
            }
        }
    }
    return slow;
}

// The modes whose headline is one machine's speed: a single series, and
// all CPUs at once.
bool ScoresTheMachine(const record::ResultSummary& result) {
    // The check for headlineUs is what lets SlowMachines dereference it without asking again.
    return (result.mode == measure::SeriesMode::Info.name ||
            result.mode == measure::AllCoresMode::Info.name) &&
           result.verified && result.headlineUs && !result.Disturbed();
}

struct MachineScores {
    std::string name;
    std::vector<double> us, variations;
};

SlowMachine SlowMachineOf(const Peers& peers, const MachineScores& machine, double scoreUs,
                          double medianUs) {
    return {.machine = machine.name,
            .processor = std::get<0>(peers),
            .mode = std::get<2>(peers),
            .scoreUs = scoreUs,
            .medianUs = medianUs,
            .results = static_cast<int>(machine.us.size()),
            .virtualMachine = std::get<1>(peers)};
}

// Works in two passes: first it gathers each machine's scores under its peers, then it compares
// the machines within each group. A machine that has results in both modes is judged once in each.
std::vector<SlowMachine> SlowMachines(const std::vector<record::ResultSummary>& results) {
    std::map<Peers, std::map<std::string, MachineScores>> groups;
    for (const record::ResultSummary& result : results) {
        if (ScoresTheMachine(result)) {
            MachineScores& machine = groups[{result.processor, result.OnVirtualMachine(),
                                             result.mode}][MachineOf(result)];
            machine.name = result.machineName;
            machine.us.push_back(*result.headlineUs);
            machine.variations.push_back(result.variation);
        }
    }
    std::vector<SlowMachine> slow;
    for (const auto& [peers, machines] : groups) {
        std::vector<Judged> scores;
        for (const auto& [key, machine] : machines) {
            // Each machine counts once, however many results it has: scores of 100, 102 and 130
            // become 102, and three variations of 0.02 become about 0.0115.
            scores.push_back({measure::Median(machine.us), VariationOfMedian(machine.variations)});
        }
        // Counts along with the second walk over the same unchanged map, whose fixed order makes
        // scores[i] belong to the machine at hand.
        std::size_t i = 0;
        for (const auto& [key, machine] : machines) {
            if (const auto median = SlowerThanTheOthers(scores, i)) {
                slow.push_back(SlowMachineOf(peers, machine, scores[i].us, *median));
            }
            ++i;
        }
    }
    return slow;
}

// Without a CPU number the lookup goes straight to end(), so a missing number and a CPU with no
// entry both give nothing.
std::optional<std::string> KernelOf(const record::ResultSummary& result, std::optional<int> cpu) {
    const auto found = cpu ? result.wrongKernels.find(*cpu) : result.wrongKernels.end();
    return found == result.wrongKernels.end() ? std::nullopt : std::optional(found->second);
}

}  // namespace

// The counts of what was not judged do not matter here: with only those above zero, the answer is
// still false.
bool Outliers::NamesAnything() const {
    return !slowCpus.empty() || !slowMachines.empty() || !wrongRuns.empty() || !disturbed.empty();
}

Outliers FindOutliers(const std::vector<record::ResultSummary>& results) {
    // Picked once and used for both the slow CPUs and the count of those left out, so the two
    // describe the same results.
    const auto judged = NewestJudged(results);
    Outliers outliers{.slowCpus = SlowCpus(judged),
                      .slowMachines = SlowMachines(results),
                      .cpusNotJudged = CpusLeftOut(judged)};
    for (const record::ResultSummary& result : results) {
        for (const std::optional<int>& cpu : result.wrongRunCpus) {
            outliers.wrongRuns.push_back({result.machineName, result.id, result.takenAt,
                                          result.mode, cpu, KernelOf(result, cpu)});
        }
        if (result.Disturbed()) {
            outliers.disturbed.push_back({result.machineName, result.id, result.DisturbedItselfBy(),
                                          result.DisturbedCpus()});
            // The conditional applies to the whole && expression, so this adds 1 only for a
            // disturbed, verified result that timed CPUs alone and speaks for none of them.
            outliers.notJudged += TimesCpusAlone(result) && !JudgesAnyCpu(result) ? 1 : 0;
        }
    }
    return outliers;
}

}  // namespace analysis
