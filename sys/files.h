// Reading the kernel's small text files under /proc and /sys. Every path is
// taken relative to a root folder, so that tests can point the readers at a
// fixture tree instead of the running system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sys {

// The folder that stands for "/": the running system's, or a fixture's.
using Root = std::filesystem::path;

inline const Root& SystemRoot() {
    static const Root root{"/"};
    return root;
}

// The whole file, or nothing when it is missing or unreadable.
std::optional<std::string> ReadText(const Root& root, const std::filesystem::path& relative);

// The first line without its line break and surrounding blanks.
std::optional<std::string> ReadLine(const Root& root, const std::filesystem::path& relative);

// A file that holds one non-negative decimal number, as most sysfs values do.
std::optional<std::uint64_t> ReadNumber(const Root& root, const std::filesystem::path& relative);

// The N of every entry of `folder` named prefix + N + suffix, ascending, so
// that hwmon10 comes after hwmon9; none where the folder cannot be listed.
// Entries are listed by name only, so that the kernel's symlinks (hwmonN,
// thermal_zoneN, intel-rapl:N) count like folders, and a name whose middle
// is not all digits ("intel-rapl:0:1", a subzone) is left out.
std::vector<int> NumberedEntries(const Root& root, const std::filesystem::path& folder,
                                 std::string_view prefix, std::string_view suffix);

// Why a file named by a person could not be read whole.
struct UnreadFile {
    std::string why;  // for a person: "not a regular file", strerror's words…
};

// The whole of a regular file of at most `limit` bytes. A named pipe or a
// device would block or never end, so they are refused unread.
std::variant<std::string, UnreadFile> ReadRegularFile(const std::filesystem::path& path,
                                                      std::size_t limit);

}  // namespace sys
