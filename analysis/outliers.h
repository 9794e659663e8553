// What stands out among many machines' results: CPUs slower than the others
// of their model and kind, wrong runs, results taken under disturbed
// conditions.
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
    double medianUs = 0.0;  // of that model's CPUs of that kind
    std::int64_t resultId = 0;
    bool virtualMachine = false;  // judged beside virtual machines only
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
};

struct Outliers {
    std::vector<SlowCpu> slowCpus;
    std::vector<WrongRunSeen> wrongRuns;
    std::vector<DisturbedResult> disturbed;
    int notJudged = 0;  // results that timed their CPUs alone, disturbed

    // Whether anything is named, so that a script can alert on it.
    bool NamesAnything() const;
};

// A CPU is slow when its mean is more than 3 scaled median absolute
// deviations, and at least 3 %, above the median of the CPUs of the same
// model and kind in the newest measured undisturbed result of each machine
// that timed its CPUs one by one (a per-core result). Virtual machines are
// judged beside virtual machines of the same model, physical ones beside
// physical ones.
Outliers FindOutliers(const std::vector<record::ResultSummary>& results);

}  // namespace analysis
