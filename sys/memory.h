// The machine's memory as the kernel states it, and keeping a buffer in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "sys/files.h"

namespace sys {

// MemAvailable of proc/meminfo under `root`, in bytes: what can be taken
// without swapping. Nothing where the file or the line is missing or not
// a number of kB.
std::optional<std::uint64_t> AvailableMemoryBytes(const Root& root);

// Locks the pages of a buffer in memory, so that a memory test tests RAM
// rather than swap; false where the limit on locked memory
// (RLIMIT_MEMLOCK) or the kernel refuses.
bool LockInMemory(const void* start, std::size_t bytes);

}  // namespace sys
