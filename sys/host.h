// Who measured: the machine a result was taken on, so that results from many
// machines can be told apart and grouped, without anything that identifies
// the hardware itself (no serial numbers, not the raw machine id).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sys/files.h"

namespace sys {

struct Host {
    std::optional<std::string> name;         // the host name
    std::optional<std::string> machineId;    // MachineIdDigest of /etc/machine-id
    std::optional<std::string> microcode;    // /proc/cpuinfo's revision, "0xa201030"
    std::optional<std::string> boardVendor;  // /sys/class/dmi/id
    std::optional<std::string> boardName;
    std::optional<std::string> biosVersion;
};

// The host as `root` shows it; `name` is the host name the system gives.
// Anonymous: without the name and the machine id.
Host ReadHost(const Root& root, std::optional<std::string> name, bool anonymous);

// A stable id for the machine that cannot be traced back to it: the
// SHA-256, in hex, of Pellucor's prefix and the machine id.
std::string MachineIdDigest(std::string_view machineId);

// The SHA-256 of the bytes, in lower-case hex.
std::string Sha256Hex(std::string_view bytes);

// gethostname(2), where it answers.
std::optional<std::string> RunningHostName();

}  // namespace sys
