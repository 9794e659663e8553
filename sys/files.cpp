/*
 * Reads small text files and numbered folder entries below a root given by the caller, and one
 * freely named file under a size limit. ReadNumber rests on ReadLine and that on ReadText, so a
 * failure at the bottom comes out at the top as nothing, without a reason. ReadRegularFile takes
 * its path as it stands and returns either the bytes or the reason in words.
 */
#include "sys/files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ios>
#include <iterator>
#include <utility>

#include "sys/descriptor.h"
#include "sys/numbers.h"
#include "sys/translation.h"

namespace sys {
namespace {

std::string Trimmed(const std::string& text) {
    constexpr const char* Blanks = " \t\r\n";
    const auto first = text.find_first_not_of(Blanks);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(Blanks) - first + 1);
}

}  // namespace

std::optional<std::string> ReadText(const Root& root, const std::filesystem::path& relative) {
    // `relative` must not start with a slash: operator/ would then drop the root and read the
    // running system's file.
    std::ifstream file(root / relative, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    // A read error is as good as a missing file: some sysfs attributes
    // refuse only at read time, and libstdc++ reports that (or a folder where
    // a file was expected) by throwing from the stream buffer.
    try {
        std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        return file.bad() ? std::nullopt : std::optional<std::string>(std::move(text));
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
}

std::optional<std::string> ReadLine(const Root& root, const std::filesystem::path& relative) {
    const auto text = ReadText(root, relative);
    if (!text) {
        return std::nullopt;
    }
    // Without a line break, find gives npos and substr takes the whole text. A blank first line
    // gives an empty string, not nothing.
    return Trimmed(text->substr(0, text->find('\n')));
}

std::optional<std::uint64_t> ReadNumber(const Root& root, const std::filesystem::path& relative) {
    const auto line = ReadLine(root, relative);
    return line ? WholeNumber<std::uint64_t>(*line) : std::nullopt;
}

std::vector<int> NumberedEntries(const Root& root, const std::filesystem::path& folder,
                                 std::string_view prefix, std::string_view suffix) {
    std::vector<int> numbers;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(root / folder, error), end;
         !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // The length test comes first so that prefix and suffix cannot overlap and the subtraction
        // below cannot wrap. With "temp" and "_input", "temp12_input" leaves 12 - 4 - 6 = 2
        // characters, "12".
        if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(suffix)) {
            continue;
        }
        if (const auto number = WholeNumber<int>(std::string_view(name).substr(
                prefix.size(), name.size() - prefix.size() - suffix.size()))) {
            numbers.push_back(*number);
        }
    }
    std::ranges::sort(numbers);
    return numbers;
}

std::variant<std::string, UnreadFile> ReadRegularFile(const std::filesystem::path& path,
                                                      std::size_t limit) {
    // O_NONBLOCK lets the open of a pipe without a writer return at once, so that the type check
    // is reached. That check asks the open descriptor, so the file judged is the file read.
    const Descriptor file(open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!file.valid() || fstat(file.get(), &status) != 0) {
        return UnreadFile{std::strerror(errno)};
    }
    if (!S_ISREG(status.st_mode)) {
        return UnreadFile{_("not a regular file")};
    }
    std::string bytes;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t got = read(file.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return UnreadFile{std::strerror(errno)};
        }
        if (got == 0) {
            return bytes;
        }
        // The size is read as the file grows, not as it was when opened.
        if (bytes.size() + static_cast<std::size_t>(got) > limit) {
            return UnreadFile{fmt::format(fmt::runtime(_("larger than {} KiB")), limit >> 10)};
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

}  // namespace sys
