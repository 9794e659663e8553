#include "sys/temperature.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>

#include "sys/numbers.h"

namespace sys {
namespace {

namespace fs = std::filesystem;

const fs::path CpuFolder = "sys/devices/system/cpu";
const fs::path HwmonFolder = "sys/class/hwmon";
const fs::path ThermalFolder = "sys/class/thermal";

// Drivers report errors and unset registers as readings too (-128 °C,
// 255 °C...); nothing in a working processor is outside this range.
constexpr double ColdestPlausibleC = -50.0;
constexpr double HottestPlausibleC = 200.0;

// Unlike ReadNumber's, these may be negative: a temperature below freezing,
// a package id of -1 where the architecture does not tell.
std::optional<int> ReadInteger(const Root& root, const fs::path& relative) {
    const auto line = ReadLine(root, relative);
    return line ? Integer<int>(*line) : std::nullopt;
}

std::optional<double> ReadMillidegrees(const Root& root, const fs::path& relative) {
    const auto millidegrees = ReadInteger(root, relative);
    if (!millidegrees) {
        return std::nullopt;
    }
    const double celsius = *millidegrees / 1000.0;
    if (celsius < ColdestPlausibleC || celsius > HottestPlausibleC) {
        return std::nullopt;
    }
    return celsius;
}

struct Cpu {
    int number = 0;
    std::optional<int> package;
    std::optional<int> core;
};

std::vector<Cpu> FindCpus(const Root& root) {
    std::vector<Cpu> cpus;
    for (const int number : NumberedEntries(root, CpuFolder, "cpu", "")) {
        const fs::path topology = CpuFolder / ("cpu" + std::to_string(number)) / "topology";
        std::error_code error;
        if (!fs::is_directory(root / topology, error)) {
            continue;
        }
        cpus.push_back({number, ReadInteger(root, topology / "physical_package_id"),
                        ReadInteger(root, topology / "core_id")});
    }
    return cpus;
}

// Ascending, which is the order the AMD drivers' devices line up with.
std::vector<int> PackageIds(const std::vector<Cpu>& cpus) {
    std::vector<int> ids;
    for (const Cpu& cpu : cpus) {
        if (cpu.package) {
            ids.push_back(*cpu.package);
        }
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::optional<int> NthPackage(const std::vector<int>& packages, std::size_t n) {
    return n < packages.size() ? std::optional<int>(packages[n]) : std::nullopt;
}

// The package, and within it the core, that a sensor measures; an unknown
// package matches no CPU.
struct Scope {
    std::optional<int> package;
    std::optional<int> core;
};

bool InScope(const Scope& scope, const Cpu& cpu) {
    return scope.package && cpu.package == scope.package && (!scope.core || cpu.core == scope.core);
}

TemperatureSensor Sensor(std::string name, fs::path input, std::optional<double> criticalC,
                         const Scope& scope, const std::vector<Cpu>& cpus) {
    std::vector<int> covered;
    for (const Cpu& cpu : cpus) {
        if (InScope(scope, cpu)) {
            covered.push_back(cpu.number);
        }
    }
    // A sensor whose CPUs cannot be told is better than none for every CPU,
    // but then it is no core's own.
    const bool told = !covered.empty();
    if (!told) {
        for (const Cpu& cpu : cpus) {
            covered.push_back(cpu.number);
        }
    }
    return {std::move(name), std::move(input), criticalC, told && scope.core.has_value(),
            std::move(covered)};
}

enum class Vendor { Amd, Intel };

// Other hwmon drivers (nvme, acpitz, amdgpu...) measure something else than
// the processor.
std::optional<Vendor> ProcessorDriverVendor(std::string_view driver) {
    if (driver == "k10temp" || driver == "zenpower") {
        return Vendor::Amd;
    }
    if (driver == "coretemp") {
        return Vendor::Intel;
    }
    return std::nullopt;
}

struct HwmonInput {
    std::string label;  // "tempK" where the driver gives none
    fs::path input;
    std::optional<double> criticalC;
};

std::vector<HwmonInput> HwmonInputs(const Root& root, const fs::path& device) {
    std::vector<HwmonInput> inputs;
    for (const int index : NumberedEntries(root, device, "temp", "_input")) {
        const std::string temp = "temp" + std::to_string(index);
        const auto label = ReadLine(root, device / (temp + "_label"));
        inputs.push_back({label && !label->empty() ? *label : temp, device / (temp + "_input"),
                          ReadMillidegrees(root, device / (temp + "_crit"))});
    }
    return inputs;
}

// "Package id 1" after "Package id " is 1.
std::optional<int> NumberAfter(std::string_view label, std::string_view prefix) {
    return label.starts_with(prefix) ? Integer<int>(label.substr(prefix.size())) : std::nullopt;
}

// coretemp has one device per package and names the package in a label.
std::optional<int> CoretempPackage(const std::vector<HwmonInput>& inputs,
                                   const std::vector<int>& packages, std::size_t deviceOrdinal) {
    for (const HwmonInput& input : inputs) {
        if (const auto package = NumberAfter(input.label, "Package id ")) {
            return package;
        }
    }
    return NthPackage(packages, deviceOrdinal);
}

// k10temp and zenpower do not tell which cores a CCD holds, so each of their
// readings stands for the whole package.
Scope InputScope(Vendor vendor, std::optional<int> package, const HwmonInput& input) {
    if (vendor == Vendor::Amd) {
        return {package, std::nullopt};
    }
    return {package, NumberAfter(input.label, "Core ")};
}

std::vector<TemperatureSensor> HwmonSensors(const Root& root, const std::vector<Cpu>& cpus) {
    const auto packages = PackageIds(cpus);
    std::map<Vendor, std::size_t> devicesSeen;
    std::vector<TemperatureSensor> sensors;
    for (const int number : NumberedEntries(root, HwmonFolder, "hwmon", "")) {
        const fs::path device = HwmonFolder / ("hwmon" + std::to_string(number));
        const auto driver = ReadLine(root, device / "name");
        const auto vendor = driver ? ProcessorDriverVendor(*driver) : std::nullopt;
        if (!vendor) {
            continue;
        }
        const auto inputs = HwmonInputs(root, device);
        const std::size_t ordinal = devicesSeen[*vendor]++;
        const auto package = *vendor == Vendor::Intel ? CoretempPackage(inputs, packages, ordinal)
                                                      : NthPackage(packages, ordinal);
        for (const HwmonInput& input : inputs) {
            sensors.push_back(Sensor(*driver + " " + input.label, input.input, input.criticalC,
                                     InputScope(*vendor, package, input), cpus));
        }
    }
    return sensors;
}

// Zones do not tell which package they measure, so each covers every CPU.
bool IsProcessorZone(std::string_view type) {
    return type == "x86_pkg_temp" || type == "cpu-thermal" || type == "cpu_thermal" ||
           type == "k10temp";
}

std::optional<double> CriticalTrip(const Root& root, const fs::path& zone) {
    for (const int number : NumberedEntries(root, zone, "trip_point_", "_type")) {
        const std::string trip = "trip_point_" + std::to_string(number);
        if (ReadLine(root, zone / (trip + "_type")) != "critical") {
            continue;
        }
        if (const auto celsius = ReadMillidegrees(root, zone / (trip + "_temp"))) {
            return celsius;
        }
    }
    return std::nullopt;
}

std::vector<TemperatureSensor> ZoneSensors(const Root& root, const std::vector<Cpu>& cpus) {
    std::vector<TemperatureSensor> sensors;
    for (const int number : NumberedEntries(root, ThermalFolder, "thermal_zone", "")) {
        const fs::path zone = ThermalFolder / ("thermal_zone" + std::to_string(number));
        const auto type = ReadLine(root, zone / "type");
        if (!type || !IsProcessorZone(*type)) {
            continue;
        }
        sensors.push_back(
            Sensor("thermal " + *type, zone / "temp", CriticalTrip(root, zone), Scope{}, cpus));
    }
    return sensors;
}

bool CoversCpu(const TemperatureSensor& sensor, int cpu) {
    return std::binary_search(sensor.cpus.begin(), sensor.cpus.end(), cpu);
}

}  // namespace

std::vector<TemperatureSensor> FindTemperatureSensors(const Root& root) {
    const auto cpus = FindCpus(root);
    auto sensors = HwmonSensors(root, cpus);
    // The zones tell less than the hwmon drivers, often from the same
    // registers, so they are only worth reading where no driver reads.
    return sensors.empty() ? ZoneSensors(root, cpus) : sensors;
}

std::optional<double> ReadTemperatureC(const Root& root, const TemperatureSensor& sensor) {
    return ReadMillidegrees(root, sensor.input);
}

std::optional<CpuTemperature> TemperatureOfCpu(const Root& root,
                                               const std::vector<TemperatureSensor>& sensors,
                                               int cpu) {
    // A core's own sensor tells how hot that core is; without one, the
    // hottest spot of its package is the one that throttles it.
    std::optional<CpuTemperature> hottestPackage;
    for (const TemperatureSensor& sensor : sensors) {
        if (!CoversCpu(sensor, cpu)) {
            continue;
        }
        const auto celsius = ReadTemperatureC(root, sensor);
        if (!celsius) {
            continue;
        }
        const CpuTemperature reading{*celsius, sensor.criticalC};
        if (sensor.perCore) {
            return reading;
        }
        if (!hottestPackage || reading.celsius > hottestPackage->celsius) {
            hottestPackage = reading;
        }
    }
    return hottestPackage;
}

}  // namespace sys
