#include "measure/verdict.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <utility>

#include "measure/sentences.h"

namespace measure {
namespace {

// Searched in both directions, by verdict and by name, so each verdict and each name may stand
// here once. A new verdict needs its row, or it would be named "ok".
constexpr std::array<std::pair<Verdict, std::string_view>, 6> Names{{
    {Verdict::Ok, "ok"},
    {Verdict::Slow, "slow"},
    {Verdict::Hot, "hot"},
    {Verdict::Throttled, "throttled"},
    {Verdict::Disturbed, "disturbed"},
    {Verdict::Faulty, "faulty"},
}};

// Below the noise floor of any machine a difference says nothing, however
// tight the runs.
constexpr double SlowAtLeast = 0.01;
// A stress test's mean alone, which no runs stand beside, by at least this.
constexpr double SlowWithoutInterval = 0.03;
// A lead smaller than this many times the host's variation between moments
// is one that quiet CPUs show by chance, whatever a test over a few rounds
// says: of fifteen quiet CPUs over five rounds, one in a few hundred
// measurements still came out ahead by 1.5 times.
constexpr double SlowInVariations = 2.0;
// Shared among the tests made at once.
constexpr double FamilyTail = 0.05;
// A share of the kind's median: where that is 4.0 GHz, a clock below 3.8 GHz is behind.
constexpr double ClockBehindBy = 0.05;
// In degrees below the critical temperature, the limit included: with 100 °C critical, 95 °C is
// already hot.
constexpr double HotWithinC = 5.0;

struct KindMedians {
    int cpus = 0;
    std::optional<double> meanUs;
    std::optional<double> ghz;
    std::vector<double> roundMeansUs;  // each round's, where every CPU of the kind has it
};

// Each round's median of the CPUs' means in that round, as far as every CPU
// of the kind ran it.
std::vector<double> RoundMedians(const std::vector<const CpuFacts*>& kind) {
    // `kind` must hold at least one CPU, which MediansByKind ensures by making a group only when
    // it adds a CPU to it. The shortest list sets the number of rounds: CPUs with 5, 5 and 3
    // rounds leave 3, and a CPU with none leaves none.
    std::size_t rounds = kind.front()->roundMeansUs.size();
    for (const CpuFacts* cpu : kind) {
        rounds = std::min(rounds, cpu->roundMeansUs.size());
    }
    std::vector<double> medians;
    for (std::size_t round = 0; round < rounds; ++round) {
        std::vector<double> means;
        for (const CpuFacts* cpu : kind) {
            means.push_back(cpu->roundMeansUs[round]);
        }
        medians.push_back(Median(std::move(means)));
    }
    return medians;
}

std::map<std::string, KindMedians> MediansByKind(const std::vector<CpuFacts>& cpus) {
    std::map<std::string, std::vector<double>> means, clocks;
    std::map<std::string, std::vector<const CpuFacts*>> kinds;
    for (const CpuFacts& cpu : cpus) {
        kinds[cpu.kind].push_back(&cpu);
        if (cpu.meanUs) {
            means[cpu.kind].push_back(*cpu.meanUs);
        }
        if (cpu.ghz) {
            clocks[cpu.kind].push_back(*cpu.ghz);
        }
    }
    std::map<std::string, KindMedians> medians;
    for (const auto& [kind, cpusOfKind] : kinds) {
        medians[kind].cpus = static_cast<int>(cpusOfKind.size());
        if (means.contains(kind)) {
            medians[kind].meanUs = Median(means.at(kind));
        }
        medians[kind].roundMeansUs = RoundMedians(cpusOfKind);
        if (clocks.contains(kind)) {
            medians[kind].ghz = Median(clocks.at(kind));
        }
    }
    return medians;
}

std::string Joined(const std::vector<std::int64_t>& runs) {
    return fmt::format("{}", fmt::join(runs, ", "));
}

// The unit that computed wrongly, and whether it did so again alone.
std::string FaultyIn(const std::string& kernel, const std::optional<Retest>& retest) {
    if (!retest) {
        return Say(Sentence::FaultyIn, kernel);
    }
    // One wrong series in the retest is enough to call the fault reproducible: 1 of 3 gives the
    // first sentence, 0 of 3 the second.
    return retest->Reproducible()
               ? Say(Sentence::FaultyInReproducible, kernel, retest->wrongSeries, retest->series)
               : Say(Sentence::FaultyInSeenOnce, kernel, retest->series);
}

// Each kind of evidence adds its own line, so one CPU can get three: its wrong runs, the retest or
// the kernel, and the machine checks.
void Faulty(const CpuFacts& cpu, CpuVerdict& verdict) {
    if (!cpu.wrongRuns.empty()) {
        verdict.reasons.push_back(Say(cpu.wrongRuns.size() == 1 ? Sentence::ComputedWronglyInRun
                                                                : Sentence::ComputedWronglyInRuns,
                                      Joined(cpu.wrongRuns)));
    }
    // A named kernel takes the retest into its own sentence. The retest gets a separate one only
    // where no kernel is named, so it is never told twice.
    if (cpu.faultyIn) {
        verdict.reasons.push_back(FaultyIn(*cpu.faultyIn, cpu.retest));
    } else if (cpu.retest) {
        verdict.reasons.push_back(
            cpu.retest->Reproducible()
                ? Say(Sentence::Reproducible, cpu.retest->wrongSeries, cpu.retest->series)
                : Say(Sentence::SeenOnce, cpu.retest->series));
    }
    if (cpu.machineChecks > 0) {
        verdict.reasons.push_back(
            Say(cpu.machineChecks == 1 ? Sentence::OneMachineCheck : Sentence::MachineChecks,
                cpu.machineChecks));
    }
}

// How much slower than its kind's median its mean alone says it is, where
// nothing else judges it: a stress test, which keeps neither its runs nor
// rounds.
std::optional<double> SlowerByItsMeanAlone(const CpuFacts& cpu, const KindMedians& medians) {
    if (medians.roundMeansUs.size() > 1 || cpu.meanInterval95 || !cpu.meanUs || !medians.meanUs ||
        *medians.meanUs <= 0.0) {
        return std::nullopt;
    }
    return *cpu.meanUs / *medians.meanUs - 1.0;
}

// What a stress test's mean alone must be beyond: its CPUs' means are each
// one measurement's, and move between moments as the host's do.
double MarginOfAMeanAlone(const HostVariation& variation) {
    return std::max(SlowWithoutInterval, SlowInVariations * variation.relative);
}

// A stress test's share of a CPU takes in what others took of the very runs
// that its mean is made of (the wall time in which its thread did not run),
// which made each of them 1 / (1 - share) as long as its own work in it. A
// mean beyond the margin only by that much tells of others' tasks, not of
// the CPU, however small the share: a few runs, a small part of a CPU's
// time, can lose several per cent to them while its share over the test
// stays under the limit. Only a mean alone is judged so: an interval or
// rounds already take in how far others moved the runs.
bool OthersExplainItsSlowness(const CpuFacts& cpu, const KindMedians& medians,
                              const HostVariation& variation) {
    const auto slower = SlowerByItsMeanAlone(cpu, medians);
    const double share = cpu.othersShare.value_or(0.0);
    const double margin = MarginOfAMeanAlone(variation);
    return slower && *slower > margin && share > 0.0 &&
           (1.0 + *slower) * (1.0 - share) <= 1.0 + margin;
}

bool Disturbed(const CpuFacts& cpu, const KindMedians& medians, const HostVariation& variation) {
    return BusyBeyondVariation(cpu.othersShare.value_or(0.0), variation.relative) ||
           OthersExplainItsSlowness(cpu, medians, variation);
}

void Disturbed(const CpuFacts& cpu, const KindMedians& medians, const HostVariation& variation,
               CpuVerdict& verdict) {
    if (!Disturbed(cpu, medians, variation)) {
        return;
    }
    verdict.reasons.push_back(Say(Sentence::OthersTookItsTime, 100.0 * *cpu.othersShare));
    if (cpu.stealShare.value_or(0.0) > 0.0) {
        verdict.reasons.push_back(Say(Sentence::HostTookItsTime, 100.0 * *cpu.stealShare));
    }
}

// A disturbed CPU's clock was read between others' tasks: only the kernel's
// own count of throttling tells of its hardware.
void Throttled(const CpuFacts& cpu, const KindMedians& medians, const HostVariation& variation,
               CpuVerdict& verdict) {
    if (cpu.ghz && medians.ghz && !Disturbed(cpu, medians, variation) &&
        *cpu.ghz < (1.0 - ClockBehindBy) * *medians.ghz) {
        verdict.reasons.push_back(
            Say(Sentence::ClockBelowItsKind, *cpu.ghz, 100.0 * (1.0 - *cpu.ghz / *medians.ghz)));
    }
    if (cpu.throttleCountRose) {
        verdict.reasons.push_back(Say(Sentence::KernelThrottledIt));
    }
}

void Hot(const CpuFacts& cpu, CpuVerdict& verdict) {
    // Without both temperatures nothing is said, since a reading alone does not show how near the
    // limit it is.
    if (cpu.maxTemperatureC && cpu.criticalTemperatureC &&
        *cpu.maxTemperatureC >= *cpu.criticalTemperatureC - HotWithinC) {
        verdict.reasons.push_back(Say(Sentence::NearCritical, *cpu.maxTemperatureC, HotWithinC,
                                      *cpu.criticalTemperatureC));
    }
}

// Round by round, the CPU against its kind's median of that round: a slow
// spell of the whole machine falls on every CPU of a round alike, and rounds
// taken at different moments show how far one round's figures wander. Each
// CPU of the kind is tested so.
void SlowOverRounds(const CpuFacts& cpu, const KindMedians& medians, const HostVariation& variation,
                    CpuVerdict& verdict) {
    std::vector<double> ratios;
    for (std::size_t round = 0; round < medians.roundMeansUs.size(); ++round) {
        ratios.push_back(cpu.roundMeansUs[round] / medians.roundMeansUs[round]);
    }
    const LeadOverRounds lead = LeadOverRoundsOf(ratios, variation, medians.cpus);
    if (lead.beyondNoise) {
        verdict.reasons.push_back(Say(Sentence::SlowerOverRounds, 100.0 * (lead.ratio - 1.0),
                                      ratios.size(), 100.0 * (lead.interval95->low - 1.0),
                                      100.0 * (lead.interval95->high - 1.0)));
    }
}

// A stress test's mean, of enough runs of the workload, beyond the margin.
void SlowByItsMeanAlone(const CpuFacts& cpu, const KindMedians& medians,
                        const HostVariation& variation, CpuVerdict& verdict) {
    const auto slower = SlowerByItsMeanAlone(cpu, medians);
    if (slower && cpu.runsInMean >= RunsToJudgeAMean && *slower > MarginOfAMeanAlone(variation)) {
        verdict.reasons.push_back(
            Say(Sentence::SlowerThanItsKind, 100.0 * *slower, *medians.meanUs / 1000.0));
    }
}

// One round's runs never make a verdict: its CPUs were timed moments apart.
void Slow(const CpuFacts& cpu, const KindMedians& medians, const HostVariation& variation,
          CpuVerdict& verdict) {
    if (medians.roundMeansUs.size() > 1) {
        SlowOverRounds(cpu, medians, variation, verdict);
    } else {
        SlowByItsMeanAlone(cpu, medians, variation, verdict);
    }
}

CpuVerdict JudgeOne(const CpuFacts& cpu, const KindMedians& medians,
                    const HostVariation& variation) {
    CpuVerdict verdict;
    // Each finding adds its reasons; the most telling one found names the CPU.
    const std::array<std::pair<Verdict, std::function<void()>>, 5> findings{{
        {Verdict::Faulty, [&] { Faulty(cpu, verdict); }},
        {Verdict::Disturbed, [&] { Disturbed(cpu, medians, variation, verdict); }},
        {Verdict::Throttled, [&] { Throttled(cpu, medians, variation, verdict); }},
        {Verdict::Hot, [&] { Hot(cpu, verdict); }},
        // Others' tasks make a CPU slow, whatever its hardware.
        {Verdict::Slow,
         [&] {
             if (!Disturbed(cpu, medians, variation)) {
                 Slow(cpu, medians, variation, verdict);
             }
         }},
    }};
    for (const auto& [kind, find] : findings) {
        const std::size_t before = verdict.reasons.size();
        find();
        if (verdict.reasons.size() > before && verdict.verdict == Verdict::Ok) {
            verdict.verdict = kind;
        }
    }
    return verdict;
}

// A CPU missing from the map has an unknown share, which is kept apart from a share of zero.
std::optional<double> ShareOf(const std::map<int, double>& shares, int cpu) {
    const auto found = shares.find(cpu);
    return found == shares.end() ? std::nullopt : std::optional(found->second);
}

}  // namespace

std::string_view VerdictName(Verdict verdict) {
    for (const auto& [value, name] : Names) {
        if (value == verdict) {
            return name;
        }
    }
    return "ok";
}

// The name must match exactly, case included; anything else gives nothing and not Ok.
std::optional<Verdict> VerdictNamed(std::string_view name) {
    for (const auto& [value, known] : Names) {
        if (known == name) {
            return value;
        }
    }
    return std::nullopt;
}

std::vector<CpuVerdict> Judge(const std::vector<CpuFacts>& cpus, const HostVariation& variation) {
    const auto medians = MediansByKind(cpus);
    std::vector<CpuVerdict> verdicts;
    for (const CpuFacts& cpu : cpus) {
        verdicts.push_back(JudgeOne(cpu, medians.at(cpu.kind), variation));
    }
    return verdicts;
}

bool AnyLooksSlow(const std::vector<CpuFacts>& oneRound, const HostVariation& variation) {
    const auto medians = MediansByKind(oneRound);
    const double atLeast = std::max(SlowAtLeast, variation.relative);
    return std::ranges::any_of(oneRound, [&](const CpuFacts& cpu) {
        const auto& median = medians.at(cpu.kind).meanUs;
        return cpu.meanUs && cpu.meanInterval95 && median && *median > 0.0 &&
               cpu.meanInterval95->low > *median && *cpu.meanUs / *median - 1.0 >= atLeast;
    });
}

LeadOverRounds LeadOverRoundsOf(const std::vector<double>& ratios, const HostVariation& perRound,
                                int comparisons) {
    std::vector<double> logs;
    for (const double ratio : ratios) {
        logs.push_back(std::log(ratio));
    }
    const RunStatistics ofLogs = StatisticsOf(logs);
    LeadOverRounds lead{.ratio = std::exp(ofLogs.meanUs)};
    if (logs.size() < 2) {
        return lead;
    }
    const double rounds = static_cast<double>(logs.size());
    const double roundsDegrees = rounds - 1.0;
    const double variationDegrees = std::max(1.0, perRound.degrees);
    const double ofRounds = ofLogs.standardDeviationUs / std::sqrt(rounds);
    const double ofVariation = perRound.relative / std::sqrt(rounds);
    const double halfWidth =
        std::max(StudentT95(roundsDegrees) * ofRounds, StudentT95(variationDegrees) * ofVariation);
    lead.interval95 =
        Interval{std::exp(ofLogs.meanUs - halfWidth), std::exp(ofLogs.meanUs + halfWidth)};
    const double tail = FamilyTail / std::max(1, comparisons);
    const double atLeast = std::max(SlowAtLeast, SlowInVariations * perRound.relative);
    lead.beyondNoise = lead.interval95->low > 1.0 &&
                       ofLogs.meanUs > StudentTQuantile(variationDegrees, tail) * ofVariation &&
                       lead.ratio - 1.0 >= atLeast;
    return lead;
}

// Leaves the kind, the means, the wrong runs and the retest at their defaults. A CPU without an
// entry among the machine checks has had none, while an absent clock or share stays unknown.
CpuFacts ObservedFacts(int cpu, const Observation& observed, const Conditions& conditions,
                       const MachineChecksByCpu& machineChecks) {
    const auto checks = machineChecks.find(cpu);
    return {.cpu = cpu,
            .machineChecks = checks == machineChecks.end() ? 0 : checks->second,
            .ghz = observed.clock ? std::optional(observed.clock->ghz) : std::nullopt,
            .throttleCountRose = conditions.throttledCpus.contains(cpu),
            .othersShare = ShareOf(conditions.othersShare, cpu),
            .stealShare = ShareOf(conditions.stealShare, cpu),
            .maxTemperatureC = observed.maxTemperatureC,
            .criticalTemperatureC = observed.criticalTemperatureC};
}

}  // namespace measure
