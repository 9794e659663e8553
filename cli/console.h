// The console runner: one series at the fixed ten runs, every run's result
// checked against the known-good final state, printed as text or JSON.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "bench/series.h"
#include "cli/options.h"

namespace cli {

struct Environment {
    bench::SeriesSetup series;  // its afterRun is the runner's own
    std::optional<std::string> cpuModel;
    bool realtime = false;  // whether the series runs under a real-time policy
};

int Run(const Options& options, const Environment& environment, std::ostream& out,
        std::ostream& err);

}  // namespace cli
