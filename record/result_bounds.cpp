/*
 * Holds the texts, CPU numbers, list lengths and physical figures of a measurement to fixed
 * limits, throwing FormatError at the first one beyond them. CheckBounds walks the parts common to
 * all results itself, while std::visit picks the overload of Mode for the part that differs by
 * kind of result. Small helpers such as Name, Ghz and CpuNumbers pair a value with its limit and
 * pass the field's path on for the message. They keep no state: what the Mode overloads need
 * besides the result is the list of allowed CPUs, handed down to them.
 */
#include "record/result_bounds.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "measure/stress/result.h"
#include "record/check_words.h"
#include "sys/numbers.h"

namespace record {
namespace {

using checks::Field;
using checks::Require;
using checks::Within;

// No run takes an hour: its energy is below the most power for that long.
constexpr double MostJoulesPerRun = MostWatts * 3600.0;

// The top two bits of such a byte are 10: 0xA9 shifted by 6 is 0x2, while 0x41 gives 0x1 and 0xC3
// gives 0x3. The cast comes first because a plain char may be signed, and a negative one would
// keep its sign through the shift.
bool IsContinuation(char byte) {
    return (static_cast<unsigned char>(byte) >> 6) == 0x2;
}

// The text is UTF-8 (JSON's own): its characters are the bytes that do not
// continue one.
std::size_t Characters(std::string_view text) {
    // "é" is 0xC3 0xA9, two bytes of which one is no continuation, so it counts as one character.
    // A combining mark counts as a character of its own.
    return static_cast<std::size_t>(std::ranges::count_if(text, std::not_fn(IsContinuation)));
}

// C0 and DEL, and C1 (U+0080 to U+009F, 0xC2 0x80 to 0xC2 0x9F): a line
// break or an escape sequence in a name breaks the line of every table and
// terminal that shows it.
bool HoldsControl(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // In UTF-8 the byte after 0xC2 is 0x80 or above, so only the upper end needs testing: 0xC2
        // 0x85 is a control, 0xC2 0xA0 (a no-break space) is not. The size is tested before the
        // read, so a text that ends in 0xC2 is not read past its end.
        const bool c1 =
            byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || c1) {
            return true;
        }
    }
    return false;
}

void Text(std::string_view text, std::size_t longest, std::string_view name) {
    const std::size_t characters = Characters(text);
    Require(characters <= longest, N_("{} is {} characters long, longer than {}"), name, characters,
            longest);
    Require(!HoldsControl(text), N_("{} holds a control character"), name);
}

void Name(std::string_view text, std::string_view name) {
    Text(text, LongestName, name);
}

void NameIfGiven(const std::optional<std::string>& text, std::string_view name) {
    if (text) {
        Name(*text, name);
    }
}

void Sentence(std::string_view text, std::string_view name) {
    Text(text, LongestSentence, name);
}

// All three values deduce Number, so the limits must have the very type the optional holds: hence
// 0.0 and std::uint64_t{0} at the calls, where a plain 0 would not compile. An absent value
// passes, and so do both ends of the range.
template <typename Number>
void WithinIfGiven(const std::optional<Number>& value, Number least, Number most,
                   std::string_view name) {
    if (value) {
        Within(*value, least, most, name);
    }
}

void Cpu(int cpu, std::string_view name) {
    Require(cpu < MostCpus, N_("{} is {}, not below {}"), name, cpu, MostCpus);
}

// Exactly 8192 entries pass, as the numbers run from 0 to 8191. It asks for size() alone, so
// vectors and maps can both be given.
template <typename Cpus>
void CpuCount(const Cpus& cpus, std::string_view name) {
    Require(cpus.size() <= static_cast<std::size_t>(MostCpus), N_("{} holds {} CPUs, more than {}"),
            name, cpus.size(), MostCpus);
}

template <typename Cpus>
void CpuNumbers(const Cpus& cpus, std::string_view name) {
    CpuCount(cpus, name);
    for (const int cpu : cpus) {
        Cpu(cpu, name);
    }
}

// For maps from a CPU to a figure: the keys are tested here, and the figures themselves in
// CheckConditions.
template <typename Keyed>
void CpuKeys(const Keyed& keyed, std::string_view name) {
    CpuCount(keyed, name);
    for (const auto& [cpu, value] : keyed) {
        Cpu(cpu, name);
    }
}

