#include "cli/command_line.h"

#include <ostream>
#include <string>
#include <vector>

namespace cli {

std::optional<int> ParseOrExit(CLI::App& app, std::span<const std::string_view> args,
                               std::ostream& out, std::ostream& err) {
    const std::string program = app.get_name();
    app.failure_message([program](const CLI::App*, const CLI::Error& error) {
        return program + ": " + error.what() + " (see --help)\n";
    });
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        const bool helpOrVersion =
            app.exit(error, out, err) == static_cast<int>(CLI::ExitCodes::Success);
        return helpOrVersion ? 0 : UsageExitCode;
    }
    return std::nullopt;
}

}  // namespace cli
