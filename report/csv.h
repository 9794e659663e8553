// Results as CSV (RFC 4180, with "\n" line ends) for a spreadsheet or a
// data frame: a header row, then a row per run, per CPU or per saved
// result. Numbers are written with a dot whatever the locale; an empty
// field stands for a figure that is not known.
#pragma once

#include <iosfwd>
#include <vector>

#include "analysis/compare.h"
#include "measure/measurement.h"
#include "record/saved_result.h"

namespace report {

void WriteCsv(const measure::Measurement& measurement, std::ostream& out);
void WriteCsv(const std::vector<record::SavedResult>& history, std::ostream& out);
void WriteCsv(const analysis::Comparison& comparison, std::ostream& out);

}  // namespace report
