#include "sys/machine_errors.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "sys/numbers.h"

namespace sys {
namespace {

namespace fs = std::filesystem;

const fs::path MemoryControllersFolder = "sys/devices/system/edac/mc";
const fs::path InterruptsFile = "proc/interrupts";

// The mcN entries, by name only: the kernel's are symlinks. Their order
// does not matter, the counts are summed.
std::vector<fs::path> MemoryControllers(const Root& root) {
    std::vector<fs::path> controllers;
    std::error_code error;
    for (fs::directory_iterator entry(root / MemoryControllersFolder, error), end;
         !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.starts_with("mc") &&
            WholeNumber<std::uint64_t>(std::string_view(name).substr(2))) {
            controllers.push_back(MemoryControllersFolder / name);
        }
    }
    return controllers;
}

// Summed over the controllers whose count could be read; nothing where none could.
std::optional<std::uint64_t> SumOfCounts(const Root& root, const std::vector<fs::path>& controllers,
                                         const char* count) {
    std::optional<std::uint64_t> sum;
    for (const fs::path& controller : controllers) {
        if (const auto value = ReadNumber(root, controller / count)) {
            sum = sum.value_or(0) + *value;
        }
    }
    return sum;
}

// The CPU numbers of the header's columns, which skip the CPUs that are
// offline; up to the first column that is not "CPUn".
std::vector<int> ColumnCpus(const std::string& header) {
    std::vector<int> cpus;
    std::istringstream columns(header);
    std::string column;
    while (columns >> column && column.starts_with("CPU")) {
        const auto cpu = WholeNumber<int>(std::string_view(column).substr(3));
        if (!cpu) {
            break;
        }
        cpus.push_back(*cpu);
    }
    return cpus;
}

std::map<int, std::uint64_t> ReadMachineChecksByCpu(const Root& root) {
    std::map<int, std::uint64_t> byCpu;
    const auto text = ReadText(root, InterruptsFile);
    if (!text) {
        return byCpu;
    }
    std::istringstream lines(*text);
    std::string line;
    if (!std::getline(lines, line)) {
        return byCpu;
    }
    const std::vector<int> cpus = ColumnCpus(line);
    while (std::getline(lines, line)) {
        std::istringstream row(line);
        std::string field;
        if (!(row >> field) || field != "MCE:") {
            continue;
        }
        // The row's description follows its counts; a field that is no
        // count ends them, garbled or not.
        for (const int cpu : cpus) {
            const auto count = row >> field ? WholeNumber<std::uint64_t>(field) : std::nullopt;
            if (!count) {
                break;
            }
            byCpu[cpu] = *count;
        }
        break;
    }
    return byCpu;
}

// A count that went backwards was reset, by a driver reloaded or a counter
// cleared, so what happened in between cannot be told.
std::optional<std::uint64_t> Rise(const std::optional<std::uint64_t>& before,
                                  const std::optional<std::uint64_t>& after) {
    if (!before || !after || *after < *before) {
        return std::nullopt;
    }
    return *after - *before;
}

}  // namespace

MachineErrorCounts ReadMachineErrors(const Root& root) {
    const std::vector<fs::path> controllers = MemoryControllers(root);
    return {SumOfCounts(root, controllers, "ce_count"), SumOfCounts(root, controllers, "ue_count"),
            ReadMachineChecksByCpu(root)};
}

bool NewMachineErrors::Any() const {
    return correctedMemory.value_or(0) > 0 || uncorrectedMemory.value_or(0) > 0 ||
           std::any_of(machineChecksByCpu.begin(), machineChecksByCpu.end(),
                       [](const auto& cpu) { return cpu.second > 0; });
}

NewMachineErrors ErrorsBetween(const MachineErrorCounts& before, const MachineErrorCounts& after) {
    NewMachineErrors rose{Rise(before.correctedMemory, after.correctedMemory),
                          Rise(before.uncorrectedMemory, after.uncorrectedMemory),
                          {}};
    // A CPU that came online in between has no count to start from.
    for (const auto& [cpu, count] : after.machineChecksByCpu) {
        const auto was = before.machineChecksByCpu.find(cpu);
        if (was != before.machineChecksByCpu.end() && count > was->second) {
            rose.machineChecksByCpu[cpu] = count - was->second;
        }
    }
    return rose;
}

}  // namespace sys
