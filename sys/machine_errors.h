// Hardware errors the kernel has counted: the memory controllers' corrected
// and uncorrected errors (EDAC) and the machine-check exceptions of each
// CPU (/proc/interrupts' MCE row). Read before and after; a rise is a warning.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "sys/files.h"

namespace sys {

struct MachineErrorCounts {
    // Summed over root/sys/devices/system/edac/mc/mc*/{ce_count,ue_count};
    // nothing where no memory controller is registered or none is readable.
    std::optional<std::uint64_t> correctedMemory;
    std::optional<std::uint64_t> uncorrectedMemory;
    // From the "MCE:" row of root/proc/interrupts, by CPU number (the
    // row's columns follow its header's CPUn names); empty where there is
    // no such row.
    std::map<int, std::uint64_t> machineChecksByCpu;
};

MachineErrorCounts ReadMachineErrors(const Root& root);

// What rose between two readings: the differences, each nothing where
// either reading had nothing; only CPUs whose count rose.
struct NewMachineErrors {
    std::optional<std::uint64_t> correctedMemory;
    std::optional<std::uint64_t> uncorrectedMemory;
    std::map<int, std::uint64_t> machineChecksByCpu;

    bool Any() const;
};

NewMachineErrors ErrorsBetween(const MachineErrorCounts& before, const MachineErrorCounts& after);

}  // namespace sys
