// A stress test's progress on a terminal: one line, rewritten in place.
#pragma once

#include <iosfwd>
#include <string>

#include "measure/events.h"

namespace cli {

// "1:05 elapsed, 28:55 left: 1204 runs verified, 0 errors, on CPU 3".
std::string ProgressLine(const measure::StressProgress& progress);

// "Series 3 of 8 done (CPU 2)".
std::string ProgressLine(const measure::SeriesProgress& progress);

// Rewrites the terminal's current line; an empty text clears it.
void ShowOnProgressLine(const std::string& text, std::ostream& out);

}  // namespace cli
