// Lists, comparisons and rankings as JSON, in the published format beside
// the results themselves (whose JSON is the record's).
#pragma once

#include <cstdint>
#include <string>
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

// A saved result as a results service took it: where it keeps it, and
// whether it had the same content already.
struct SentResult {
    std::int64_t savedId = 0;
    std::int64_t id = 0;
    std::string url;
    bool alreadyThere = false;
};
Json ToJson(const SentResult& sent);

}  // namespace report
