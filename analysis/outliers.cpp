#include "analysis/outliers.h"

#include <map>
#include <utility>

#include "measure/statistics.h"

namespace analysis {
namespace {

struct GroupedMean {
    const record::ResultSummary* result;
    const record::CpuMean* cpu;
};

}  // namespace

Outliers FindOutliers(const std::vector<record::ResultSummary>& results) {
    Outliers outliers;
    std::map<std::string, const record::ResultSummary*> newestTimedAlone;  // by machine
    for (const record::ResultSummary& result : results) {
        for (const std::optional<int>& cpu : result.wrongRunCpus) {
            outliers.wrongRuns.push_back(
                {result.machineName, result.id, result.takenAt, result.mode, cpu});
        }
        if (!result.disturbedBy.empty()) {
            outliers.disturbed.push_back({result.machineName, result.id, result.disturbedBy});
            continue;
        }
        if (!result.cpusTimedAlone.empty() && result.verified) {
            const record::ResultSummary*& newest =
                newestTimedAlone[result.machineKey + '\n' + result.machineName];
            if (newest == nullptr || newest->id < result.id) {
                newest = &result;
            }
        }
    }
    // processor and kind -> every machine's CPUs of them
    std::map<std::pair<std::string, std::string>, std::vector<GroupedMean>> groups;
    for (const auto& [key, result] : newestTimedAlone) {
        for (const record::CpuMean& cpu : result->cpusTimedAlone) {
            groups[{result->processor, cpu.kind}].push_back({result, &cpu});
        }
    }
    for (const auto& [group, cpus] : groups) {
        std::vector<double> means;
        for (const GroupedMean& cpu : cpus) {
            means.push_back(cpu.cpu->meanUs);
        }
        const double median = measure::Median(means);
        const double spread = measure::ScaledMad(means);
        for (const GroupedMean& cpu : cpus) {
            const double mean = cpu.cpu->meanUs;
            if (mean > median + 3.0 * spread && mean >= 1.03 * median) {
                outliers.slowCpus.push_back({cpu.result->machineName, group.first, cpu.cpu->cpu,
                                             group.second, mean, median, cpu.result->id});
            }
        }
    }
    return outliers;
}

}  // namespace analysis
