// The variation between measurements that a measurement is to take, found
// before anything is measured: from this host's history, else from a
// calibration kept for it, else none (the measurement takes the default for
// its kind of machine).
#pragma once

#include <optional>

#include "cli/command.h"
#include "measure/mode.h"
#include "measure/variation.h"
#include "record/calibration.h"

namespace cli {

// What tells this machine's calibrations from others'.
record::CalibrationKey ThisCalibrationKey(const Console& console);

// A history or a calibration that cannot be read gets one line on `err`
// and is passed over.
std::optional<measure::HostVariation> EstimatedVariation(const measure::ModeInfo& mode,
                                                         const Context& context);

}  // namespace cli
