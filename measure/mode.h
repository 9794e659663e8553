// What every mode has: how it is named and chosen, what it is asked to do,
// and what it hands back besides its own result.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "measure/conditions.h"
#include "measure/stress/kernel_counts.h"
#include "measure/variation.h"

namespace measure {

// Defined in measure/verdict.h, which needs this header.
enum class Verdict;

// What the option that chooses a mode takes.
enum class OptionValue {
    None,      // a flag
    Cpu,       // Request::cpu
    Duration,  // Request::stressDuration
};

// What a request asks that only some modes heed. Each mode names those it
// takes; the command line refuses the others beside it.
enum class ModeOption {
    Cycle,        // Request::cycle
    StopOnError,  // Request::stopOnError
    Resume,       // Request::resume
    Kernels,      // Request::kernels
    Pattern,      // Request::bursts
    Memory,       // Request::memoryBytes
    Series,       // Request::series
    Warmup,       // Request::warmup
    Count,        // how many there are, no option itself
};

// The mode options that a mode takes.
class ModeOptions {
public:
    constexpr ModeOptions(std::initializer_list<ModeOption> options) {
        for (const ModeOption option : options) {
            bits_ |= Bit(option);
        }
    }

    constexpr bool Has(ModeOption option) const { return (bits_ & Bit(option)) != 0; }

private:
    static constexpr std::uint32_t Bit(ModeOption option) {
        return std::uint32_t{1} << static_cast<int>(option);
    }

    std::uint32_t bits_ = 0;
};

struct ModeInfo {
    std::string_view name;    // in results, the history and --mode
    std::string_view option;  // the command-line option that chooses it
    OptionValue value = OptionValue::None;
    std::string_view valueName;   // how --help names the value
    std::string_view summary;     // the option's line in --help
    bool measures = true;         // false: the system report alone
    bool asksForRealtime = true;  // a stress test leaves the desktop usable
    ModeOptions takes = {};       // the mode options it heeds
};

// A year of testing, or of warming up, is more than anyone means: the
// longest a command line asks for, and a result may tell of.
inline constexpr std::chrono::seconds LongestDuration{366LL * 24 * 3600};

// What a stress test that ended abruptly had verified, for the test that
// carries it on: each CPU's verified units and their time, by kernel, and
// how its turns stood, so that the whole test's figures count both parts.
struct StressResume {
    struct Cpu {
        int cpu = 0;
        StressCpuCounts counts;
        bool passed = false;  // one CPU at a time: its turn came and went
        bool failed = false;
        std::vector<std::int64_t> wrongRuns;  // its own run numbers, from 1
        std::vector<std::chrono::milliseconds> wrongRunsAt;
    };
    std::chrono::milliseconds elapsed{};  // how far into the test it got
    // One CPU at a time: the CPU whose turn the end cut short; it is the
    // first suspect, so it goes first.
    std::optional<int> inTurn;
    std::vector<Cpu> cpus;
};

// What the command line or the window asks of a mode.
struct Request {
    std::optional<int> cpu;  // the series pinned to this CPU
    std::chrono::seconds stressDuration{};
    std::optional<std::chrono::seconds> cycle;  // stress one CPU at a time
    bool stopOnError = false;
    bool anonymous = false;  // the result without the host name and machine id
    // Series of a measuring mode (not a stress test): repeated this many
    // times, each CPU once a round; the headline stays the first round's.
    int series = 1;
    std::chrono::seconds warmup{};       // the workload untimed on every CPU first
    std::optional<StressResume> resume;  // a stress test carried on, for the time it had left
    // Bytes of memory that the memory kernel tests, shared among the CPUs
    // that run it at once; nothing: a share of the available memory.
    std::optional<std::uint64_t> memoryBytes;
    // A stress test's kernels by name; none named: every one this processor runs.
    std::vector<std::string> kernels;
    bool bursts = false;  // a stress test's load on and off about every second
    // How far this host's results move between measurements, where its
    // history or a calibration tells; nothing: the default for its kind of
    // machine.
    std::optional<HostVariation> variation;
};

// A mode's result with what happened on the CPUs it used.
template <typename Result>
struct Measured {
    Result result;
    Conditions conditions;
    std::vector<int> usedCpus;
    std::optional<std::chrono::seconds> warmup;  // nothing where none was run
};

// A result's headline figure: the time a run took, smaller being faster.
struct Score {
    std::optional<double> us;        // what results are compared by
    std::optional<std::int32_t> ms;  // in whole milliseconds, as the window shows it
    std::string text;                // as the history lists it
};

// A CPU that a mode timed on a series of its own, as comparisons and
// rankings of stored results see it.
struct TimedCpu {
    int cpu = 0;
    std::string kind;
    std::optional<double> meanUs;    // nothing where it ran no run
    std::vector<double> runsUs;      // empty where the runs were not kept (a stress test)
    bool timedAlone = false;         // no other CPU ran meanwhile: its mean ranks it
    std::optional<Verdict> verdict;  // nothing where it was not judged
};

// How a mode's work ended short of what was asked, where it did.
struct Ending {
    std::optional<int> interruptedBy;  // the signal that ended it early
    std::vector<int> untestedCpus;     // CPUs it never ran on
};

// Machine checks that the kernel counted on each CPU during a measurement.
using MachineChecksByCpu = std::map<int, std::uint64_t>;

// What a mode's CPUs are judged with once its result is complete.
struct Judging {
    const Conditions& conditions;
    const MachineChecksByCpu& machineChecks;  // counted during the measurement
    const HostVariation& variation;
};

// What every mode's result tells the rest of the program. A mode whose
// result lacks any of it is refused where the modes are listed, so that no
// comparison, ranking or verdict can pass it over without a word.
template <typename Result>
concept ResultOfMode = requires(Result& result, const Result& measured, const Judging& judging) {
    // Every run computed the known-good result.
    { measured.Verified() } -> std::same_as<bool>;
    { measured.Headline() } -> std::same_as<Score>;
    // The runs behind the headline; none where no series stands behind it.
    { measured.HeadlineRunsUs() } -> std::same_as<std::vector<double>>;
    { measured.TimedCpus() } -> std::same_as<std::vector<TimedCpu>>;
    // Where a series computed wrongly: its CPU, or nothing where the
    // scheduler placed it; one entry per such series.
    { measured.WrongRunCpus() } -> std::same_as<std::vector<std::optional<int>>>;
    { measured.HowItEnded() } -> std::same_as<Ending>;
    // Gives each CPU its verdict once the result is complete.
    { result.Judge(judging) } -> std::same_as<void>;
};

// The measurement could not be made (a CPU refused to be pinned, say); the
// text is one line for a person.
class CannotMeasure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace measure
