// What stands out among many machines' results: CPUs slower than the others
// of their model and kind, machines slower than the others of their model,
// wrong runs, results taken under disturbed conditions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measure/warnings.h"
#include "record/summary.h"

namespace analysis {

struct SlowCpu {
    std::string machine;  // host name, else machine id
    std::string processor;
    int cpu = 0;
    std::string kind;
    double meanUs = 0.0;
    double medianUs = 0.0;  // of that model's other CPUs of that kind
    std::int64_t resultId = 0;
    bool virtualMachine = false;  // judged beside virtual machines only
};

// A machine whose score of a mode is slower than its model's machines'.
struct SlowMachine {
    std::string machine;
    std::string processor;
    std::string mode;
    double scoreUs = 0.0;   // the median of its undisturbed results of the mode
    double medianUs = 0.0;  // of that model's other machines' scores
    int results = 0;        // its undisturbed results of the mode
    bool virtualMachine = false;
};

struct WrongRunSeen {
    std::string machine;
    std::int64_t resultId = 0;
    std::string takenAt;
    std::string mode;
    std::optional<int> cpu;             // nothing where the scheduler placed the series
    std::optional<std::string> kernel;  // in a stress test, the one it computed wrongly in
};

struct DisturbedResult {
    std::string machine;
    std::int64_t resultId = 0;
    std::vector<measure::WarningCode> codes;  // the warnings that disturbed it
    std::vector<int> cpus;                    // those whose own verdict is disturbed
};

struct Outliers {
    std::vector<SlowCpu> slowCpus;
    std::vector<SlowMachine> slowMachines;
    std::vector<WrongRunSeen> wrongRuns;
    std::vector<DisturbedResult> disturbed;
    int notJudged = 0;  // results that timed their CPUs alone, none of them judged: disturbed
    // CPUs of the judged results left out by their own verdict, disturbed or faulty.
    int cpusNotJudged = 0;

    // Whether anything is named, so that a script can alert on it.
    bool NamesAnything() const;
};

// Each machine's newest result that timed its CPUs one by one (a per-core
// result) and judges any of them is held against the others': a CPU is
// judged where its own verdict is neither disturbed nor faulty (where the
// result kept no verdicts, where the result is undisturbed), and is slow
// where SlowerThanTheOthers holds among the judged CPUs of the same model and
// kind. Each machine's score of a mode (series, all-cores) is the median of
// its verified undisturbed results, and is slow where SlowerThanTheOthers
// holds among its model's machines' scores. Virtual machines are judged
// beside virtual machines of the same model, physical ones beside physical
// ones.
Outliers FindOutliers(const std::vector<record::ResultSummary>& results);

}  // namespace analysis
