#include "record/calibration.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include "sys/file_output.h"
#include "sys/translation.h"

namespace record {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* CalibrationName = "calibration.json";

// Far more than the calibrations of every machine that shares a home.
constexpr std::streamsize LargestFile = 1 << 20;

Json CalibrationJson(const Calibration& calibration) {
    const measure::HostVariation& variation = calibration.variation;
    return {{"machine_key", calibration.key.machineKey},
            {"engine_digest", calibration.key.engineDigest},
            {"between_measurements", variation.relative},
            {"measurements", variation.measurements},
            {"degrees", variation.degrees},
            {"cpu", calibration.cpu},
            {"over_s", calibration.over.count()},
            {"calibrated_at", calibration.calibratedAt}};
}

// Every figure within what a calibration can give; anything else is not one.
Calibration CalibrationFrom(const Json& json) {
    Calibration read{.key = {json.at("machine_key").get<std::string>(),
                             json.at("engine_digest").get<std::string>()},
                     .variation = {.relative = json.at("between_measurements").get<double>(),
                                   .source = measure::VariationSource::Calibration,
                                   .measurements = json.at("measurements").get<int>(),
                                   .degrees = json.at("degrees").get<double>()},
                     .cpu = json.at("cpu").get<int>(),
                     .over = std::chrono::seconds(json.at("over_s").get<std::int64_t>()),
                     .calibratedAt = json.at("calibrated_at").get<std::string>()};
    const measure::HostVariation& variation = read.variation;
    if (!(variation.relative >= 0.0 && variation.relative < 1.0) ||
        variation.measurements < measure::MinimumMeasurements ||
        !(variation.degrees > 0.0 && std::isfinite(variation.degrees)) || read.cpu < 0) {
        throw CalibrationError(_("a figure out of range"));
    }
    return read;
}

// Nothing where there is no file.
std::optional<std::vector<Calibration>> ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw CalibrationError(std::strerror(errno));
    }
    std::string text(static_cast<std::size_t>(LargestFile) + 1, '\0');
    in.read(text.data(), LargestFile + 1);
    if (in.gcount() > LargestFile) {
        throw CalibrationError(_("larger than a file of calibrations can be"));
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    try {
        const Json file = Json::parse(text);
        std::vector<Calibration> all;
        for (const Json& entry : file.at("calibrations")) {
            all.push_back(CalibrationFrom(entry));
        }
        return all;
    } catch (const Json::exception&) {
        throw CalibrationError(_("not a file of calibrations"));
    }
}

bool SameKey(const CalibrationKey& one, const CalibrationKey& other) {
    return one.machineKey == other.machineKey && one.engineDigest == other.engineDigest;
}

}  // namespace

std::optional<std::filesystem::path> CalibrationPath(const StateVariables& variable) {
    const auto directory = StateDirectory(variable);
    return directory ? std::optional(*directory / CalibrationName) : std::nullopt;
}

std::optional<Calibration> ReadCalibration(const std::filesystem::path& path,
                                           const CalibrationKey& key) {
    const auto all = ReadAll(path);
    if (all) {
        for (const Calibration& calibration : *all) {
            if (SameKey(calibration.key, key)) {
                return calibration;
            }
        }
    }
    return std::nullopt;
}

void KeepCalibration(const std::filesystem::path& path, const Calibration& calibration) {
    std::vector<Calibration> all;
    try {
        all = ReadAll(path).value_or(std::vector<Calibration>{});
    } catch (const CalibrationError&) {
        // What cannot be read is no calibration of anyone's: this one replaces it.
    }
    std::erase_if(all, [&](const Calibration& kept) { return SameKey(kept.key, calibration.key); });
    all.push_back(calibration);
    Json list = Json::array();
    for (const Calibration& kept : all) {
        list.push_back(CalibrationJson(kept));
    }
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    const Json file{{"calibrations", std::move(list)}};
    if (const auto failure = sys::WriteOutput(path, file.dump(2) + '\n')) {
        throw CalibrationError(failure->error != 0 ? std::strerror(failure->error)
                                                   : _("not a file that can be replaced"));
    }
}

}  // namespace record
