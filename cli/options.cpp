#include "cli/options.h"

#include <string>

#include "cli/command_line.h"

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
    "Exit status: 0 when every run computed the known-good result, 1 when a run\n"
    "computed a wrong result, 2 on a misused command line.";

}  // namespace

std::variant<Options, int> ParseCommandLine(std::span<const std::string_view> args,
                                            std::ostream& out, std::ostream& err) {
    Options options;
    CLI::App app(Description, "pellucor-cli");
    app.footer(Footer);
    app.set_version_flag("--version", std::string("pellucor-cli ") + PELLUCOR_VERSION,
                         "Print the version and exit");
    app.add_flag("--json", options.json, "Print one JSON object instead of text");
    if (const auto exitCode = ParseOrExit(app, args, out, err)) {
        return *exitCode;
    }
    return options;
}

}  // namespace cli
