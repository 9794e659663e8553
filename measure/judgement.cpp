/*
 * Turns the CPUs of a finished result into plain facts, has Judge weigh them against each other,
 * and writes each verdict back to its CPU. JudgeCpus picks the results that have cpus, and
 * JudgeEach does the work through the overloads of Judged and FactsOf, so a new element type needs
 * one of each.
 */
#include "measure/judgement.h"

#include <type_traits>

namespace measure {
namespace {

// Holds references only, so it must not outlive the arguments of JudgeCpus.
struct Context {
    const Conditions& conditions;
    const std::map<int, std::uint64_t>& machineChecks;
};

CpuFacts ObservedFacts(int cpu, const Observation& observed, const Context& context) {
    const auto checks = context.machineChecks.find(cpu);
    // A CPU missing from the map counts as having 0 machine checks.
    return {.cpu = cpu,
            .machineChecks = checks == context.machineChecks.end() ? 0 : checks->second,
            .ghz = observed.clock ? std::optional(observed.clock->ghz) : std::nullopt,
            .throttleCountRose = context.conditions.throttledCpus.contains(cpu),
            .maxTemperatureC = observed.maxTemperatureC,
            .criticalTemperatureC = observed.criticalTemperatureC};
}

CpuFacts FactsOf(const CpuSeries& cpu, const Context& context) {
    CpuFacts facts = ObservedFacts(cpu.place.cpu, cpu.series.observed, context);
    facts.kind = cpu.place.kind;
    facts.meanUs = static_cast<double>(cpu.series.meanUs);
    facts.meanInterval95 = StatisticsOf(cpu.series.runsUs).meanInterval95;
    facts.wrongRuns.assign(cpu.series.wrongRuns.begin(), cpu.series.wrongRuns.end());
    facts.retest = cpu.retest;
    return facts;
}

// A stress test keeps no runs, only their mean: its slowness is judged by
// the wider margin.
CpuFacts FactsOf(const StressCpuResult& cpu, const Context& context) {
    CpuFacts facts = ObservedFacts(cpu.cpu, cpu.observed, context);
    facts.kind = cpu.kind;
    // The 0 is for a CPU that passed Judged by its wrong runs alone and has no mean.
    facts.meanUs = static_cast<double>(cpu.meanUs.value_or(0));
    facts.wrongRuns = cpu.wrongRuns;
    return facts;
}

bool Judged(const CpuSeries&) {
    return true;
}

// A CPU that ran nothing has no figures to judge.
bool Judged(const StressCpuResult& cpu) {
    return cpu.meanUs.has_value() || !cpu.wrongRuns.empty();
}

template <typename Cpu>
void JudgeEach(std::vector<Cpu>& cpus, const Context& context) {
    std::vector<CpuFacts> facts;
    std::vector<Cpu*> judged;
    for (Cpu& cpu : cpus) {
        if (Judged(cpu)) {
            facts.push_back(FactsOf(cpu, context));
            judged.push_back(&cpu);
        }
    }
    // Judge gets all the facts in one call because a verdict depends on the other CPUs. The
    // verdicts are matched by position: if the middle one of three CPUs is skipped, verdicts[1]
    // belongs to the third. A skipped CPU keeps the verdict it had.
    const std::vector<CpuVerdict> verdicts = Judge(facts);
    for (std::size_t i = 0; i < judged.size(); ++i) {
        judged[i]->verdict = verdicts[i];
    }
}

}  // namespace

void JudgeCpus(ModeResult& result, const Conditions& conditions,
               const std::map<int, std::uint64_t>& machineChecksByCpu) {
    const Context context{conditions, machineChecksByCpu};
    std::visit(
        [&](auto& modeResult) {
            // Modes whose result has no cpus pass through unchanged.
            if constexpr (requires { modeResult.cpus; }) {
                JudgeEach(modeResult.cpus, context);
            }
        },
        result);
}

}  // namespace measure