// A CPU that measured is one this process was allowed on.
void Allowed(int cpu, const std::vector<int>& allowed, std::string_view name) {
    Require(std::ranges::find(allowed, cpu) != allowed.end(),
            N_("{} is {}, not one of system.allowed_cpus"), name, cpu);
}

void Ghz(const std::optional<double>& ghz, std::string_view name) {
    WithinIfGiven(ghz, LeastGhz, MostGhz, name);
}

void Celsius(const std::optional<double>& celsius, std::string_view name) {
    WithinIfGiven(celsius, LeastCelsius, MostCelsius, name);
}

void Watts(const std::optional<double>& watts, std::string_view name) {
    WithinIfGiven(watts, 0.0, MostWatts, name);
}

void Observed(const measure::Observation& observed, std::string_view where) {
    if (observed.clock) {
        Ghz(observed.clock->ghz, Field(where, "clock_ghz"));
    }
    Celsius(observed.maxTemperatureC, Field(where, "max_temperature_c"));
    Celsius(observed.criticalTemperatureC, Field(where, "critical_temperature_c"));
    Watts(observed.packageWatts, Field(where, "package_watts"));
    WithinIfGiven(observed.joulesPerRun, 0.0, MostJoulesPerRun, Field(where, "joules_per_run"));
}

// An empty `where` means that the rounds stand at the top of the result: Field then adds no dot
// and the path reads "rounds.series[0].observed". For a CPU it reads
// "cpus[2].rounds.series[0].observed". The index counts from 0.
void Rounds(const std::vector<measure::Series>& rounds, std::string_view where) {
    for (std::size_t round = 0; round < rounds.size(); ++round) {
        Observed(rounds[round].observed,
                 fmt::format("{}.series[{}].observed", Field(where, "rounds"), round));
    }
}

void Verdict(const std::optional<measure::CpuVerdict>& verdict, std::string_view where) {
    if (verdict) {
        for (const std::string& reason : verdict->reasons) {
            Sentence(reason, Field(where, "verdict.reasons"));
        }
    }
}

void TimedCpus(const std::vector<measure::CpuSeries>& cpus, const std::vector<int>& allowed) {
    // Comes before the loop because each entry costs a linear search through the allowed CPUs,
    // which a list of any length would multiply.
    CpuCount(cpus, "cpus");
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        const std::string where = fmt::format("cpus[{}]", i);
        const sys::LogicalCpu& place = cpus[i].place;
        Allowed(place.cpu, allowed, Field(where, "cpu"));
        // Its siblings share its core, but this process may not run on them.
        CpuNumbers(place.siblings, Field(where, "siblings"));
        Name(place.kind, Field(where, "kind"));
        NameIfGiven(place.coreType, Field(where, "core_type"));
        Observed(cpus[i].series.observed, Field(where, "observed"));
        Rounds(cpus[i].rounds, where);
        Verdict(cpus[i].verdict, where);
    }
}

void Mode(const measure::SeriesResult& result, const std::vector<int>& allowed) {
    if (result.pinnedCpu) {
        Allowed(*result.pinnedCpu, allowed, "pinned_cpu");
    }
    Observed(result.series.observed, "observed");
    Rounds(result.rounds, "");
}

void Mode(const measure::PerCoreResult& result, const std::vector<int>& allowed) {
    TimedCpus(result.cpus, allowed);
}

void Mode(const measure::AllCoresResult& result, const std::vector<int>& allowed) {
    Allowed(result.singleCpu, allowed, "single.cpu");
    Observed(result.single.observed, "single.observed");
    TimedCpus(result.cpus, allowed);
}

void Kernels(const measure::StressCpuResult& cpu, std::string_view where) {
    for (const measure::StressKernelResult& kernel : cpu.kernels) {
        const std::string field = Field(where, "kernels");
        Name(kernel.name, Field(field, "name"));
        for (const measure::StressPartWork& part : kernel.parts) {
            Name(part.name, Field(field, "parts.name"));
        }
        if (kernel.firstMismatch) {
            Name(kernel.firstMismatch->part, Field(field, "first_mismatch.part"));
        }
    }
    if (cpu.retest) {
        Name(cpu.retest->kernel, Field(where, "retest.kernel"));
    }
}

