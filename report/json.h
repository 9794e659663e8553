// Lists, comparisons and rankings as JSON, in the published format beside
// the results themselves (whose JSON is the record's).
#pragma once

#include <vector>

#include "analysis/compare.h"
#include "analysis/outliers.h"
#include "analysis/rankings.h"
#include "analysis/standing.h"
#include "record/result_json.h"
#include "record/saved_result.h"

namespace report {

using record::Json;
using record::JsonLine;
using record::ToJson;

Json ToJson(const std::vector<record::SavedResult>& history);
Json ToJson(const analysis::Comparison& comparison);
Json ToJson(const std::vector<analysis::ProcessorModel>& machines);
Json ToJson(const analysis::Outliers& outliers);
Json ToJson(const analysis::Standing& standing);

}  // namespace report
