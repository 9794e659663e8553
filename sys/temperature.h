// Temperatures of the processor from the kernel's hwmon drivers (k10temp,
// zenpower, coretemp), with the thermal zones where none of them is loaded,
// each sensor mapped to the CPUs it covers. Read between runs, never inside
// a timed run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sys/files.h"

namespace sys {

struct TemperatureSensor {
    std::string name;             // e.g. "k10temp Tctl", "coretemp Core 4", "thermal x86_pkg_temp"
    std::filesystem::path input;  // relative to the root: ".../temp1_input"
    std::optional<double> criticalC;  // where the driver gives one (temp*_crit)
    bool perCore = false;             // it covers one core's CPUs, not a whole package
    std::vector<int> cpus;            // the kernel's numbers of the CPUs it covers, ascending
};

// Every processor temperature sensor under root/sys/class/hwmon; the thermal
// zones (root/sys/class/thermal) only where no hwmon processor driver is
// found. CPUs are mapped through root/sys/devices/system/cpu/cpuN/topology
// (physical_package_id, core_id); a sensor of a package whose CPUs cannot
// be told, or a zone of unknown scope, covers every CPU. Empty where there
// is none; never throws for missing, unreadable or garbled files.
std::vector<TemperatureSensor> FindTemperatureSensors(const Root& root);

// In degrees Celsius (the files hold millidegrees); nothing where the file
// is missing, unreadable or garbled.
std::optional<double> ReadTemperatureC(const Root& root, const TemperatureSensor& sensor);

// The temperature that stands for `cpu`: its core's sensor where one covers
// it, else the hottest of the sensors that cover it; nothing where none
// does or none can be read. `criticalC` gets that sensor's critical
// temperature, where it has one.
struct CpuTemperature {
    double celsius = 0.0;
    std::optional<double> criticalC;
};
std::optional<CpuTemperature> TemperatureOfCpu(const Root& root,
                                               const std::vector<TemperatureSensor>& sensors,
                                               int cpu);

}  // namespace sys
