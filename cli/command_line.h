// How both programs parse their command lines with CLI11: --help and
// --version print and end the program with 0; a misuse ends it with 2 and
// one line that says what was wrong in the program's own words.
#pragma once

#include <CLI/CLI.hpp>

#include <iosfwd>
#include <optional>
#include <span>
#include <string_view>

namespace cli {

// Parses `args` (without the program name) into `app`. Returns the exit
// code when the command line alone decides the outcome, nothing when the
// program is to go on.
std::optional<int> ParseOrExit(CLI::App& app, std::span<const std::string_view> args,
                               std::ostream& out, std::ostream& err);

// A check of an option's value: `reason` returns why a text is not a
// valid value, or nothing. The failure reads "--option: <reason>".
CLI::Validator Checked(std::function<std::optional<std::string>(const std::string&)> reason);

}  // namespace cli