// A unit of any kernel takes more than a microsecond: a CPU that ran more
// in its test's time ran none of them.
void StressRuns(const measure::StressCpuResult& cpu, std::chrono::milliseconds duration,
                std::string_view where) {
    // A test of 60,000 ms may count up to 60,000,000 runs. One that lasted 0 ms is taken as 1 ms,
    // so its limit is 1,000 runs and not 0.
    const std::int64_t most = std::max<std::int64_t>(duration.count(), 1) * 1000;
    const auto runs = cpu.runsVerified + static_cast<std::int64_t>(cpu.wrongRuns.size());
    Require(runs <= most, N_("{} counts {} runs, more than one a microsecond of the test"),
            Field(where, "runs_verified"), runs);
}

void Timeline(const std::vector<measure::TimelineSample>& timeline) {
    Require(timeline.size() <= measure::MaxTimelineSamples, N_("{} holds {} samples, more than {}"),
            "timeline", timeline.size(), measure::MaxTimelineSamples);
    for (const measure::TimelineSample& sample : timeline) {
        Watts(sample.packageWatts, "timeline.package_watts");
        CpuCount(sample.cpus, "timeline.cpus");
        for (const measure::CpuProgress& cpu : sample.cpus) {
            Cpu(cpu.cpu, "timeline.cpus.cpu");
            Ghz(cpu.ghz, "timeline.cpus.clock_ghz");
            Celsius(cpu.temperatureC, "timeline.cpus.temperature_c");
        }
    }
}

void Mode(const measure::StressResult& result, const std::vector<int>& allowed) {
    CpuCount(result.cpus, "cpus");
    for (std::size_t i = 0; i < result.cpus.size(); ++i) {
        const measure::StressCpuResult& cpu = result.cpus[i];
        const std::string where = fmt::format("cpus[{}]", i);
        Allowed(cpu.cpu, allowed, Field(where, "cpu"));
        Name(cpu.kind, Field(where, "kind"));
        StressRuns(cpu, result.duration, where);
        Observed(cpu.observed, Field(where, "observed"));
        Verdict(cpu.verdict, where);
        Kernels(cpu, where);
    }
    Timeline(result.timeline);
}

// A result of this kind has no CPU series or timeline to hold to limits. The overload is needed
// all the same: std::visit has to find one for each alternative of the result.
void Mode(const measure::SystemOnlyResult&, const std::vector<int>&) {}

// A processor model names a row of the rankings: a blank one names none.
void Processor(const std::optional<std::string>& processor) {
    if (processor) {
        // find_first_not_of gives npos both for an empty text and for one of spaces alone, so both
        // are refused. A processor that is left out passes.
        Require(processor->find_first_not_of(' ') != std::string::npos,
                N_("{} is empty: a processor model is named or left out"), "system.processor");
        Name(*processor, "system.processor");
    }
}

void Frequency(const sys::FrequencyScaling& frequency) {
    NameIfGiven(frequency.driver, "system.cpufreq.driver");
    NameIfGiven(frequency.amdPstateStatus, "system.cpufreq.amd_pstate_status");
    for (const std::string& governor : frequency.governors) {
        Name(governor, "system.cpufreq.governors");
    }
    CpuCount(frequency.cpus, "system.cpufreq.cpus");
    for (const sys::CpuFrequency& cpu : frequency.cpus) {
        Cpu(cpu.cpu, "system.cpufreq.cpus.cpu");
        NameIfGiven(cpu.governor, "system.cpufreq.cpus.governor");
        // The limit in GHz turned into kHz: 20.0 times 1e6 is 20,000,000. Zero passes for these
        // two figures, unlike for a measured clock, whose least is 0.01 GHz.
        const auto mostKhz = static_cast<std::uint64_t>(MostGhz * 1e6);
        WithinIfGiven(cpu.currentKhz, std::uint64_t{0}, mostKhz, "system.cpufreq.cpus.current_khz");
        WithinIfGiven(cpu.maxKhz, std::uint64_t{0}, mostKhz, "system.cpufreq.cpus.max_khz");
    }
}

void System(const sys::SystemReport& system) {
    Name(system.kernel.name, "system.kernel.name");
    Name(system.kernel.release, "system.kernel.release");
    Sentence(system.kernel.version, "system.kernel.version");
    Name(system.kernel.machine, "system.kernel.machine");
    Processor(system.processor);
    CpuNumbers(system.allowedCpus, "system.allowed_cpus");
    CpuNumbers(system.onlineCpus, "system.online_cpus");
    if (system.frequency) {
        Frequency(*system.frequency);
    }
    NameIfGiven(system.hypervisor.name, "system.hypervisor.name");
}

