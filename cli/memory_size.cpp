#include "cli/memory_size.h"

#include <fmt/format.h>

#include <cctype>
#include <optional>

#include "sys/numbers.h"
#include "sys/translation.h"

namespace cli {
namespace {

constexpr std::uint64_t Mebibyte = std::uint64_t{1} << 20;
// Beyond it the number was a slip: no machine has a pebibyte to test.
constexpr std::uint64_t Largest = std::uint64_t{1} << 50;

// The power of 1024 that a unit stands for; nothing where it is none.
std::optional<int> PowerOf(char unit) {
    switch (std::toupper(static_cast<unsigned char>(unit))) {
    case 'K': return 1;
    case 'M': return 2;
    case 'G': return 3;
    case 'T': return 4;
    default: return std::nullopt;
    }
}

}  // namespace

std::variant<std::uint64_t, std::string> ParseMemorySize(std::string_view text) {
    const auto power = text.empty() ? std::nullopt : PowerOf(text.back());
    const auto number =
        power ? sys::WholeNumber<std::uint64_t>(text.substr(0, text.size() - 1)) : std::nullopt;
    if (!number) {
        return fmt::format(
            fmt::runtime(_("'{}' is not a size of memory: give a whole number and K, M, G or T "
                           "(512M, 4G)")),
            text);
    }
    if (*number > Largest >> (10 * *power)) {
        return fmt::format(fmt::runtime(_("'{}' is more memory than any machine has")), text);
    }
    const std::uint64_t bytes = *number << (10 * *power);
    if (bytes < Mebibyte) {
        return fmt::format(fmt::runtime(_("'{}' is too little memory to test: at least 1M")), text);
    }
    return bytes;
}

}  // namespace cli
