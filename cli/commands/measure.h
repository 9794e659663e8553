// What pellucor-cli does where no command's word is given: the chosen mode
// measured, printed as text or JSON, and kept in the history.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "measure/mode.h"
#include "measure/series_mode.h"

namespace cli {

struct MeasureCommand {
    static constexpr CommandInfo Info{.deliversItself = true};

    struct Options {
        std::string_view mode = measure::SeriesMode::Info.name;  // a mode's name in the registry
        measure::Request request;
        bool save = false;                  // the result into the history
        std::optional<std::string> upload;  // the results service to send it to, once saved
        std::optional<std::string> label;
        bool resume = false;        // carry on the stress test that ended abruptly
        bool patternGiven = false;  // --resume takes the journal's where it is not
    };

    // The program's own options: the measurement's, and among them those
    // that every command shares.
    static void AddOptions(CLI::App& app, Options& options, SharedOptions& shared);
    static int Run(const Options& options, const Context& context);
};

}  // namespace cli
