// Durations as a person types them on a command line.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <variant>

namespace cli {

// "90" and "90s" (seconds), "15m", "2h", "1h30m", "1h30m15s": the parts in
// that order, each at most once. A positive duration, or why the text is not one.
std::variant<std::chrono::seconds, std::string> ParseDuration(std::string_view text);

}  // namespace cli
