/*
 * Finds CPUs that are slow beside their peers, and lists wrong runs and disturbed results. For the
 * slow ones, the input is narrowed to one undisturbed result a machine, whose CPUs are pooled into
 * groups and held against their group's median. Wrong runs and disturbances are collected from all
 * the results, older ones included. The narrowed list and the groups point into the caller's
 * vector, which must stay in place meanwhile.
 */
#include "analysis/outliers.h"

#include <map>
#include <tuple>
#include <utility>

#include "measure/statistics.h"

namespace analysis {
namespace {

struct GroupedMean {
    const record::ResultSummary* result;
    const record::CpuMean* cpu;
};

// Processor model, whether virtual, kind of CPU: those judged together.
using Peers = std::tuple<std::string, bool, std::string>;

// Leaves disturbance out, so that FindOutliers can count the results that would have been judged
// but for it.
bool Judged(const record::ResultSummary& result) {
    return !result.cpusTimedAlone.empty() && result.verified;
}

// Each machine's newest judged result, by the time it was measured: a result
// imported late does not hide a later one.
std::vector<const record::ResultSummary*> NewestJudged(
    const std::vector<record::ResultSummary>& results) {
    std::map<std::string, const record::ResultSummary*> newest;  // by machine
    for (const record::ResultSummary& result : results) {
        if (Judged(result) && !result.Disturbed()) {
            // The line break keeps key and name apart, so "ab" with "c" differs from "a" with
            // "bc". A new entry starts as null, and the reference lets the pointer be replaced in
            // place.
            const record::ResultSummary*& found =
                newest[result.machineKey + '\n' + result.machineName];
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

std::vector<SlowCpu> SlowCpus(const std::vector<const record::ResultSummary*>& judged) {
    std::map<Peers, std::vector<GroupedMean>> groups;
    for (const record::ResultSummary* result : judged) {
        for (const record::CpuMean& cpu : result->cpusTimedAlone) {
            groups[{result->processor, result->OnVirtualMachine(), cpu.kind}].push_back(
                {result, &cpu});
        }
    }
    std::vector<SlowCpu> slow;
    for (const auto& [peers, cpus] : groups) {
        std::vector<double> means;
        for (const GroupedMean& cpu : cpus) {
            means.push_back(cpu.cpu->meanUs);
        }
        const double median = measure::Median(means);
        const double spread = measure::ScaledMad(means);
        for (const GroupedMean& cpu : cpus) {
            const double mean = cpu.cpu->meanUs;
            // Both limits must be passed. With a median of 100 and a spread of 0.5 the 3 % floor
            // decides, at 103; with a spread of 2 the limit is 106. The floor matters most when
            // the spread is near zero and tiny gaps would count. A CPU alone in its group equals
            // its median and is not named.
            if (mean > median + 3.0 * spread && mean >= 1.03 * median) {
                slow.push_back({.machine = cpu.result->machineName,
                                .processor = std::get<0>(peers),
                                .cpu = cpu.cpu->cpu,
                                .kind = std::get<2>(peers),
                                .meanUs = mean,
                                .medianUs = median,
                                .resultId = cpu.result->id,
                                .virtualMachine = std::get<1>(peers)});
            }
        }
    }
    return slow;
}

std::optional<std::string> KernelOf(const record::ResultSummary& result, std::optional<int> cpu) {
    // Without a CPU number there is nothing to look up, so the end iterator stands for not found
    // in both cases.
    const auto found = cpu ? result.wrongKernels.find(*cpu) : result.wrongKernels.end();
    return found == result.wrongKernels.end() ? std::nullopt : std::optional(found->second);
}

}  // namespace

// The count of results not judged has no say here.
bool Outliers::NamesAnything() const {
    return !slowCpus.empty() || !wrongRuns.empty() || !disturbed.empty();
}

Outliers FindOutliers(const std::vector<record::ResultSummary>& results) {
    Outliers outliers{.slowCpus = SlowCpus(NewestJudged(results))};
    for (const record::ResultSummary& result : results) {
        for (const std::optional<int>& cpu : result.wrongRunCpus) {
            outliers.wrongRuns.push_back({result.machineName, result.id, result.takenAt,
                                          result.mode, cpu, KernelOf(result, cpu)});
        }
        if (result.Disturbed()) {
            outliers.disturbed.push_back(
                {result.machineName, result.id, result.DisturbedItselfBy()});
            // Counts only those that disturbance kept from being judged, not every disturbed
            // result.
            outliers.notJudged += Judged(result) ? 1 : 0;
        }
    }
    return outliers;
}

}  // namespace analysis
