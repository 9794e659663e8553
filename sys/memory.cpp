/*
 * Finds one line of proc/meminfo and turns its kB figure into bytes, and separately asks the
 * kernel to pin a buffer's pages.
 */
#include "sys/memory.h"

#include <sys/mman.h>

#include <sstream>
#include <string>
#include <string_view>

#include "sys/numbers.h"

namespace sys {

std::optional<std::uint64_t> AvailableMemoryBytes(const Root& root) {
    const auto text = ReadText(root, "proc/meminfo");
    if (!text) {
        return std::nullopt;
    }
    constexpr std::string_view Name = "MemAvailable:";
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with(Name)) {
            continue;
        }
        std::istringstream fields(line.substr(Name.size()));
        std::string number, unit, more;
        fields >> number >> unit;
        const auto kib = WholeNumber<std::uint64_t>(number);
        // Nothing may follow the unit, and the number must still fit once multiplied: "2048 kB"
        // gives 2097152, while "2048" or "2048 kB x" gives nothing.
        if (!kib || unit != "kB" || fields >> more || *kib > UINT64_MAX / 1024) {
            return std::nullopt;
        }
        return *kib * 1024;
    }
    return std::nullopt;
}

bool LockInMemory(const void* start, std::size_t bytes) {
    return mlock(start, bytes) == 0;
}

}  // namespace sys
