#include "report/prometheus.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <ctime>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace report {
namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;

struct Sample {
    Labels labels;
    double value = 0.0;
};

struct Family {
    const char* name;
    const char* type;  // "gauge" or "counter"
    const char* help;
    std::vector<Sample> samples;
};

// Label values may hold anything; the format escapes three characters.
std::string Escaped(const std::string& value) {
    std::string escaped;
    for (const char c : value) {
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '"': escaped += "\\\""; break;
        case '\n': escaped += "\\n"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string LabelText(const Labels& labels) {
    std::string text;
    for (const auto& [name, value] : labels) {
        text += fmt::format("{}{}=\"{}\"", text.empty() ? "{" : ",", name, Escaped(value));
    }
    return text.empty() ? text : text + "}";
}

double Seconds(std::int64_t us) {
    return static_cast<double>(us) / 1e6;
}

// The families of one result, each sample labelled with the mode.
class Metrics {
public:
    explicit Metrics(std::string mode) : mode_(std::move(mode)) {}

    void Add(const char* name, const char* type, const char* help, Labels labels, double value) {
        labels.insert(labels.begin(), {"mode", mode_});
        auto [family, added] = families_.try_emplace(name, Family{name, type, help, {}});
        family->second.samples.push_back({std::move(labels), value});
    }

    void Write(std::ostream& out) const {
        for (const auto& [name, family] : families_) {
            fmt::print(out, "# HELP {} {}\n# TYPE {} {}\n", name, family.help, name, family.type);
            for (const Sample& sample : family.samples) {
                fmt::print(out, "{}{} {}\n", name, LabelText(sample.labels), sample.value);
            }
        }
    }

private:
    std::string mode_;
    std::map<std::string, Family> families_;
};

constexpr auto RunDuration = "pellucor_run_duration_seconds";
constexpr auto RunDurationHelp =
    "Mean time of one run of the workload on a CPU, smaller is faster.";
constexpr auto WrongRuns = "pellucor_wrong_runs_total";
constexpr auto WrongRunsHelp =
    "Runs that computed a wrong result: the CPU does not compute reliably.";

Labels CpuLabels(const sys::LogicalCpu& place) {
    return {{"cpu", std::to_string(place.cpu)}, {"kind", place.kind}};
}

void AddSeries(Metrics& metrics, const measure::Series& series, const Labels& labels) {
    metrics.Add(RunDuration, "gauge", RunDurationHelp, labels, Seconds(series.meanUs));
    metrics.Add(WrongRuns, "counter", WrongRunsHelp, labels,
                static_cast<double>(series.wrongRuns.size()));
}

void AddCpus(Metrics& metrics, const std::vector<measure::CpuSeries>& cpus) {
    for (const measure::CpuSeries& cpu : cpus) {
        AddSeries(metrics, cpu.series, CpuLabels(cpu.place));
    }
}

void AddModeMetrics(Metrics& metrics, const measure::SeriesResult& result) {
    AddSeries(metrics, result.series,
              {{"cpu", result.pinnedCpu ? std::to_string(*result.pinnedCpu) : "any"}});
}

void AddModeMetrics(Metrics& metrics, const measure::PerCoreResult& result) {
    AddCpus(metrics, result.cpus);
}

void AddModeMetrics(Metrics& metrics, const measure::AllCoresResult& result) {
    AddCpus(metrics, result.cpus);
    metrics.Add("pellucor_single_core_run_duration_seconds", "gauge",
                "Mean time of one run on one CPU alone, before all ran at once.",
                {{"cpu", std::to_string(result.singleCpu)}}, Seconds(result.single.meanUs));
    metrics.Add("pellucor_all_core_run_duration_seconds", "gauge",
                "Mean time of one run while every CPU ran at once.", {},
                Seconds(result.allCoreMeanUs));
    if (result.multiCoreRatio) {
        metrics.Add("pellucor_multi_core_ratio", "gauge",
                    "CPUs times the single-core mean over the all-core mean; the CPU count "
                    "would be perfect scaling.",
                    {}, *result.multiCoreRatio);
    }
}

void AddModeMetrics(Metrics& metrics, const measure::StressResult& result) {
    for (const measure::StressCpuResult& cpu : result.cpus) {
        const Labels labels{{"cpu", std::to_string(cpu.cpu)}};
        metrics.Add("pellucor_stress_runs_verified_total", "counter",
                    "Runs of a stress test that computed the known-good result.", labels,
                    static_cast<double>(cpu.runsVerified));
        metrics.Add(WrongRuns, "counter", WrongRunsHelp, labels,
                    static_cast<double>(cpu.wrongRuns.size()));
        metrics.Add("pellucor_stress_cpu_tested", "gauge",
                    "1 where the stress test ran on the CPU, 0 where it never got there.", labels,
                    cpu.Result() == measure::StressCpuResult::Outcome::NotTested ? 0 : 1);
    }
    metrics.Add("pellucor_stress_duration_seconds", "gauge", "How long the stress test ran.", {},
                static_cast<double>(result.duration.count()) / 1000.0);
}

void AddModeMetrics(Metrics&, const measure::SystemOnlyResult&) {}

// ISO 8601 in UTC, as results carry it, in seconds since the epoch.
std::optional<double> EpochSeconds(const std::string& utc) {
    std::tm time{};
    if (strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%SZ", &time) == nullptr) {
        return std::nullopt;
    }
    return static_cast<double>(timegm(&time));
}

void AddConditions(Metrics& metrics, const measure::Conditions& conditions) {
    for (const auto& [cpu, share] : conditions.othersShare) {
        metrics.Add("pellucor_others_cpu_share_ratio", "gauge",
                    "Share of a used CPU's time that other processes took during the "
                    "measurement.",
                    {{"cpu", std::to_string(cpu)}}, share);
    }
    if (conditions.runSpread) {
        metrics.Add("pellucor_run_spread_ratio", "gauge",
                    "(slowest - fastest) / fastest run of the measurement.", {},
                    *conditions.runSpread);
    }
    if (conditions.throttled) {
        metrics.Add("pellucor_thermal_throttled", "gauge",
                    "1 when the processor was throttled for heat during the measurement.", {},
                    *conditions.throttled ? 1 : 0);
    }
}

}  // namespace

void WritePrometheus(const measure::Measurement& measurement, std::ostream& out) {
    Metrics metrics{std::string(measurement.Mode().name)};
    std::visit([&metrics](const auto& result) { AddModeMetrics(metrics, result); },
               measurement.result);
    if (measurement.conditions) {
        AddConditions(metrics, *measurement.conditions);
    }
    if (measurement.Mode().measures) {
        metrics.Add("pellucor_verified", "gauge",
                    "1 when every run computed the known-good result.", {},
                    measurement.Verified() ? 1 : 0);
    }
    if (const auto taken = EpochSeconds(measurement.measuredAt)) {
        metrics.Add("pellucor_last_result_timestamp_seconds", "gauge",
                    "When the last result was taken, in seconds since the epoch.", {}, *taken);
    }
    metrics.Add("pellucor_build_info", "gauge", "Pellucor's version and engine build.",
                {{"version", measurement.build.version},
                 {"engine_digest", measurement.build.engineDigest},
                 {"processor", measurement.system.processor.value_or("")}},
                1);
    metrics.Write(out);
}

}  // namespace report
