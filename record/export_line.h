// Results that travel as JSON Lines: one result a line, in the published
// format with its label added.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "measure/measurement.h"
#include "record/saved_result.h"

namespace record {

// A line longer than this is refused unread.
inline constexpr std::size_t LongestExportLine = 1 << 20;

// A result as it came out of a line of exported results.
struct ExportedResult {
    measure::Measurement measurement;
    std::optional<std::string> label;
};

std::string ExportLine(const SavedResult& saved);

// The result a line holds, or why it holds none, in a few words.
std::variant<ExportedResult, std::string> ReadExportLine(const std::string& line);

}  // namespace record
