// The formats a result can be rendered in, by name. A new format is a file
// of its own in report/ and a line in formats.cpp.
#pragma once

#include <iosfwd>
#include <string_view>
#include <vector>

#include "analysis/compare.h"
#include "analysis/outliers.h"
#include "analysis/rankings.h"
#include "measure/measurement.h"
#include "record/saved_result.h"

namespace report {

struct Format {
    std::string_view name;
    void (*measurement)(const measure::Measurement&, std::ostream&);
    // Null where the format has no view of the history (metrics of one
    // result). Those that take `columns` lay text out as wide as a terminal
    // of that many columns lets them (see report::TextWidth); other formats
    // pay it no heed.
    void (*history)(const std::vector<record::SavedResult>&, int columns, std::ostream&);
    void (*comparison)(const analysis::Comparison&, std::ostream&);
    void (*machines)(const std::vector<analysis::ProcessorModel>&, int columns, std::ostream&);
    void (*outliers)(const analysis::Outliers&, int columns, std::ostream&);
};

// "text", "json", "prometheus", "markdown" or "csv"; throws std::out_of_range for another name.
const Format& FormatNamed(std::string_view name);

}  // namespace report
