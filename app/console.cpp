/*
 * Turns a command line into one benchmark series and a report on it. Run parses the options first,
 * so help, version and usage errors return before anything is timed. Otherwise it runs the series
 * with a hook that collects the numbers of runs whose matrix fails the check, and prints times and
 * failures together as JSON or text. The same list of failed runs then decides the warnings on err
 * and the exit code.
 */
#include "console.h"

#include <cstdio>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>
#include <vector>

#include "bench/verify.h"

#ifndef PELLUCOR_VERSION
#error "PELLUCOR_VERSION must be defined by the build"
#endif

namespace console {
namespace {

struct Options {
    bool json = false;
    bool help = false;
    bool version = false;
};

constexpr std::string_view UsageText =
    "Usage: pellucor-cli [--json] [--help] [--version]\n"
    "\n"
    "Runs Pellucor's processor benchmark once: ten timed runs of a fixed x87\n"
    "extended-precision matrix workload. Prints each run's time and the mean\n"
    "in milliseconds; smaller is faster. Every run's result is checked bit for\n"
    "bit, and a processor that computes wrongly makes the runner exit with 1.\n"
    "\n"
    "  --json     print one JSON object instead of text\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n";

// Stops at the first unknown argument and returns nullopt after writing the complaint and the
// usage to err, even if --help came before it. A repeated option just sets its flag again.
std::optional<Options> ParseOptions(std::span<const std::string_view> args, std::ostream& err) {
    Options options;
    for (const std::string_view arg : args) {
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else {
            err << "pellucor-cli: unknown option '" << arg << "'\n\n" << UsageText;
            return std::nullopt;
        }
    }
    return options;
}

// Bytes from 0x80 up pass through unchanged, so UTF-8 text stays UTF-8.
std::string JsonString(std::string_view text) {
    std::string quoted = "\"";
    for (const char ch : text) {
        switch (ch) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\n': quoted += "\\n"; break;
        case '\t': quoted += "\\t"; break;
        default:
            // Where plain char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for
            // a control character; the cast makes it 195.
            if (static_cast<unsigned char>(ch) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(ch));
                quoted += escaped;
            } else {
                quoted += ch;
            }
        }
    }
    return quoted + '"';
}

// Refers to the caller's environment instead of copying it, so a Report must not outlive the call
// to Run.
struct Report {
    bench::SeriesResult series;
    std::vector<int> wrongRuns;
    const Environment& environment;
};

void PrintJson(const Report& report, std::ostream& out) {
    out << "{\"runs_ms\":[";
    for (std::size_t i = 0; i < report.series.runTimes.size(); ++i) {
        // The comma precedes each element but the first, so an empty list still prints as valid
        // JSON.
        out << (i ? "," : "") << report.series.runTimes[i];
    }
    out << "],\"mean_ms\":" << report.series.mean
        << ",\"verified\":" << (report.wrongRuns.empty() ? "true" : "false") << ",\"wrong_runs\":[";
    for (std::size_t i = 0; i < report.wrongRuns.size(); ++i) {
        out << (i ? "," : "") << report.wrongRuns[i];
    }
    const auto& cpuModel = report.environment.cpuModel;
    // An absent model prints as a bare null, an empty one as a quoted empty string.
    out << "],\"cpu\":" << (cpuModel ? JsonString(*cpuModel) : "null")
        << ",\"realtime\":" << (report.environment.realtime ? "true" : "false") << "}\n";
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

std::optional<std::string> CpuModelName(std::istream& cpuinfo) {
    std::string line;
    while (std::getline(cpuinfo, line)) {
        const auto colon = line.find(':');
        // rfind from position 0 can match only at the start of the line, which makes it a prefix
        // test. Lines without a colon, such as the blank ones between processors, are skipped.
        if (colon == std::string::npos || line.rfind("model name", 0) != 0) {
            continue;
        }
        const auto start = line.find_first_not_of(" \t", colon + 1);
        // A line with nothing after the colon gives an empty string; nullopt means that no line
        // matched.
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    return std::nullopt;
}

std::optional<std::string> ReadCpuModelName() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    return cpuinfo ? CpuModelName(cpuinfo) : std::nullopt;
}

int Run(std::span<const std::string_view> args, const Environment& environment,
        std::ostream& out, std::ostream& err) {
    const auto options = ParseOptions(args, err);
    if (!options) {
        return Usage;
    }
    if (options->help) {
        out << UsageText;
        return Success;
    }
    if (options->version) {
        out << "pellucor-cli " << PELLUCOR_VERSION << '\n';
        return Success;
    }

    std::vector<int> wrongRuns;
    wrongRuns.reserve(bench::RunCount);
    bench::SeriesSetup setup = environment.series;
    // Replaces whatever hook the environment's setup carried, in the local copy only. The lambda
    // refers to wrongRuns, so the vector may be moved into the report only once the series has
    // ended.
    setup.afterRun = [&wrongRuns](int run, const bench::TBenchMatrix& matrix) {
        if (!bench::IsKnownGoodFinalState(matrix)) {
            wrongRuns.push_back(run);
        }
    };
    const bench::SeriesResult series = bench::RunTimedSeries(setup);
    const Report report{series, std::move(wrongRuns), environment};

    if (options->json) {
        PrintJson(report, out);
    } else {
        PrintText(report, out);
    }
    // The warnings go to err in both formats, so with --json out holds nothing but the one object.
    for (const int run : report.wrongRuns) {
        err << "pellucor-cli: run " << run
            << " computed a wrong result: this processor does not compute reliably\n";
    }
    return report.wrongRuns.empty() ? Success : WrongResult;
}

}  // namespace console
