// What a result that comes from outside must be before it joins the
// history: every figure within what the published format allows, and
// nothing that disagrees with what the runs give. The history's rankings,
// pages and comparisons take a result as it is; one that contradicts
// itself would make them contradict themselves.
#pragma once

#include "measure/measurement.h"
#include "record/result_json.h"

namespace record {

// Throws FormatError, saying why in a few words, where `read` (the result
// read from `given`) is impossible or `given` says something of it other
// than what this program writes for it, or `read` is beyond the bounds of
// result_bounds.h. A field left out of `given` is no difference: the
// writer works it out.
void CheckImported(const Json& given, const measure::Measurement& read);

}  // namespace record
