// Many machines' results side by side: each machine's best and median score
// per mode, grouped by processor model beside the window's reference table,
// and what stands out: slow CPUs, wrong runs, disturbed results.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "measure/history.h"

namespace measure {

// What the rankings need of one saved result: a few hundred bytes, where
// the whole result of a big machine holds thousands of figures.
struct CpuMean {
    int cpu = 0;
    std::string kind;
    double meanUs = 0.0;
};

struct ResultSummary {
    std::int64_t id = 0;
    std::string machineKey;   // see MachineKey
    std::string machineName;  // the host name, else the start of the machine id
    std::string processor;
    std::string mode;
    std::string takenAt;
    std::optional<double> headlineUs;
    bool verified = false;
    std::vector<std::string> disturbedBy;  // the warnings that disturbed it
    // Where a series computed wrongly: its CPU, or nothing where the
    // scheduler placed it. One entry per such series.
    std::vector<std::optional<int>> wrongRunCpus;
    std::vector<CpuMean> perCoreMeans;  // a per-core result's CPUs
};

ResultSummary Summarize(std::int64_t id, const Measurement& measurement);

struct ModeScores {
    std::int32_t bestMs = 0;
    std::int32_t medianMs = 0;  // half to even, as the window rounds
    int results = 0;
    int disturbed = 0;  // of those, taken under disturbed conditions
};

struct FleetMachine {
    std::string key;                  // the machine id, else the host name, else ""
    std::optional<std::string> name;  // the host name
    bool thisMachine = false;
    std::map<std::string, ModeScores> modes;  // by mode name, of its verified results
};

struct ProcessorModel {
    std::string processor;
    // Of its machines' medians of undisturbed results, by mode.
    std::map<std::string, std::int32_t> medianMs;
    std::vector<FleetMachine> machines;
};

// A score from the window's table of other processors, measured long ago.
struct ReferenceScore {
    const char* processor;
    std::int32_t ms;
};

// The window's table: its eight scores ("Barton 2200" has none).
const std::vector<ReferenceScore>& ReferenceScores();

// What tells machines apart: the machine id digest where there is one, else
// the host name, else "".
std::string MachineKey(const sys::Host& host);

// Processor models by name. Results taken under disturbed conditions (a
// virtual machine, a busy or throttled CPU, a wide spread) count for their
// machine, flagged, but not for the model's medians.
std::vector<ProcessorModel> Machines(const std::vector<ResultSummary>& results,
                                     const std::string& thisMachine);

struct SlowCpu {
    std::string machine;  // host name, else machine id
    std::string processor;
    int cpu = 0;
    std::string kind;
    double meanUs = 0.0;
    double medianUs = 0.0;  // of that model's CPUs of that kind
    std::int64_t resultId = 0;
};

struct WrongRunSeen {
    std::string machine;
    std::int64_t resultId = 0;
    std::string takenAt;
    std::string mode;
    std::optional<int> cpu;  // nothing where the scheduler placed the series
};

struct DisturbedResult {
    std::string machine;
    std::int64_t resultId = 0;
    std::vector<std::string> codes;  // the warnings that disturbed it
};

struct Outliers {
    std::vector<SlowCpu> slowCpus;
    std::vector<WrongRunSeen> wrongRuns;
    std::vector<DisturbedResult> disturbed;
};

// A CPU is slow when its mean is more than 3 scaled median absolute
// deviations, and at least 3 %, above the median of the CPUs of the same
// model and kind in the newest undisturbed per-core result of each machine.
Outliers FindOutliers(const std::vector<ResultSummary>& results);

}  // namespace measure
