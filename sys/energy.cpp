#include "sys/energy.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <string_view>
#include <system_error>

namespace sys {
namespace {

namespace fs = std::filesystem;

const fs::path PowercapFolder = "sys/class/powercap";
const fs::path HwmonFolder = "sys/class/hwmon";

// The powercap control types whose top-level zones can be packages, in the
// order tried; most kernels list AMD's under intel-rapl too. Leaving out
// intel-rapl-mmio matters: it repeats package-0 through another interface,
// and counting both would double the package's energy.
constexpr std::string_view RaplControlTypes[] = {"intel-rapl:", "amd-rapl:"};

std::vector<EnergyCounter> RaplPackages(const Root& root, std::string_view controlType) {
    std::vector<EnergyCounter> packages;
    for (const int number : NumberedEntries(root, PowercapFolder, controlType, "")) {
        const fs::path zone = PowercapFolder / (std::string(controlType) + std::to_string(number));
        const auto name = ReadLine(root, zone / "name");
        // Top-level zones other than packages ("psys") cover more than
        // the processor.
        if (name && name->starts_with("package")) {
            packages.push_back(
                {*name, zone / "energy_uj", ReadNumber(root, zone / "max_energy_range_uj")});
        }
    }
    return packages;
}

std::vector<EnergyCounter> AmdEnergySockets(const Root& root) {
    std::vector<EnergyCounter> sockets;
    for (const int device : NumberedEntries(root, HwmonFolder, "hwmon", "")) {
        const fs::path folder = HwmonFolder / ("hwmon" + std::to_string(device));
        if (ReadLine(root, folder / "name") != "amd_energy") {
            continue;
        }
        // Each core's counter is part of its socket's, so only the sockets' count.
        for (const int input : NumberedEntries(root, folder, "energy", "_input")) {
            const std::string energy = "energy" + std::to_string(input);
            const auto label = ReadLine(root, folder / (energy + "_label"));
            if (label && label->starts_with("Esocket")) {
                sockets.push_back({*label, folder / (energy + "_input"), std::nullopt});
            }
        }
    }
    return sockets;
}

}  // namespace

std::vector<EnergyCounter> FindEnergyCounters(const Root& root) {
    // One control type only: were a kernel to list the packages under both
    // names, each would otherwise count twice.
    for (const std::string_view controlType : RaplControlTypes) {
        auto packages = RaplPackages(root, controlType);
        if (!packages.empty()) {
            return packages;
        }
    }
    return AmdEnergySockets(root);
}

std::optional<std::uint64_t> ReadEnergyUj(const Root& root, const EnergyCounter& counter) {
    return ReadNumber(root, counter.energy);
}

std::optional<std::uint64_t> EnergyBetweenUj(const EnergyCounter& counter, std::uint64_t before,
                                             std::uint64_t after) {
    if (after >= before) {
        return after - before;
    }
    // A reading beyond the range is no wrap-around but a garbled or reset
    // counter, and tells as little as one without a range.
    if (!counter.rangeUj || before > *counter.rangeUj) {
        return std::nullopt;
    }
    return (*counter.rangeUj - before) + after;
}

EnergyReading ReadEnergy(const Root& root, const std::vector<EnergyCounter>& counters,
                         std::int64_t nowNs) {
    EnergyReading reading;
    reading.uj.reserve(counters.size());
    for (const EnergyCounter& counter : counters) {
        reading.uj.push_back(ReadEnergyUj(root, counter));
    }
    reading.atNs = nowNs;
    return reading;
}

std::optional<std::uint64_t> PackagesEnergyUj(const std::vector<EnergyCounter>& counters,
                                              const EnergyReading& before,
                                              const EnergyReading& after) {
    // Some of the packages' energy would pass for all of it, so one counter
    // that cannot be told leaves nothing rather than too little.
    if (counters.empty() || before.uj.size() != counters.size() ||
        after.uj.size() != counters.size()) {
        return std::nullopt;
    }
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < counters.size(); ++i) {
        if (!before.uj[i] || !after.uj[i]) {
            return std::nullopt;
        }
        const auto used = EnergyBetweenUj(counters[i], *before.uj[i], *after.uj[i]);
        if (!used) {
            return std::nullopt;
        }
        total += *used;
    }
    return total;
}

}  // namespace sys
