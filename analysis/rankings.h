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

// A disturbed result says more of the moment than of the machine: it is
// counted, never a best or median score.
struct ModeScores {
    std::optional<double> bestUs;    // of its undisturbed results; nothing without one
    std::optional<double> medianUs;  // likewise
    // Of its disturbed results, for a view that shows it marked as such.
    std::optional<double> disturbedMedianUs;
    int results = 0;
    int disturbed = 0;         // of those, disturbed themselves: left out of best and median
    std::string lastMeasured;  // when the newest of them was measured
    // How far the median moves between measurements (relative), its
    // results' variation shrunk by their number.
    double variation = 0.0;
};

struct RankedMachine {
    std::string key;                  // the machine id, else the host name, else ""
    std::optional<std::string> name;  // the host name
    bool thisMachine = false;
    std::map<std::string, ModeScores> modes;  // by mode name, of its verified results
    // Its place by the model's ranked mode, 1 the fastest; machines that the
    // variation between measurements cannot tell apart share one. Nothing
    // without an undisturbed score of that mode.
    std::optional<int> place;
    bool sharesPlace = false;
};

// The machines of one processor model, virtual or not: a virtual machine is
// ranked beside virtual machines only.
struct ProcessorModel {
    std::string processor;
    bool virtualMachines = false;
    // Of its machines' medians of undisturbed results, by mode.
    std::map<std::string, double> medianUs;
    int notJudged = 0;       // results left out of those medians, disturbed themselves
    std::string rankedMode;  // the mode most of its machines have, which places them
    // By place, the fastest first, then those without a place.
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
// taken under disturbed conditions (a busy or throttled CPU, a wide spread,
// a CPU whose own verdict is disturbed) count for their machine, flagged,
// but not for its scores nor the model's medians. In the fastest-first
// order of the ranked mode, a machine that CannotBeToldApart from the one
// before it shares its place: the order is told between places only.
std::vector<ProcessorModel> RankByProcessor(const std::vector<record::ResultSummary>& results,
                                            const std::string& thisMachine);

}  // namespace analysis
