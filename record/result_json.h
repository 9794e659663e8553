// Results as JSON: the published format (schema/pellucor-result.schema.json),
// in which results are printed, stored and exchanged, written and read back.
// Results saved before the format had a version are read too, so that they
// keep showing as they were printed.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "measure/measurement.h"

namespace record {

using Json = nlohmann::ordered_json;

// The version of the result format that this program writes; it reads this
// one and the unversioned format before it.
inline constexpr int FormatVersion = 1;

// Why a JSON text is not a result this program can read, in one line.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

Json ToJson(const measure::Measurement& measurement);
// The unversioned format listed the warnings by code only; their texts
// were kept beside it, and come in `warningTexts`. Throws FormatError.
measure::Measurement FromJson(const Json& json, const std::vector<std::string>& warningTexts = {});

// One line of JSON. A processor name is whatever the firmware put there:
// bytes that are not UTF-8 become U+FFFD rather than an exception.
std::string JsonLine(const Json& json);

// What the JSON of lists and comparisons shares with a result's.
template <typename Value>
Json Nullable(const std::optional<Value>& value) {
    return value ? Json(*value) : Json(nullptr);
}
Json WarningsJson(const std::vector<measure::Warning>& warnings);

}  // namespace record
