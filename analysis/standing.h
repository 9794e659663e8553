// Where one machine's score stands among the results service's: among the
// machines with its processor model, and among every model's median.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measure/warnings.h"

namespace analysis {

// A processor model as the service ranks it: one score per machine.
struct ModelScores {
    std::string model;
    int machines = 0;
    double medianUs = 0.0;
    // Nothing where the service has too few machines of the model to tell them.
    std::optional<double> p10Us;
    std::optional<double> p90Us;
};

// One machine of a model as the service knows it.
struct MachineScore {
    std::optional<std::string> machine;  // its machine id digest; none where kept anonymous
    double scoreUs = 0.0;
    int results = 0;
    bool outlier = false;
};

// The saved result whose place is asked for.
struct OwnScore {
    std::int64_t resultId = 0;
    std::string model;
    std::string mode;
    double scoreUs = 0.0;
    std::optional<std::string> machine;  // this machine's id digest
    // What disturbed it, where anything did: its place is then no plain
    // score's, and is told so.
    std::vector<measure::WarningCode> disturbedBy;
    std::vector<int> disturbedCpus;  // by their own verdicts

    bool Disturbed() const { return !disturbedBy.empty() || !disturbedCpus.empty(); }
};

// A model with its place, 1 the fastest.
struct PlacedModel {
    int place = 0;
    ModelScores scores;
};

struct Standing {
    OwnScore own;
    // Among the other machines of its model, outliers left out: how many
    // there are, and how many of them are slower than this one.
    int otherMachines = 0;
    int slowerMachines = 0;
    int models = 0;
    std::optional<int>
        modelPlace;      // its model's median's; none where the service ranks no result of it
    int scorePlace = 0;  // the place its own score would take among the medians
    std::vector<PlacedModel> nearby;
};

// How many models on either side of a score's place the nearby table shows.
inline constexpr int NearbyModels = 3;

// `models` fastest first, as the service lists them; `machines` those of
// the model (empty where the service knows none of it).
Standing StandingAmong(const OwnScore& own, const std::vector<ModelScores>& models,
                       const std::vector<MachineScore>& machines);

// How many in a hundred of the other machines are slower, rounded down;
// nothing where there are none to compare with.
std::optional<int> PercentSlower(const Standing& standing);

}  // namespace analysis
