// A result as one JSON object, and the same result as text. Every mode's
// result is built as JSON first; the text is rendered from it, so that both
// always say the same.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>

#include "cli/conditions.h"
#include "cli/measure.h"
#include "sys/system_report.h"
#include "sys/topology.h"

namespace cli {

// runs_ms, runs_us, mean_ms, mean_us, verified, wrong_runs.
nlohmann::ordered_json SeriesJson(const VerifiedSeries& series);

// The CPU's place in the machine (cpu, package, core, SMT siblings, kind,
// hwloc's core_type and efficiency rank) and its series.
nlohmann::ordered_json CpuSeriesJson(const sys::LogicalCpu& cpu, const VerifiedSeries& series);

// The system report, with when the measurement began and whether
// real-time priority was granted (nothing where it was not asked for).
nlohmann::ordered_json SystemJson(const sys::SystemReport& report, const std::string& measuredAt,
                                  std::optional<bool> realtime);

// others_cpu_share (by CPU, or null where it could not be read), throttled, spread.
nlohmann::ordered_json ConditionsJson(const Conditions& conditions);

// ISO 8601 in UTC, to the second: "2026-12-15T10:20:00Z".
std::string FormatUtc(std::chrono::system_clock::time_point time);

// One line of JSON. A processor name is whatever the firmware put there:
// bytes that are not UTF-8 become U+FFFD rather than an exception.
std::string JsonLine(const nlohmann::ordered_json& result);

// "1,4,7" for a JSON list of numbers or texts; "-" for an empty one.
std::string ListText(const nlohmann::ordered_json& values);

// The text report of a result of any mode, the system report first.
void PrintText(const nlohmann::ordered_json& result, std::ostream& out);

}  // namespace cli
