// A calibration of this host's variation between measurements, which its
// user ran and kept in the state directory: read by the measurements that
// follow, of the same machine and the same build of the engine alone.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "measure/variation.h"
#include "record/stress_journal.h"

namespace record {

// Whose calibration it is: another machine's, or another engine's, would
// speak of other speeds.
struct CalibrationKey {
    std::string machineKey;
    std::string engineDigest;
};

struct Calibration {
    CalibrationKey key;
    measure::HostVariation variation;
    int cpu = 0;
    std::chrono::seconds over{};  // the time its series were spread over
    std::string calibratedAt;     // ISO 8601 in UTC
};

// The file in the state directory; nothing where none is known.
std::optional<std::filesystem::path> CalibrationPath(const StateVariables& variable);

// Why the kept calibrations cannot be read or kept, in one line.
class CalibrationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The calibration kept for `key`; nothing where there is no file or none of
// that key. Throws CalibrationError for a file that is not one this program
// wrote: anyone who may write to the state directory may have put it there.
std::optional<Calibration> ReadCalibration(const std::filesystem::path& path,
                                           const CalibrationKey& key);

// Keeps `calibration` in place of the one of its key, the others' as they
// were; a damaged file is replaced. The file is replaced whole, so that a
// reader never sees half of it. Throws CalibrationError.
void KeepCalibration(const std::filesystem::path& path, const Calibration& calibration);

}  // namespace record
