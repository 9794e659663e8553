// pellucor-cli's command line.
#pragma once

#include <iosfwd>
#include <memory>
#include <span>
#include <string_view>
#include <variant>

#include "cli/command.h"
#include "cli/shared_options.h"

namespace cli {

// The command that the command line chose, with its options and those that
// every command shares.
struct ParsedCommandLine {
    SharedOptions shared;
    std::unique_ptr<Invocation> command;
};

// The command to run, or the exit code where the command line alone
// decides: --help and --version (0) or a misuse (2, with a one-line reason
// on `err`). `args` excludes the program name.
std::variant<ParsedCommandLine, int> ParseCommandLine(std::span<const std::string_view> args,
                                                      std::ostream& out, std::ostream& err);

}  // namespace cli
