/*
 * Turns a typed duration into seconds, or into a translated line that says why it cannot. One pass
 * goes over the text, taking a count and its unit at a time, while an index into the unit table
 * moves only forward, which is what enforces the order of the parts.
 */
#include "cli/duration.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>

#include "measure/mode.h"
#include "sys/translation.h"

namespace cli {
namespace {

struct Unit {
    char suffix;
    std::int64_t seconds;
};
// Order matters: the parser searches this table from where the last part left off, so larger units
// must come first.
constexpr std::array<Unit, 3> Units{{{'h', 3600}, {'m', 60}, {'s', 1}}};

// Beyond it the number was a slip.
constexpr std::int64_t LongestSeconds = measure::LongestDuration.count();

std::string Malformed(std::string_view text) {
    return fmt::format(fmt::runtime(_("'{}' is not a duration: give seconds (90, 90s) or hours, "
                                      "minutes and seconds (15m, 2h, 1h30m)")),
                       text);
}

std::string TooLong(std::string_view text) {
    return fmt::format(fmt::runtime(_("'{}' is too long: at most a year")), text);
}

}  // namespace

std::variant<std::chrono::seconds, std::string> ParseDuration(std::string_view text) {
    if (text.starts_with('-')) {
        return fmt::format(fmt::runtime(_("'{}' is negative: a duration must be longer than zero")),
                           text);
    }
    std::int64_t total = 0;
    std::size_t nextUnit = 0;
    const char* position = text.data();
    const char* const end = text.data() + text.size();
    if (position == end) {
        return Malformed(text);
    }
    while (position != end) {
        // from_chars would take a sign; every part is a plain count.
        if (*position < '0' || *position > '9') {
            return Malformed(text);
        }
        std::int64_t number = 0;
        const auto [afterNumber, error] = std::from_chars(position, end, number);
        if (error == std::errc::result_out_of_range) {
            return TooLong(text);
        }
        if (error != std::errc{}) {
            return Malformed(text);
        }
        // A bare number is seconds, and only on its own: "1h30" says nothing clear.
        const bool bare = afterNumber == end;
        if (bare && position != text.data()) {
            return Malformed(text);
        }
        const char suffix = bare ? 's' : *afterNumber;
        position = bare ? end : afterNumber + 1;
        // For 1h30m, h matches index 0 and gives 3600, then m matches index 1 and adds 1800: 5400
        // in all. In 30m1h the search for h starts at index 2, past its entry, and the text is
        // refused, as is a repeated unit.
        while (nextUnit < Units.size() && Units[nextUnit].suffix != suffix) {
            ++nextUnit;
        }
        if (nextUnit == Units.size()) {
            return Malformed(text);
        }
        // Dividing the limit, rather than multiplying the count, keeps the product below from
        // overflowing.
        if (number > LongestSeconds / Units[nextUnit].seconds) {
            return TooLong(text);
        }
        total += number * Units[nextUnit++].seconds;
        if (total > LongestSeconds) {
            return TooLong(text);
        }
    }
    // Reached by texts such as 0 or 0h0m, whose parts are well formed.
    if (total == 0) {
        return fmt::format(fmt::runtime(_("'{}' is zero: a duration must be longer than zero")),
                           text);
    }
    return std::chrono::seconds(total);
}

}  // namespace cli
