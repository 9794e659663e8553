// Results as text for a person: the system report first, then the mode's
// figures and what happened meanwhile. The warnings are printed apart, on
// the error stream, so that the report itself can be kept or piped.
#pragma once

#include <chrono>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/outliers.h"
#include "analysis/rankings.h"
#include "analysis/compare.h"
#include "record/saved_result.h"
#include "measure/measurement.h"

namespace report {

void PrintText(const measure::Measurement& measurement, std::ostream& out);
void PrintText(const std::vector<record::SavedResult>& history, std::ostream& out);
void PrintText(const analysis::Comparison& comparison, std::ostream& out);
void PrintText(const std::vector<analysis::ProcessorModel>& machines, std::ostream& out);
void PrintText(const analysis::Outliers& outliers, std::ostream& out);

// "pellucor-cli: warning: ..." on a line each.
void PrintWarnings(const std::vector<measure::Warning>& warnings, std::string_view program,
                   std::ostream& err);

// The text with every control character shown as an escape ("\x1B",
// "\u009B"), so that a name from firmware or a label cannot act on the
// terminal or break a table.
std::string Printable(std::string_view text);

// Whether a difference is real, in words that every format shares:
// "3.2 % faster (95 % CI 1.1 to 5.3 %)" or "no significant difference (...)";
// and as a table cell, "-1.1 to +5.3 %", "(same)" where not significant.
std::string DifferenceText(const measure::Difference& difference);
std::string TestedCell(const std::optional<measure::Difference>& tested);

// "1:02:03" for an hour, two minutes and three seconds; "2:03" below an hour.
std::string FormatClock(std::chrono::seconds duration);

}  // namespace report
