// What distorts a score, each with what to do about it. None of them
// changes the score or the exit status.
#pragma once

#include <string>
#include <vector>

#include "measure/conditions.h"
#include "sys/machine_errors.h"
#include "sys/system_report.h"

namespace measure {

struct Warning {
    std::string
        code;  // "governor", "virtual_machine", "busy", "throttled", "spread", "no_realtime",
               // "slower_series", "machine_check", "memory_errors"
    std::string text;  // one line for a person
};

struct WarningInputs {
    const sys::SystemReport& system;
    std::vector<int> usedCpus;
    const Conditions* conditions = nullptr;  // none for the system report alone
    bool realtimeRefused = false;            // asked for and not granted
    sys::NewMachineErrors newErrors;         // counted by the kernel meanwhile
};

inline constexpr double BusyShareLimit = 0.05;
inline constexpr double SpreadLimit = 0.10;

std::vector<Warning> Warnings(const WarningInputs& inputs);

}  // namespace measure
