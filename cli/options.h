// pellucor-cli's command line.
#pragma once

#include <chrono>
#include <iosfwd>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

namespace cli {

enum ExitCode : int { Success = 0, WrongResult = 1, Usage = 2 };

enum class Mode { Series, PerCore, AllCores, Stress, System };

struct Options {
    bool json = false;
    bool quiet = false;  // no warnings on stderr
    Mode mode = Mode::Series;
    std::optional<int> cpu;  // the series pinned to this logical CPU
    std::chrono::seconds stressDuration{};
    std::optional<std::chrono::seconds> cycle;  // stress one CPU at a time
    bool stopOnError = false;
};

// The options to run with, or the exit code where the command line alone
// decides: --help and --version (0) or a misuse (2, with CLI11's one-line
// reason on `err`). `args` excludes the program name.
std::variant<Options, int> ParseCommandLine(std::span<const std::string_view> args,
                                            std::ostream& out, std::ostream& err);

}  // namespace cli
