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
    std::int32_t bestMs = 0;
    std::int32_t medianMs = 0;  // half to even, as the window rounds
    int results = 0;
    int disturbed = 0;  // of those, taken under disturbed conditions
};

struct RankedMachine {
    std::string key;                  // the machine id, else the host name, else ""
    std::optional<std::string> name;  // the host name
    bool thisMachine = false;
    std::map<std::string, ModeScores> modes;  // by mode name, of its verified results
};

struct ProcessorModel {
    std::string processor;
    // Of its machines' medians of undisturbed results, by mode.
    std::map<std::string, std::int32_t> medianMs;
    std::vector<RankedMachine> machines;
};

// A score from the window's table of other processors, measured long ago.
struct ReferenceScore {
    const char* processor;
    std::int32_t ms;
};

// The window's table: its eight scores ("Barton 2200" has none).
const std::vector<ReferenceScore>& ReferenceScores();

// Processor models by name. Results taken under disturbed conditions (a
// virtual machine, a busy or throttled CPU, a wide spread) count for their
// machine, flagged, but not for the model's medians.
std::vector<ProcessorModel> RankByProcessor(const std::vector<record::ResultSummary>& results,
                                            const std::string& thisMachine);

}  // namespace analysis
