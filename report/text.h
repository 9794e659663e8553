// Results as text for a person: the system report first, then the mode's
// figures and what happened meanwhile. The warnings are printed apart, on
// the error stream, so that the report itself can be kept or piped.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/compare.h"
#include "analysis/outliers.h"
#include "analysis/rankings.h"
#include "analysis/standing.h"
#include "measure/measurement.h"
#include "record/saved_result.h"
#include "report/figures.h"

namespace report {

// Lines are at most this wide, wider only where `columns` says the terminal
// is: TextWidth(columns). A cell of words is cut short ("…") and a sentence
// broken between words to keep them so; a figure never is.
inline constexpr int TextColumns = 100;
std::size_t TextWidth(int columns);

// A result's tables at TextColumns: it reads the same wherever it is shown.
void PrintText(const measure::Measurement& measurement, std::ostream& out);
void PrintText(const std::vector<record::SavedResult>& history, int columns, std::ostream& out);
void PrintText(const analysis::Comparison& comparison, std::ostream& out);
// Where a machine stands among a results service's, and the models nearby.
void PrintText(const analysis::Standing& standing, int columns, std::ostream& out);
void PrintText(const std::vector<analysis::ProcessorModel>& machines, int columns,
               std::ostream& out);
void PrintText(const analysis::Outliers& outliers, int columns, std::ostream& out);

// Microseconds as the text's milliseconds are shown: to a tenth, "45.5".
std::string Tenths(double us);

// `text` shown (see Printable) in at most `width` characters, cut short
// with "…".
std::string CutTo(std::string_view text, std::size_t width);

// "pellucor-cli: warning: ..." on a line each.
void PrintWarnings(const std::vector<measure::Warning>& warnings, std::string_view program,
                   std::ostream& err);

// The text with every control character, bidirectional control and byte
// that is not UTF-8 shown as an escape ("\x1B", "\u009B", "\u202E",
// "\xFF"), so that a name from firmware or a stored result cannot act on
// the terminal, reorder a line or break a table.
std::string Printable(std::string_view text);

}  // namespace report
