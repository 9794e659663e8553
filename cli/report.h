// A result as one JSON object, and the same result as text. Every mode's
// result is built as JSON first; the text is rendered from it, so that both
// always say the same.
#pragma once

#include <nlohmann/json.hpp>

#include <iosfwd>
#include <string>

#include "cli/measure.h"
#include "sys/topology.h"

namespace cli {

// runs_ms, runs_us, mean_ms, mean_us, verified, wrong_runs.
nlohmann::ordered_json SeriesJson(const VerifiedSeries& series);

// The CPU's place in the machine (cpu, package, core, kind) and its series.
nlohmann::ordered_json CpuSeriesJson(const sys::LogicalCpu& cpu, const VerifiedSeries& series);

// One line of JSON. A processor name is whatever the firmware put there:
// bytes that are not UTF-8 become U+FFFD rather than an exception.
std::string JsonLine(const nlohmann::ordered_json& result);

// The text report of a result of any mode.
void PrintText(const nlohmann::ordered_json& result, std::ostream& out);

}  // namespace cli
