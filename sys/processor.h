// The processor's name, as a report shows it beside a score.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "sys/files.h"
#include "sys/topology.h"

namespace sys {

// The value of the first "key : value" line of /proc/cpuinfo's format
// whose key is `key`.
std::optional<std::string> CpuinfoField(std::istream& cpuinfo, std::string_view key);

// "model name" of the first processor in /proc/cpuinfo's format.
std::optional<std::string> CpuModelName(std::istream& cpuinfo);

// hwloc's name of the first package; where hwloc has none (some virtual
// machines and other architectures), /proc/cpuinfo's model name.
std::optional<std::string> ProcessorName(const Topology& topology, const Root& root);

}  // namespace sys
