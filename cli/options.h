// pellucor-cli's command line.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "measure/mode.h"
#include "measure/series_mode.h"

namespace cli {

enum class Command { Measure, History, Show, Compare, Export, Import, Machines, Outliers, Report };

struct Options {
    bool json = false;
    bool quiet = false;                                      // no warnings on stderr
    std::string_view mode = measure::SeriesMode::Info.name;  // a mode's name in the registry
    measure::Request request;
    std::optional<std::string> prometheus;  // also write the result's metrics to this file
    // Also write the result, the history or the comparison to these files.
    std::optional<std::string> html;
    std::optional<std::string> markdown;
    std::optional<std::string> csv;

    Command command = Command::Measure;
    bool save = false;  // the result into the history
    std::optional<std::string> label;
    std::optional<std::string> database;    // the history's file, instead of the default
    int limit = 20;                         // history: this many, newest first
    std::optional<std::string> modeFilter;  // history: of this mode only
    std::vector<std::int64_t> ids;          // show: one; compare: two; export: any
    std::optional<std::string> host;        // history: this host's results instead of ours
    bool allHosts = false;                  // history: every host's results
    bool allResults = false;                // export: every result
    std::optional<std::string> output;      // export, report: the file, instead of stdout
    std::vector<std::string> files;         // import: the files of exported results
};

// The options to run with, or the exit code where the command line alone
// decides: --help and --version (0) or a misuse (2, with a one-line reason
// on `err`). `args` excludes the program name.
std::variant<Options, int> ParseCommandLine(std::span<const std::string_view> args,
                                            std::ostream& out, std::ostream& err);

}  // namespace cli
