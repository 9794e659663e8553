// Results as GitHub-flavoured Markdown, for a reviewer to paste into an
// article: a heading, the system figures that matter, the mode's figures as
// tables, and the warnings in the words of the text report. Text from
// outside (labels, host and processor names) is escaped so that it cannot
// break a table or turn into markup.
#pragma once

#include <iosfwd>
#include <vector>

#include "analysis/compare.h"
#include "measure/measurement.h"
#include "record/saved_result.h"

namespace report {

void WriteMarkdown(const measure::Measurement& measurement, std::ostream& out);
void WriteMarkdown(const std::vector<record::SavedResult>& history, std::ostream& out);
void WriteMarkdown(const analysis::Comparison& comparison, std::ostream& out);

}  // namespace report
