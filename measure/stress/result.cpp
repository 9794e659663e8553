/*
 * Turns the per-CPU counts of a stress test into what is reported: each CPU's outcome, the
 * headline sentence, the timed CPUs and the verdicts. Result settles a CPU's outcome from its
 * pinning, wrong runs and verified runs, and CpusWith sorts the CPUs by it for Verified, Headline
 * and HowItEnded. Judge is the one step that writes: it stores a verdict in each CPU it judges,
 * which TimedCpus passes on, so it has to come first where those verdicts are wanted.
 */
#include "measure/stress/result.h"

#include <algorithm>

#include "measure/kernels/registry.h"
#include "measure/sentences.h"
#include "sys/topology.h"

namespace measure {

std::optional<std::string> StressCpuResult::FailingKernel() const {
    // The wrong runs decide, not the kernels' counts: without one, no kernel is named whatever the
    // counts hold.
    if (wrongRuns.empty()) {
        return std::nullopt;
    }
    for (const StressKernelResult& kernel : kernels) {
        if (kernel.wrongUnits > 0) {
            return kernel.name;
        }
    }
    // With no kernel counts at all the runs are taken as the workload's, and so is the fault; with
    // counts that show no wrong unit, the kernel stays unnamed.
    return kernels.empty() ? std::optional<std::string>(measure::kernels::WorkloadKernel().name)
                           : std::nullopt;
}

std::int64_t StressCpuResult::WorkloadRunsVerified() const {
    if (kernels.empty()) {
        return runsVerified;
    }
    const auto workload = std::ranges::find(kernels, measure::kernels::WorkloadKernel().name,
                                            &StressKernelResult::name);
    // Counts that lack the workload mean that it verified nothing here: 0, not runsVerified, which
    // holds the other kernels' runs.
    return workload == kernels.end() ? 0 : workload->unitsVerified;
}

kernels::RateUnit StressKernelResult::RateUnit() const {
    const kernels::KernelEntry* entry = kernels::FindKernel(name);
    return entry != nullptr ? entry->rateUnit : kernels::RateUnit::Operations;
}

std::optional<double> RateOf(kernels::RateUnit unit, std::uint64_t operations,
                             std::int64_t workNs) {
    // A work time of zero or less has no rate, which also keeps the division below from a zero
    // divisor.
    if (workNs <= 0) {
        return std::nullopt;
    }
    const double perNs = static_cast<double>(operations) / static_cast<double>(workNs);
    // 8,000 operations in 2,000 ns are 4 a nanosecond: 4 for flops or bytes, whose unit names
    // already say giga, and 4e9 for plain operations.
    return unit == kernels::RateUnit::Operations ? perNs * 1e9 : perNs;
}

std::string_view RateUnitName(kernels::RateUnit unit) {
    switch (unit) {
    case kernels::RateUnit::Flops: return "GFLOP/s";
    case kernels::RateUnit::Bytes: return "GB/s";
    default: return "operations/s";
    }
}

std::string_view PatternName(bool bursts) {
    return bursts ? "bursts" : "steady";
}

StressCpuResult::Outcome StressCpuResult::Result() const {
    // Failure is asked first: one wrong run outweighs any number verified, and an unpinned CPU
    // with no runs is Failed, not NotTested.
    if (!pinned || !wrongRuns.empty()) {
        return Outcome::Failed;
    }
    return runsVerified > 0 ? Outcome::Passed : Outcome::NotTested;
}

std::string_view OutcomeName(StressCpuResult::Outcome outcome) {
    switch (outcome) {
    case StressCpuResult::Outcome::Failed: return "failed";
    case StressCpuResult::Outcome::NotTested: return "not_tested";
    default: return "passed";
    }
}

std::vector<int> StressResult::CpusWith(StressCpuResult::Outcome outcome) const {
    std::vector<int> found;
    for (const StressCpuResult& cpu : cpus) {
        if (cpu.Result() == outcome) {
            found.push_back(cpu.cpu);
        }
    }
    return found;
}

bool StressResult::Verified() const {
    return CpusWith(StressCpuResult::Outcome::Failed).empty();
}

Score StressResult::Headline() const {
    std::int64_t runs = 0;
    for (const StressCpuResult& cpu : cpus) {
        runs += cpu.runsVerified;
    }
    const auto failed = CpusWith(StressCpuResult::Outcome::Failed);
    const auto untested = CpusWith(StressCpuResult::Outcome::NotTested);
    // Milliseconds to seconds with the fraction kept: 90,500 becomes 90.5.
    const double seconds = static_cast<double>(duration.count()) / 1000.0;
    const std::string failedCpus = sys::FormatCpuList(failed);
    const std::string untestedCpus = sys::FormatCpuList(untested);
    // Run times under a stress test are not a score.
    if (untested.empty()) {
        return {.text = failed.empty() ? Say(Sentence::StressPassed, seconds, runs)
                                       : Say(Sentence::StressFailed, seconds, runs, failedCpus)};
    }
    return {.text =
                failed.empty()
                    ? Say(Sentence::StressPassedUntested, seconds, runs, untestedCpus)
                    : Say(Sentence::StressFailedUntested, seconds, runs, failedCpus, untestedCpus)};
}

std::vector<TimedCpu> StressResult::TimedCpus() const {
    std::vector<TimedCpu> timed;
    for (const StressCpuResult& cpu : cpus) {
        if (cpu.meanUs) {
            timed.push_back(
                {.cpu = cpu.cpu,
                 .kind = cpu.kind,
                 .meanUs = static_cast<double>(*cpu.meanUs),
                 .verdict = cpu.verdict ? std::optional(cpu.verdict->verdict) : std::nullopt});
        }
    }
    return timed;
}

std::vector<std::optional<int>> StressResult::WrongRunCpus() const {
    std::vector<std::optional<int>> wrong;
    for (const StressCpuResult& cpu : cpus) {
        if (!cpu.wrongRuns.empty()) {
            wrong.emplace_back(cpu.cpu);
        }
    }
    return wrong;
}

Ending StressResult::HowItEnded() const {
    return {.interruptedBy = interruptedBy,
            .untestedCpus = CpusWith(StressCpuResult::Outcome::NotTested)};
}

// A stress test keeps no runs, only their mean: its slowness is judged by
// the wider margin, and only where the mean is of enough runs. A CPU that
// ran nothing has no figures to judge.
void StressResult::Judge(const Judging& judging) {
    std::vector<CpuFacts> facts;
    // Pointers into cpus, filled in step with facts so that verdicts[i] belongs to judged[i]; cpus
    // must not grow or shrink before the last loop is done.
    std::vector<StressCpuResult*> judged;
    for (StressCpuResult& cpu : cpus) {
        // A CPU left out here keeps whatever verdict it had.
        if (cpu.runsVerified > 0 || !cpu.wrongRuns.empty()) {
            CpuFacts cpuFacts =
                ObservedFacts(cpu.cpu, cpu.observed, judging.conditions, judging.machineChecks);
            cpuFacts.kind = cpu.kind;
            if (cpu.meanUs) {
                cpuFacts.meanUs = static_cast<double>(*cpu.meanUs);
                // The mean is of workload runs alone, so counting other kernels' runs would make
                // it look better founded than it is.
                cpuFacts.runsInMean = cpu.WorkloadRunsVerified();
            }
            cpuFacts.wrongRuns = cpu.wrongRuns;
            cpuFacts.faultyIn = cpu.FailingKernel();
            if (cpu.retest) {
                cpuFacts.retest =
                    Retest{.series = cpu.retest->units, .wrongSeries = cpu.retest->wrongUnits};
            }
            facts.push_back(std::move(cpuFacts));
            judged.push_back(&cpu);
        }
    }
    const std::vector<CpuVerdict> verdicts = measure::Judge(facts, judging.variation);
    for (std::size_t i = 0; i < judged.size(); ++i) {
        judged[i]->verdict = verdicts[i];
    }
}

}  // namespace measure
