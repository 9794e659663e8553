/*
 * Takes the processor's name from the topology if it has one, otherwise from proc/cpuinfo's text,
 * and trims the blanks at its end either way. CpuinfoField does the line search, for this and for
 * other keys.
 */
#include "sys/processor.h"

#include <istream>
#include <sstream>
#include <utility>

namespace sys {

std::optional<std::string> CpuinfoField(std::istream& cpuinfo, std::string_view key) {
    std::string line;
    while (std::getline(cpuinfo, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos || !line.starts_with(key)) {
            continue;
        }
        const auto start = line.find_first_not_of(" \t", colon + 1);
        // A key with nothing after its colon gives an empty text; a missing key gives nothing.
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    return std::nullopt;
}

std::optional<std::string> CpuModelName(std::istream& cpuinfo) {
    return CpuinfoField(cpuinfo, "model name");
}

namespace {

// Firmware pads the brand string with blanks to its fixed length.
std::optional<std::string> WithoutTrailingBlanks(std::optional<std::string> name) {
    if (name) {
        // For a name of blanks alone the search gives npos, and npos + 1 wraps to 0, so the whole
        // text is erased.
        name->erase(name->find_last_not_of(" \t") + 1);
    }
    return name;
}

}  // namespace

std::optional<std::string> ProcessorName(const Topology& topology, const Root& root) {
    if (auto model = topology.CpuModel()) {
        return WithoutTrailingBlanks(std::move(model));
    }
    const auto cpuinfo = ReadText(root, "proc/cpuinfo");
    if (!cpuinfo) {
        return std::nullopt;
    }
    std::istringstream lines(*cpuinfo);
    return WithoutTrailingBlanks(CpuModelName(lines));
}

}  // namespace sys
