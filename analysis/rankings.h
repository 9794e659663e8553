// Many machines' results side by side: each machine's best and median score
// per mode, grouped by processor model beside the window's reference table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "record/summary.h"

namespace analysis {

struct ModeScores {
    double bestUs = 0.0;
    double medianUs = 0.0;
    int results = 0;
    int disturbed = 0;         // of those, disturbed themselves
    std::string lastMeasured;  // when the newest of them was measured
};

struct RankedMachine {
    std::string key;                  // the machine id, else the host name, else ""
    std::optional<std::string> name;  // the host name
    bool thisMachine = false;
    std::map<std::string, ModeScores> modes;  // by mode name, of its verified results
};

// The machines of one processor model, virtual or not: a virtual machine is
// ranked beside virtual machines only.
struct ProcessorModel {
    std::string processor;
    bool virtualMachines = false;
    // Of its machines' medians of undisturbed results, by mode.
    std::map<std::string, double> medianUs;
    int notJudged = 0;  // results left out of those medians, disturbed themselves
    // The fastest first, by the mode most of them have, then those without it.
    std::vector<RankedMachine> machines;
};

// The mode whose scores the window's table holds.
inline constexpr const char* ReferenceMode = "series";

// A score from the window's table of other processors, measured long ago.
struct ReferenceScore {
    const char* processor;
    std::int32_t ms;
};

// The window's table: its eight scores ("Barton 2200" has none).
const std::vector<ReferenceScore>& ReferenceScores();

// Processor models by name, physical machines before virtual ones. Results
// taken under disturbed conditions (a busy or throttled CPU, a wide spread)
// count for their machine, flagged, but not for the model's medians.
std::vector<ProcessorModel> RankByProcessor(const std::vector<record::ResultSummary>& results,
                                            const std::string& thisMachine);

}  // namespace analysis
