// pellucor-cli's command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cli {

enum ExitCode : int { Success = 0, WrongResult = 1, Usage = 2, DatabaseFailed = 3 };

enum class Command { Measure, History, Show, Compare };

enum class Mode { Series, PerCore, AllCores, Stress, System };

struct Options {
    bool json = false;
    bool quiet = false;  // no warnings on stderr
    Mode mode = Mode::Series;
    std::optional<int> cpu;  // the series pinned to this logical CPU
    std::chrono::seconds stressDuration{};
    std::optional<std::chrono::seconds> cycle;  // stress one CPU at a time
    bool stopOnError = false;

    Command command = Command::Measure;
    bool save = false;  // the result into the history
    std::optional<std::string> label;
    std::optional<std::string> database;    // the history's file, instead of the default
    int limit = 20;                         // history: this many, newest first
    std::optional<std::string> modeFilter;  // history: of this mode only
    std::vector<std::int64_t> ids;          // show: one; compare: two
};

// How a mode is named in results and in the history.
const char* ModeName(Mode mode);

// The options to run with, or the exit code where the command line alone
// decides: --help and --version (0) or a misuse (2, with CLI11's one-line
// reason on `err`). `args` excludes the program name.
std::variant<Options, int> ParseCommandLine(std::span<const std::string_view> args,
                                            std::ostream& out, std::ostream& err);

}  // namespace cli
