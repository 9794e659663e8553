// How the checks of a result that comes from outside word a refusal: one
// line naming the field and what it should be, in the reader's language.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "record/result_json.h"
#include "sys/translation.h"

namespace record::checks {

// `reason` is marked with N_ and translated only where it is given.
template <typename... Details>
void Require(bool holds, const char* reason, const Details&... details) {
    if (!holds) {
        throw FormatError(fmt::format(fmt::runtime(_(reason)), details...));
    }
}

// `name` within `where`: "cpus[2].runs_us".
inline std::string Field(std::string_view where, std::string_view name) {
    return where.empty() ? std::string(name) : fmt::format("{}.{}", where, name);
}

template <typename Number>
void AtLeast(Number value, Number least, std::string_view name) {
    Require(value >= least, N_("{} is {}, below {}"), name, value, least);
}

template <typename Number>
void Within(Number value, Number least, Number most, std::string_view name) {
    Require(value >= least && value <= most, N_("{} is {}, not from {} to {}"), name, value, least,
            most);
}

}  // namespace record::checks
