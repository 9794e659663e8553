#include "cli/options.h"

#include <iterator>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/duration.h"

#ifndef PELLUCOR_VERSION
#error "PELLUCOR_VERSION must be defined by the build"
#endif

namespace cli {
namespace {

constexpr const char* Description =
    "Runs Pellucor's processor benchmark: ten timed runs of a fixed x87\n"
    "extended-precision matrix workload. Prints each run's time and the mean in\n"
    "milliseconds; smaller is faster. Every run's result is checked bit for bit.\n";

constexpr const char* Footer =
    "Modes (at most one; without one, a single series runs wherever the scheduler\n"
    "puts it):\n"
    "  --cpu N          the series pinned to logical CPU N.\n"
    "  --per-core       one pinned series on each CPU this process may use, in turn,\n"
    "                   with the fastest and slowest CPU and the spread between them.\n"
    "  --all-cores      a series on the first CPU alone, then one on every CPU at\n"
    "                   once: the all-core mean and the multi-core ratio (N CPUs x\n"
    "                   single-core mean / all-core mean).\n"
    "  --stress TIME    a stability test: the workload on every CPU at once for TIME\n"
    "                   (90, 90s, 15m, 2h, 1h30m), every run checked, at normal\n"
    "                   priority; with --cycle SECONDS one CPU at a time, moving on\n"
    "                   every SECONDS. A CPU that computes wrongly is named at once\n"
    "                   and not used again. Ctrl-C ends it with its summary.\n"
    "  --system         the system report alone, without measuring.\n"
    "\n"
    "Every result comes with a report of the system it was taken on (kernel,\n"
    "CPUs, frequency scaling, virtual machine, Pellucor's build) and of what\n"
    "happened during it (other processes' share of the CPUs, throttling, the\n"
    "spread of the runs); what distorts the score is warned of on stderr.\n"
    "\n"
    "Exit status: 0 when every run computed the known-good result; 1 when a run\n"
    "computed a wrong result (a CPU failed) or the measurement could not be made;\n"
    "2 on a misused command line; 130 or 143 when a stress test was ended by\n"
    "Ctrl-C or SIGTERM.\n";

// CLI11 checks a value with a function that returns why it is wrong, or "".
CLI::Validator DurationValidator() {
    return CLI::Validator(
        [](const std::string& text) {
            const auto parsed = ParseDuration(text);
            const auto* reason = std::get_if<std::string>(&parsed);
            return reason != nullptr ? *reason : std::string();
        },
        "");
}

std::chrono::seconds DurationOf(const std::string& text) {
    return std::get<std::chrono::seconds>(ParseDuration(text));
}

}  // namespace

std::variant<Options, int> ParseCommandLine(std::span<const std::string_view> args,
                                            std::ostream& out, std::ostream& err) {
    Options options;
    CLI::App app(Description, "pellucor-cli");
    app.footer(Footer);
    app.set_version_flag("--version", std::string("pellucor-cli ") + PELLUCOR_VERSION,
                         "Print the version and exit");
    app.add_flag("--json", options.json, "Print one JSON object instead of text");
    app.add_flag("--quiet", options.quiet, "Print no warnings about the conditions");

    // Whether N is a CPU this process may use is known only from the machine.
    auto* cpu = app.add_option("--cpu", options.cpu, "Pin the series to logical CPU N")->type_name("N");
    bool perCore = false;
    bool allCores = false;
    bool system = false;
    auto* perCoreFlag = app.add_flag("--per-core", perCore, "One pinned series on each CPU in turn");
    auto* allCoresFlag = app.add_flag("--all-cores", allCores, "Single-core, then all-core series");
    std::string stress;
    auto* stressOption =
        app.add_option("--stress", stress, "Stability test for TIME (90s, 15m, 1h30m)")
            ->type_name("TIME")
            ->check(DurationValidator());
    auto* systemFlag = app.add_flag("--system", system, "Print the system report alone");
    const std::vector<CLI::Option*> modes{cpu, perCoreFlag, allCoresFlag, stressOption, systemFlag};
    for (auto first = modes.begin(); first != modes.end(); ++first) {
        for (auto second = std::next(first); second != modes.end(); ++second) {
            (*first)->excludes(*second);
        }
    }

    std::string cycle;
    // Single-core boost is where marginal overclocks fail.
    app.add_option("--cycle", cycle, "Stress one CPU at a time, SECONDS each")
        ->type_name("SECONDS")
        ->check(DurationValidator())
        ->needs(stressOption);
    app.add_flag("--stop-on-error", options.stopOnError, "End a stress test at its first error")
        ->needs(stressOption);

    if (const auto exitCode = ParseOrExit(app, args, out, err)) {
        return *exitCode;
    }
    if (perCore) {
        options.mode = Mode::PerCore;
    } else if (allCores) {
        options.mode = Mode::AllCores;
    } else if (system) {
        options.mode = Mode::System;
    } else if (*stressOption) {
        options.mode = Mode::Stress;
        options.stressDuration = DurationOf(stress);
    }
    if (!cycle.empty()) {
        options.cycle = DurationOf(cycle);
    }
    return options;
}

}  // namespace cli
