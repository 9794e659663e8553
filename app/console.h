// The console runner: one series at the fixed ten runs, every run's result
// checked against the known-good final state, printed as text or JSON.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bench/series.h"

namespace console {

enum ExitCode : int { Success = 0, WrongResult = 1, Usage = 2 };

struct Environment {
    bench::SeriesSetup series;  // its afterRun is the runner's own
    std::optional<std::string> cpuModel;
    bool realtime = false;  // whether the series runs under a real-time policy
};

// "model name" of the first processor in /proc/cpuinfo's format.
std::optional<std::string> CpuModelName(std::istream& cpuinfo);
std::optional<std::string> ReadCpuModelName();

// args excludes the program name.
int Run(std::span<const std::string_view> args, const Environment& environment,
        std::ostream& out, std::ostream& err);

}  // namespace console