void Build(const measure::Build& build) {
    Name(build.version, "system.pellucor.version");
    Name(build.engineCompiler, "system.pellucor.engine_compiler");
    Sentence(build.engineFlags, "system.pellucor.engine_flags");
}

void Host(const sys::Host& host) {
    NameIfGiven(host.name, "host.name");
    NameIfGiven(host.microcode, "host.microcode");
    NameIfGiven(host.boardVendor, "host.board_vendor");
    NameIfGiven(host.boardName, "host.board_name");
    NameIfGiven(host.biosVersion, "host.bios_version");
}

// A text that is no moment such as 2026-12-15T10:20:00Z is left to the
// format's check, which says so.
void MeasuredAt(std::string_view text) {
    // substr throws std::out_of_range for a start past the end, so the start is held to the text's
    // size: a text that is too short gives an empty part instead of a throw.
    const auto part = [&](std::size_t at, std::size_t length) {
        return sys::WholeNumber<int>(text.substr(std::min(at, text.size()), length));
    };
    // The positions are those of 2026-12-15T10:20:00Z: the month starts at 5, the hour at 11. The
    // separators between them are left to IsUtcTime.
    const auto year = part(0, 4), month = part(5, 2), day = part(8, 2);
    const auto hour = part(11, 2), minute = part(14, 2), second = part(17, 2);
    if (!year || !month || !day || !hour || !minute || !second) {
        return;
    }
    const std::chrono::year_month_day date{std::chrono::year(*year),
                                           std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    const auto moment = std::chrono::sys_days(date) + std::chrono::hours(*hour) +
                        std::chrono::minutes(*minute) + std::chrono::seconds(*second);
    const auto first = std::chrono::sys_days(std::chrono::year(FirstYear) / 1 / 1);
    // In seconds: the clock's nanoseconds overflow before the year 2300.
    const auto latest =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + FurthestAhead;
    // The first moment let through is 2000-01-01T00:00:00Z. The other end is read from the clock
    // at each call, so it moves: a result refused today for lying two days ahead can pass
    // tomorrow.
    Require(moment >= first && moment <= latest, N_("{} is '{}', not from {} to a day from now"),
            "system.measured_at", text, FirstYear);
}

// Each warning is of something that happened, said once; one that names
// CPUs may name each of the machine's.
void Warnings(const measure::Measurement& read) {
    std::set<measure::WarningCode> said;
    const std::size_t cpus =
        std::max(read.system.onlineCpus.size(), read.system.allowedCpus.size());
    // With 8 CPUs in the longer list the limit is 1000 + 40 * 8 = 1320 characters. System has
    // already held both lists to MostCpus, so the limit cannot pass 1000 + 40 * 8192 = 328,680.
    const std::size_t longest = LongestSentence + LongestWordsPerCpu * cpus;
    for (const measure::Warning& warning : read.warnings) {
        // insert() gives false in `second` for a code that is already in the set, so the list can
        // hold no more warnings than there are codes.
        Require(said.insert(warning.code).second, N_("{} names '{}' twice"), "warnings",
                measure::WarningName(warning.code));
        Text(warning.text, longest, "warnings.text");
    }
}

}  // namespace

void CheckBounds(const measure::Measurement& read) {
    // Goes before the visit: it holds the allowed CPUs to MostCpus entries, and the Mode overloads
    // then search that list once for each CPU that measured.
    System(read.system);
    std::visit([&](const auto& result) { Mode(result, read.system.allowedCpus); }, read.result);
    Build(read.build);
    if (read.host) {
        Host(*read.host);
    }
    MeasuredAt(read.measuredAt);
    if (read.conditions) {
        CpuKeys(read.conditions->othersShare, "conditions.others_cpu_share");
        CpuKeys(read.conditions->stealShare, "conditions.steal_cpu_share");
        CpuNumbers(read.conditions->throttledCpus, "conditions.throttled_cpus");
        CpuKeys(read.conditions->slowerThanEarlier, "conditions.slower_than_earlier");
    }
    Warnings(read);
}

void CheckLabel(std::string_view label) {
    // Apart from CheckBounds because the label is no part of a Measurement. An empty label passes.
    Text(label, LongestLabel, "label");
}

}  // namespace record
