// A result as the history keeps it: its id and label beside the measurement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "measure/measurement.h"

namespace record {

struct SavedResult {
    std::int64_t id = 0;
    std::optional<std::string> label;
    measure::Measurement measurement;
};

}  // namespace record
