// What distorts a score, each with what to do about it. None of them
// changes the score or the exit status.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measure/conditions.h"
#include "sys/machine_errors.h"
#include "sys/system_report.h"

namespace measure {

// Every warning Pellucor gives, of a measurement or of a comparison.
enum class WarningCode {
    Governor,
    VirtualMachine,
    Busy,
    Throttled,
    Spread,
    NoRealtime,
    SlowerSeries,
    MachineCheck,
    MemoryErrors,
    DifferentModes,
    DifferentEngines,
    DisturbedResult,
    DefaultVariation,
};

// As results and programs name it: "governor", "virtual_machine", ...
std::string_view WarningName(WarningCode code);
// As a person reads it in a table's cell: "VM", "busy", "not real-time";
// several of them as "VM, busy".
std::string WarningWord(WarningCode code);
std::string WarningWords(const std::vector<WarningCode>& codes);
// The word in English, as a stored sentence holds it; and every such word.
std::string_view WarningWordInEnglish(WarningCode code);
std::vector<std::string_view> WarningWordsInEnglish();
std::optional<WarningCode> WarningNamed(std::string_view name);
std::vector<std::string_view> WarningNames(const std::vector<WarningCode>& codes);
// Whether a score taken under it says more about the moment than about the
// machine: a virtual machine, a busy or throttled CPU, a wide spread.
bool DisturbsScore(WarningCode code);

struct Warning {
    WarningCode code;
    std::string text;  // one line for a person
};

struct WarningInputs {
    const sys::SystemReport& system;
    std::vector<int> usedCpus;
    const Conditions* conditions = nullptr;  // none for the system report alone
    bool realtimeRefused = false;            // asked for and not granted
    sys::NewMachineErrors newErrors;         // counted by the kernel meanwhile
    // How far the host's results move between measurements (relative): a
    // CPU is busy where others' share could move its time by more.
    double variation = 0.0;
};

inline constexpr double SpreadLimit = 0.10;

std::vector<Warning> Warnings(const WarningInputs& inputs);

}  // namespace measure
