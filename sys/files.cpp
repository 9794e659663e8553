#include "sys/files.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <ios>
#include <iterator>
#include <utility>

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

// A whole number written in decimal digits only: no sign, no blank.
std::optional<int> DigitsOnly(std::string_view text) {
    if (text.empty() || !std::ranges::all_of(text, [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return std::nullopt;
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<std::string> ReadText(const Root& root, const std::filesystem::path& relative) {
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
    return Trimmed(text->substr(0, text->find('\n')));
}

std::optional<std::uint64_t> ReadNumber(const Root& root, const std::filesystem::path& relative) {
    const auto line = ReadLine(root, relative);
    if (!line || line->empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(line->data(), line->data() + line->size(), value);
    if (error != std::errc{} || end != line->data() + line->size()) {
        return std::nullopt;
    }
    return value;
}

std::vector<int> NumberedEntries(const Root& root, const std::filesystem::path& folder,
                                 std::string_view prefix, std::string_view suffix) {
    std::vector<int> numbers;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(root / folder, error), end;
         !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(suffix)) {
            continue;
        }
        if (const auto number = DigitsOnly(std::string_view(name).substr(
                prefix.size(), name.size() - prefix.size() - suffix.size()))) {
            numbers.push_back(*number);
        }
    }
    std::ranges::sort(numbers);
    return numbers;
}

}  // namespace sys
