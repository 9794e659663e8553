// What every mode has: how it is named and chosen, what it is asked to do,
// and what it hands back besides its own result.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "measure/conditions.h"

namespace measure {

// What the option that chooses a mode takes.
enum class OptionValue {
    None,      // a flag
    Cpu,       // Request::cpu
    Duration,  // Request::stressDuration
};

struct ModeInfo {
    std::string_view name;    // in results, the history and --mode
    std::string_view option;  // the command-line option that chooses it
    OptionValue value = OptionValue::None;
    std::string_view valueName;   // how --help names the value
    std::string_view summary;     // the option's line in --help
    bool measures = true;         // false: the system report alone
    bool asksForRealtime = true;  // a stress test leaves the desktop usable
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
    std::chrono::seconds warmup{};  // the workload untimed on every CPU first
};

// A mode's result with what happened on the CPUs it used.
template <typename Result>
struct Measured {
    Result result;
    Conditions conditions;
    std::vector<int> usedCpus;
};

// A result's headline figure: the time a run took, smaller being faster.
struct Score {
    std::optional<double> us;        // what results are compared by
    std::optional<std::int32_t> ms;  // in whole milliseconds, as the window shows it
    std::string text;                // as the history lists it
};

// The measurement could not be made (a CPU refused to be pinned, say); the
// text is one line for a person.
class CannotMeasure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace measure
