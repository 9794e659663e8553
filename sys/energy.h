// The processor's energy counters: powercap's RAPL packages (intel-rapl:N,
// which AMD processors use too, and amd-rapl where a kernel names it so),
// else the amd_energy hwmon driver's socket counters. Watts over a series,
// joules per run, read around the series and never inside a timed run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sys/files.h"

namespace sys {

struct EnergyCounter {
    std::string name;              // "package-0", "Esocket0"
    std::filesystem::path energy;  // relative to the root: the file holding µJ
    // Where the counter wraps to zero (max_energy_range_uj); nothing for a
    // counter that does not wrap within a run's time (amd_energy's 64 bits).
    std::optional<std::uint64_t> rangeUj;
};

// One counter per package: the top-level zones under
// root/sys/class/powercap whose name starts "package" (their subzones,
// "core", "dram", are left out), else amd_energy's "Esocket*" inputs under
// root/sys/class/hwmon. Empty where there is none.
std::vector<EnergyCounter> FindEnergyCounters(const Root& root);

// In microjoules; nothing where unreadable (powercap's energy_uj is root's
// alone on recent kernels) or garbled.
std::optional<std::uint64_t> ReadEnergyUj(const Root& root, const EnergyCounter& counter);

// The energy used between two readings of one counter, counting one
// wrap-around where the counter has a range and went backwards; nothing
// where it went backwards without one.
std::optional<std::uint64_t> EnergyBetweenUj(const EnergyCounter& counter, std::uint64_t before,
                                             std::uint64_t after);

// All counters at once, and the energy of all packages between two such readings.
struct EnergyReading {
    std::vector<std::optional<std::uint64_t>> uj;  // in the order of the counters
    std::int64_t atNs = 0;                         // steady clock
};
EnergyReading ReadEnergy(const Root& root, const std::vector<EnergyCounter>& counters,
                         std::int64_t nowNs);
// Nothing where any counter could not be read at either end.
std::optional<std::uint64_t> PackagesEnergyUj(const std::vector<EnergyCounter>& counters,
                                              const EnergyReading& before,
                                              const EnergyReading& after);

}  // namespace sys
