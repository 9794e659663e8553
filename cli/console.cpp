#include "cli/console.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <vector>

#include "bench/verify.h"

namespace cli {
namespace {

struct Report {
    bench::SeriesResult series;
    std::vector<int> wrongRuns;
    const Environment& environment;
};

nlohmann::json ToJson(const Report& report) {
    return {{"runs_ms", report.series.runTimes},
            {"mean_ms", report.series.mean},
            {"verified", report.wrongRuns.empty()},
            {"wrong_runs", report.wrongRuns},
            {"cpu", report.environment.cpuModel ? nlohmann::json(*report.environment.cpuModel)
                                                : nlohmann::json(nullptr)},
            {"realtime", report.environment.realtime}};
}

void PrintJson(const Report& report, std::ostream& out) {
    // A processor name is whatever the firmware put there; bytes that are
    // not UTF-8 become U+FFFD rather than an exception.
    out << ToJson(report).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

void PrintText(const Report& report, std::ostream& out) {
    out << "Processor: " << report.environment.cpuModel.value_or("unknown") << '\n';
    out << "Real-time priority: "
        << (report.environment.realtime ? "granted" : "not granted (timed at normal priority)")
        << '\n';
    for (std::size_t i = 0; i < report.series.runTimes.size(); ++i) {
        out << "Run " << (i + 1) << ": " << report.series.runTimes[i] << " ms\n";
    }
    out << "Mean: " << report.series.mean << " ms (smaller is faster)\n";
    if (report.wrongRuns.empty()) {
        out << "All " << bench::RunCount << " runs computed the known-good result.\n";
    }
}

}  // namespace

int Run(const Options& options, const Environment& environment, std::ostream& out,
        std::ostream& err) {
    std::vector<int> wrongRuns;
    wrongRuns.reserve(bench::RunCount);
    bench::SeriesSetup setup = environment.series;
    setup.afterRun = [&wrongRuns](int run, const bench::TBenchMatrix& matrix) {
        if (!bench::IsKnownGoodFinalState(matrix)) {
            wrongRuns.push_back(run);
        }
    };
    const bench::SeriesResult series = bench::RunTimedSeries(setup);
    const Report report{series, std::move(wrongRuns), environment};

    if (options.json) {
        PrintJson(report, out);
    } else {
        PrintText(report, out);
    }
    for (const int run : report.wrongRuns) {
        err << "pellucor-cli: run " << run
            << " computed a wrong result: this processor does not compute reliably\n";
    }
    return report.wrongRuns.empty() ? Success : WrongResult;
}

}  // namespace cli
