// The sentences a result keeps in English, as machine formats do: its
// CPUs' verdict reasons, its warnings and its headline. Each is made from
// one template here, so that a person is told it in their own language
// however old the result (Told).
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "sys/translation.h"

namespace measure {

// The order carries meaning twice. An enumerator's value is the index of its row in
// SentenceTemplates, and Told collects the templates in that same order, after the warnings'
// words, so a sentence that a looser template would also fit has to stand before it. A new
// sentence needs its enumerator and its row at the same place in both lists.
enum class Sentence {
    ComputedWronglyInRun,
    ComputedWronglyInRuns,
    Reproducible,
    SeenOnce,
    // The singular has a row of its own because the noun changes, yet its template still has a
    // placeholder: the count is passed here too, as for MachineChecks.
    OneMachineCheck,
    MachineChecks,
    OthersTookItsTime,
    // Reads on from OthersTookItsTime: its "of that" means the share which that sentence names, so
    // it makes no sense alone or before it.
    HostTookItsTime,
    ClockBelowItsKind,
    KernelThrottledIt,
    NearCritical,
    SlowerOverRounds,
    SlowerThanItsKind,
    GovernorNotPerformance,
    VirtualMachine,
    NamedVirtualMachine,
    OthersTookCpus,
    // Takes three values, the host's share last, where OthersTookCpus takes only the first two.
    OthersAndHostTookCpus,
    ThrottledForHeat,
    RunsSpread,
    // As results saved before the slowest run was left out say it: never
    // said now, but told in the reader's words however old the result.
    RunsSpreadOfEveryRun,
    SlowerThanEarlier,
    // A fragment rather than a whole sentence, such as "CPU 3 14 %". The CPU comes first and the
    // percentage second, the reverse of OthersTookCpus.
    SlowerOnCpu,
    MachineChecksCounted,
    MachineChecksOnCpu,
    MemoryErrorsCounted,
    NoRealtime,
    DifferentModes,
    DifferentEngines,
    DisturbedResult,
    // Before the form of one, which would take "result 1 and result 2" for one.
    StatedVariationOfBoth,
    StatedVariation,
    // Before the plain form, which would take "3 (tuned)" for a number.
    NamedResult,
    ResultNumber,
    SeriesScore,
    // Before PerCpuScore, whose single placeholder would take the "12-15" of "12-15 ms per CPU"
    // for one score.
    PerCpuScoreRange,
    PerCpuScore,
    AllCoreScore,
    StressPassed,
    StressFailed,
    // The fixed words at the end keep the four stress sentences apart: "no CPU failed" ends the
    // plain pass, while this one goes on to the CPUs not tested.
    StressPassedUntested,
    StressFailedUntested,
    // Before the shorter sentence that would take their retest as its unit.
    FaultyInReproducible,
    FaultyInSeenOnce,
    FaultyIn,
};

// One row of the table. The text is a view of a string literal, which lives as long as the
// program, so copies of the view, such as those Told keeps in its static list, stay valid.
struct SentenceTemplate {
    // Read by the static_assert below; TemplateOf finds a row by its position alone.
    Sentence sentence;
    // The placeholders fix how many values Say must be given, in which order and of which kind:
    // {:.1f} wants a floating-point number, a plain {} takes a number or a text.
    std::string_view english;
};

// Rewording a row also changes what Told can recognise: results already saved hold the old
// English, which the new template no longer fits. That is why RunsSpreadOfEveryRun keeps its row
// beside RunsSpread. A percent sign stands for itself in these formats, but a literal brace would
// have to be doubled. Texts split over several lines are joined without a space, so each piece
// brings its own.
inline constexpr auto SentenceTemplates = std::to_array<SentenceTemplate>({
    {Sentence::ComputedWronglyInRun, N_("computed wrongly in run {}")},
    {Sentence::ComputedWronglyInRuns, N_("computed wrongly in runs {}")},
    {Sentence::Reproducible, N_("reproducible: {} of {} more series computed wrongly")},
    {Sentence::SeenOnce, N_("seen once: {} more series computed correctly")},
    {Sentence::OneMachineCheck, N_("{} machine-check exception counted by the kernel")},
    {Sentence::MachineChecks, N_("{} machine-check exceptions counted by the kernel")},
    {Sentence::OthersTookItsTime,
     N_("other tasks took {:.1f} % of its time while it was measured")},
    {Sentence::HostTookItsTime, N_("of that, the virtual machine's host took {:.1f} % (steal)")},
    {Sentence::ClockBelowItsKind, N_("clock {:.2f} GHz, {:.1f} % below the median of its kind")},
    {Sentence::KernelThrottledIt, N_("the kernel throttled it while it was measured")},
    {Sentence::NearCritical, N_("reached {:.0f} °C, within {:.0f} °C of its critical {:.0f} °C")},
    {Sentence::SlowerOverRounds,
     N_("{:.1f} % slower than the median of its kind over {} rounds (95 % CI {:.1f} to {:.1f} %)")},
    {Sentence::SlowerThanItsKind, N_("{:.1f} % slower than the median of its kind ({:.3f} ms)")},
    {Sentence::GovernorNotPerformance,
     N_("the frequency governor of CPU {} is {}, not performance: scores will be lower and vary: "
        "set the governor to performance, e.g. cpupower frequency-set -g performance")},
    {Sentence::VirtualMachine,
     N_("running in a virtual machine: scores vary with the host's load; compare them only with "
        "scores from the same host")},
    {Sentence::NamedVirtualMachine,
     N_("running in a virtual machine ({}): scores vary with the host's load; compare them only "
        "with scores from the same host")},
    {Sentence::OthersTookCpus,
     N_("other processes took up to {:.0f} % of CPU {} during the measurement: close busy "
        "programs and measure again")},
    {Sentence::OthersAndHostTookCpus,
     N_("other processes took up to {:.0f} % of CPU {} during the measurement, the virtual "
        "machine's host up to {:.0f} %: close busy programs, wait for a quieter host and measure "
        "again")},
    {Sentence::ThrottledForHeat,
     N_("the processor was throttled for heat during the measurement: check its cooling, let it "
        "cool down and measure again")},
    {Sentence::RunsSpread,
     N_("the runs spread by {:.0f} % from the fastest to the slowest, the slowest one left out: "
        "something disturbed the measurement; measure again on a quiet machine")},
    {Sentence::RunsSpreadOfEveryRun,
     N_("the runs spread by {:.0f} % from the fastest to the slowest: something disturbed the "
        "measurement; measure again on a quiet machine")},
    {Sentence::SlowerThanEarlier,
     N_("a series ran steadily slower than an earlier one of the same CPU ({}): its runs agree, "
        "so something slowed the whole series (another program, the host of a virtual machine, "
        "heat); measure again")},
    {Sentence::SlowerOnCpu, N_("CPU {} {:.0f} %")},
    {Sentence::MachineChecksCounted,
     N_("the kernel counted machine-check exceptions during the measurement ({}): the processor "
        "reported a hardware error; see the kernel log (journalctl -k) and the CPU's verdict")},
    {Sentence::MachineChecksOnCpu, N_("{} on CPU {}")},
    {Sentence::MemoryErrorsCounted,
     N_("the memory controllers counted {} corrected and {} uncorrected errors during the "
        "measurement: check the memory (EDAC, edac-util) before trusting any result of this "
        "machine")},
    {Sentence::NoRealtime,
     N_("real-time priority not granted, so other processes may disturb the timing: run as root "
        "or give the program CAP_SYS_NICE")},
    {Sentence::DifferentModes,
     N_("result {} is of the {} mode and result {} of the {} mode: their numbers measure "
        "different things")},
    {Sentence::DifferentEngines,
     N_("results {} and {} were measured by differently compiled engines (compiler or flags): "
        "their numbers may not be comparable")},
    {Sentence::DisturbedResult,
     N_("{} was disturbed while it was measured ({}): the difference may be the moment's rather "
        "than the machine's; measure it again on a quiet machine")},
    {Sentence::StatedVariationOfBoth,
     N_("the test takes {} and {} to vary by {:.1f} % from one measurement to the next, the stated "
        "default for their kind of machine, not measured on the host: the interval may be wider or "
        "narrower than the truth; five or more saved results of their mode on the host give a "
        "measured one")},
    {Sentence::StatedVariation,
     N_("the test takes {} to vary by {:.1f} % from one measurement to the next, the stated "
        "default for its kind of machine, not measured on the host: the interval may be wider or "
        "narrower than the truth; five or more saved results of its mode on that host give a "
        "measured one")},
    {Sentence::NamedResult, N_("result {} ({})")},
    {Sentence::ResultNumber, N_("result {}")},
    {Sentence::SeriesScore, N_("{} ms")},
    {Sentence::PerCpuScoreRange, N_("{}-{} ms per CPU")},
    {Sentence::PerCpuScore, N_("{} ms per CPU")},
    {Sentence::AllCoreScore, N_("{} ms all-core")},
    {Sentence::StressPassed, N_("{:.0f} s, {} runs, no CPU failed")},
    {Sentence::StressFailed, N_("{:.0f} s, {} runs, CPU {} failed")},
    {Sentence::StressPassedUntested, N_("{:.0f} s, {} runs, no CPU failed, CPU {} not tested")},
    {Sentence::StressFailedUntested, N_("{:.0f} s, {} runs, CPU {} failed, CPU {} not tested")},
    {Sentence::FaultyInReproducible,
     N_("faulty in {} (reproducible: {} of {} more units alone computed wrongly)")},
    {Sentence::FaultyInSeenOnce,
     N_("faulty in {} (not reproduced: {} more units alone computed correctly)")},
    {Sentence::FaultyIn, N_("faulty in {}")},
});

// Runs in the compiler and costs nothing later. Without it, a row out of place would still
// compile, and Say would put the values into another sentence's words.
static_assert(
    [] {
        for (std::size_t i = 0; i < SentenceTemplates.size(); ++i) {
            // Were the rows of Reproducible (2) and SeenOnce (3) swapped, i = 2 would find the
            // value 3 and the build would stop.
            if (static_cast<std::size_t>(SentenceTemplates[i].sentence) != i) {
                return false;
            }
        }
        return true;
    }(),
    "each sentence's template stands at the sentence's place");

// A plain index without a search or a bounds check, so it must be given one of the enumerators,
// not a number cast to the type.
constexpr std::string_view TemplateOf(Sentence sentence) {
    return SentenceTemplates[static_cast<std::size_t>(sentence)].english;
}

// The sentence in English, as results keep it.
template <typename... Values>
std::string Say(Sentence sentence, const Values&... values) {
    // The template is chosen while the program runs, so fmt cannot check it against the values at
    // compile time: too few values, or an int for {:.1f}, throw fmt::format_error here.
    // Say(Sentence::Reproducible, 2, 3) gives "reproducible: 2 of 3 more series computed wrongly".
    // Braces inside a value are not read as placeholders.
    return fmt::format(fmt::runtime(TemplateOf(sentence)), values...);
}

// A sentence Say made, in the reader's language.
std::string Told(std::string_view english);

}  // namespace measure
