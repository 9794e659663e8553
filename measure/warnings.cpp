#include "measure/warnings.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

#include "measure/sentences.h"
#include "sys/topology.h"
#include "sys/translation.h"

namespace measure {
namespace {

bool Used(const std::vector<int>& usedCpus, int cpu) {
    return std::ranges::find(usedCpus, cpu) != usedCpus.end();
}

// Looks only at the CPUs that were used: a power-saving governor on an idle one is left
// unmentioned. A CPU whose governor is unknown is passed over too.
std::optional<Warning> GovernorWarning(const WarningInputs& inputs) {
    if (!inputs.system.frequency) {
        return std::nullopt;
    }
    std::vector<int> slowed;
    std::string governor;
    for (const auto& cpu : inputs.system.frequency->cpus) {
        if (Used(inputs.usedCpus, cpu.cpu) && cpu.governor && *cpu.governor != "performance") {
            slowed.push_back(cpu.cpu);
            // The sentence has room for one governor, so where the CPUs differ the last one listed
            // gives its name, while all of them are listed.
            governor = *cpu.governor;
        }
    }
    if (slowed.empty()) {
        return std::nullopt;
    }
    return Warning{WarningCode::Governor,
                   Say(Sentence::GovernorNotPerformance, sys::FormatCpuList(slowed), governor)};
}

std::optional<Warning> VirtualMachineWarning(const WarningInputs& inputs) {
    const auto& hypervisor = inputs.system.hypervisor;
    if (!hypervisor.present) {
        return std::nullopt;
    }
    // A hypervisor can be present without a known name, hence the two sentences.
    return Warning{WarningCode::VirtualMachine,
                   hypervisor.name ? Say(Sentence::NamedVirtualMachine, *hypervisor.name)
                                   : Say(Sentence::VirtualMachine)};
}

std::optional<Warning> BusyWarning(const Conditions& conditions, double variation) {
    std::vector<int> busy;
    double most = 0.0;
    double mostStolen = 0.0;
    for (const auto& [cpu, share] : conditions.othersShare) {
        if (BusyBeyondVariation(share, variation)) {
            busy.push_back(cpu);
            most = std::max(most, share);
            const auto stolen = conditions.stealShare.find(cpu);
            if (stolen != conditions.stealShare.end()) {
                mostStolen = std::max(mostStolen, stolen->second);
            }
        }
    }
    if (busy.empty()) {
        return std::nullopt;
    }
    if (mostStolen > 0.0) {
        return Warning{WarningCode::Busy, Say(Sentence::OthersAndHostTookCpus, 100.0 * most,
                                              sys::FormatCpuList(busy), 100.0 * mostStolen)};
    }
    return Warning{WarningCode::Busy,
                   Say(Sentence::OthersTookCpus, 100.0 * most, sys::FormatCpuList(busy))};
}

// Where it is unknown whether the machine throttled, no warning is given.
std::optional<Warning> ThrottledWarning(const Conditions& conditions) {
    if (!conditions.throttled.value_or(false)) {
        return std::nullopt;
    }
    return Warning{WarningCode::Throttled, Say(Sentence::ThrottledForHeat)};
}

// An unknown spread gives no warning, nor does one of exactly SpreadLimit.
std::optional<Warning> SpreadWarning(const Conditions& conditions) {
    if (!conditions.runSpread || *conditions.runSpread <= SpreadLimit) {
        return std::nullopt;
    }
    return Warning{WarningCode::Spread, Say(Sentence::RunsSpread, 100.0 * *conditions.runSpread)};
}

std::optional<Warning> SlowerThanEarlierWarning(const Conditions& conditions) {
    if (conditions.slowerThanEarlier.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    for (const auto& [cpu, slower] : conditions.slowerThanEarlier) {
        // A negative number stands for a series bound to no CPU, so its figure is given without
        // one: 0.034 becomes "3 %".
        parts.push_back(cpu < 0 ? fmt::format("{:.0f} %", 100.0 * slower)
                                : Say(Sentence::SlowerOnCpu, cpu, 100.0 * slower));
    }
    return Warning{WarningCode::SlowerSeries,
                   Say(Sentence::SlowerThanEarlier, fmt::join(parts, ", "))};
}

// One warning covers all CPUs, with a part for each CPU that has an entry.
std::optional<Warning> MachineCheckWarning(const sys::NewMachineErrors& errors) {
    if (errors.machineChecksByCpu.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> counts;
    for (const auto& [cpu, count] : errors.machineChecksByCpu) {
        counts.push_back(Say(Sentence::MachineChecksOnCpu, count, cpu));
    }
    return Warning{WarningCode::MachineCheck,
                   Say(Sentence::MachineChecksCounted, fmt::join(counts, ", "))};
}

std::optional<Warning> MemoryErrorsWarning(const sys::NewMachineErrors& errors) {
    // A count that could not be read is taken as zero, so one known count is enough for the
    // warning and the other is then shown as 0.
    const std::uint64_t corrected = errors.correctedMemory.value_or(0);
    const std::uint64_t uncorrected = errors.uncorrectedMemory.value_or(0);
    if (corrected + uncorrected == 0) {
        return std::nullopt;
    }
    return Warning{WarningCode::MemoryErrors,
                   Say(Sentence::MemoryErrorsCounted, corrected, uncorrected)};
}

// What is known of a warning's code. The name goes into results and stays as it is; the word is
// marked for translation here and translated only when it is asked for.
struct WarningKind {
    WarningCode code;
    std::string_view name;
    bool disturbsScore;
    const char* word;  // for gettext
};

constexpr std::array<WarningKind, 13> Kinds{{
    {WarningCode::Governor, "governor", false, N_("governor")},
    {WarningCode::VirtualMachine, "virtual_machine", true, N_("VM")},
    {WarningCode::Busy, "busy", true, N_("busy")},
    {WarningCode::Throttled, "throttled", true, N_("throttled")},
    {WarningCode::Spread, "spread", true, N_("spread")},
    {WarningCode::NoRealtime, "no_realtime", false, N_("not real-time")},
    {WarningCode::SlowerSeries, "slower_series", false, N_("slowed")},
    {WarningCode::MachineCheck, "machine_check", false, N_("hardware error")},
    {WarningCode::MemoryErrors, "memory_errors", false, N_("memory errors")},
    {WarningCode::DifferentModes, "different_modes", false, N_("other mode")},
    {WarningCode::DifferentEngines, "different_engines", false, N_("other engine")},
    {WarningCode::DisturbedResult, "disturbed_result", false, N_("disturbed")},
    {WarningCode::DefaultVariation, "default_variation", false, N_("stated variation")},
}};

// Takes what it finds without a test, which holds as long as every code has its row in Kinds.
const WarningKind& KindOf(WarningCode code) {
    return *std::ranges::find(Kinds, code, &WarningKind::code);
}

}  // namespace

std::string_view WarningName(WarningCode code) {
    return KindOf(code).name;
}

// Translated at each call, so the word follows the language in force at that moment and not the
// one at start.
std::string WarningWord(WarningCode code) {
    return _(KindOf(code).word);
}

// The untranslated word, which is also the key under which gettext finds its translation.
std::string_view WarningWordInEnglish(WarningCode code) {
    return KindOf(code).word;
}

std::vector<std::string_view> WarningWordsInEnglish() {
    std::vector<std::string_view> words;
    for (const WarningKind& kind : Kinds) {
        words.emplace_back(kind.word);
    }
    return words;
}

// Keeps the order and any repeats of `codes`; an empty list gives an empty text.
std::string WarningWords(const std::vector<WarningCode>& codes) {
    std::vector<std::string> words;
    for (const WarningCode code : codes) {
        words.push_back(WarningWord(code));
    }
    return fmt::format("{}", fmt::join(words, ", "));
}

// Expects the name used in results, such as "no_realtime", not the word a person reads; an unknown
// name gives nothing.
std::optional<WarningCode> WarningNamed(std::string_view name) {
    const auto found = std::ranges::find(Kinds, name, &WarningKind::name);
    return found != Kinds.end() ? std::optional(found->code) : std::nullopt;
}

// The views point at string literals in the table, so they stay valid after `codes` is gone.
std::vector<std::string_view> WarningNames(const std::vector<WarningCode>& codes) {
    std::vector<std::string_view> names;
    for (const WarningCode code : codes) {
        names.push_back(WarningName(code));
    }
    return names;
}

bool DisturbsScore(WarningCode code) {
    return KindOf(code).disturbsScore;
}

std::vector<Warning> Warnings(const WarningInputs& inputs) {
    std::vector<std::optional<Warning>> found{GovernorWarning(inputs),
                                              VirtualMachineWarning(inputs)};
    if (inputs.conditions != nullptr) {
        found.push_back(BusyWarning(*inputs.conditions, inputs.variation));
        found.push_back(ThrottledWarning(*inputs.conditions));
        found.push_back(SpreadWarning(*inputs.conditions));
        found.push_back(SlowerThanEarlierWarning(*inputs.conditions));
    }
    found.push_back(MachineCheckWarning(inputs.newErrors));
    found.push_back(MemoryErrorsWarning(inputs.newErrors));
    if (inputs.realtimeRefused) {
        found.push_back(Warning{WarningCode::NoRealtime, Say(Sentence::NoRealtime)});
    }
    std::vector<Warning> warnings;
    for (auto& warning : found) {
        if (warning) {
            warnings.push_back(std::move(*warning));
        }
    }
    return warnings;
}

}  // namespace measure
