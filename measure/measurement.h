// A measurement as every mode hands it back: its mode's result, the system
// it was taken on, what happened meanwhile, the warnings, and the time it
// took. Renderers and the result store all take this one record.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "measure/conditions.h"
#include "measure/registry.h"
#include "measure/warnings.h"
#include "sys/host.h"
#include "sys/system_report.h"

namespace measure {

// How the engine that measured was built: results of different engines may
// not be comparable.
struct Build {
    std::string version;
    std::string engineCompiler;
    std::string engineFlags;
    std::string engineDigest;
};

// This program's own build.
Build ThisBuild();

struct Measurement {
    ModeResult result;
    std::optional<sys::Host> host;  // nothing in results saved before hosts were kept
    sys::SystemReport system;
    Build build;
    std::string measuredAt;                // ISO 8601 in UTC, to the second
    std::optional<bool> realtime;          // nothing where the mode did not ask for it
    std::optional<Conditions> conditions;  // nothing for the system report alone
    // How far this host's results move between measurements, as its
    // verdicts and long-run intervals took it; nothing for the system report
    // alone and in results saved before it was kept.
    std::optional<HostVariation> variation;
    // The workload run untimed on the used CPUs first; nothing without one.
    std::optional<std::chrono::seconds> warmup;
    std::vector<Warning> warnings;
    std::optional<std::chrono::milliseconds> elapsed;  // the whole measurement's wall time

    const ModeInfo& Mode() const { return InfoOf(result); }
    bool Verified() const;
    Score Headline() const;
    Ending HowItEnded() const;
};

// Runs the mode `info` names: reads the system report, raises the priority
// where the mode asks for it, measures, and works out the warnings. Throws
// CannotMeasure when the measurement cannot be made.
Measurement Measure(const ModeInfo& info, const Request& request, const Machine& machine,
                    const Events& events = {});

// ISO 8601 in UTC, to the second: "2026-12-15T10:20:00Z".
std::string FormatUtc(std::chrono::system_clock::time_point time);

}  // namespace measure
