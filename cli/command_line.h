// How both programs parse their command lines with CLI11: --help and
// --version print and end the program with 0; a misuse ends it with 2 and
// CLI11's reason on one line.
#pragma once

#include <CLI/CLI.hpp>

#include <iosfwd>
#include <optional>
#include <span>
#include <string_view>

namespace cli {

inline constexpr int UsageExitCode = 2;

// Parses `args` (without the program name) into `app`. Returns the exit
// code when the command line alone decides the outcome, nothing when the
// program is to go on.
std::optional<int> ParseOrExit(CLI::App& app, std::span<const std::string_view> args,
                               std::ostream& out, std::ostream& err);

}  // namespace cli
