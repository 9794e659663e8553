/*
 * Registers options with CLI11 as plain text and pairs each with a check, so that a bad value is
 * refused before its callback sees it. A check returns nothing for a good text and the translated
 * reason for a bad one. CLI11 runs the checks first and the callback after them, which is why the
 * callbacks here parse the text a second time and use the result untested. Check and callback must
 * therefore keep to the same parser: a text that passed one and failed the other would be an empty
 * optional dereferenced or a std::get that throws.
 */
#include "cli/option_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <string_view>
#include <variant>

#include "cli/command_line.h"
#include "cli/duration.h"
#include "cli/memory_size.h"
#include "measure/registry.h"
#include "record/result_bounds.h"
#include "record/result_json.h"
#include "sys/numbers.h"
#include "sys/translation.h"

namespace cli {
namespace {

// A check that a text is a whole number of at least `least`; `refusal`
// says, marked for the catalogue, that a text is not one.
template <typename Number>
std::function<std::optional<std::string>(const std::string&)> AtLeast(Number least,
                                                                      const char* refusal) {
    // The message is looked up when a text is refused, not when the option is added. Only the
    // pointer is captured, so `refusal` has to outlive the option, as a string literal does.
    return [least, refusal](const std::string& text) -> std::optional<std::string> {
        const auto value = sys::WholeNumber<Number>(text);
        // With a least of 1, "0" parses and "x" does not, yet both get the same refusal.
        if (value && *value >= least) {
            return std::nullopt;
        }
        return fmt::format(fmt::runtime(_(refusal)), text);
    };
}

// Why a text is not what `parse` reads, or nothing.
template <auto Parse>
std::optional<std::string> NotReadBy(const std::string& text) {
    // Works for any parser whose variant holds a std::string only as the reason for refusing.
    const auto parsed = Parse(text);
    if (const auto* reason = std::get_if<std::string>(&parsed)) {
        return *reason;
    }
    return std::nullopt;
}

// The names of a list, empty ones too: "x87,,avx2" has three.
std::vector<std::string> Items(const std::string& list) {
    std::vector<std::string> items;
    std::string::size_type start = 0;
    // The step runs after the body has moved `start`, so each search begins just past the last
    // comma.
    for (auto comma = list.find(','); comma != std::string::npos; comma = list.find(',', start)) {
        items.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    // What follows the last comma is a name even when empty: "x87," gives two items and "" gives
    // one, so the result is never empty.
    items.push_back(list.substr(start));
    return items;
}

// Why a text is no list, marked for the catalogue; null where it is one.
const char* ListRefusal(const std::string& text) {
    // Comes first because "--html" would otherwise pass as a list of one name.
    if (text.starts_with('-')) {
        return N_("'{}' begins with '-', as an option does: give names separated by commas");
    }
    const auto items = Items(text);
    const auto empty = std::ranges::count(items, std::string());
    // Holds for "" (1 of 1) and "," (2 of 2); "x87,,avx2" has 1 of 3 and falls to the next test.
    if (empty == std::ssize(items)) {
        return N_("'{}' names nothing: give names separated by commas");
    }
    if (empty > 0) {
        return N_("'{}' has an empty name: give names separated by commas");
    }
    return nullptr;
}

// CLI11's own lists (a delimiter) drop empty names unseen and, where none
// is left, take the next argument, an option too, for the value they lack:
// a list is one value here, read whole.
std::optional<std::string> NotAList(const std::string& text) {
    const char* refusal = ListRefusal(text);
    if (refusal == nullptr) {
        return std::nullopt;
    }
    return fmt::format(fmt::runtime(_(refusal)), text);
}

}  // namespace

// `least` is an int, so the check parses as int, just as the callback does.
CLI::Option* AddWholeNumber(CLI::App& app, const std::string& name, const std::string& description,
                            int least, const char* refusal, std::function<void(int)> take) {
    return app
        .add_option_function<std::string>(
            name, [take](const std::string& text) { take(*sys::WholeNumber<int>(text)); },
            description)
        ->check(Checked(AtLeast(least, refusal)));
}

// "1h30m" reaches `take` as 5400 seconds.
CLI::Option* AddDuration(CLI::App& app, const std::string& name, const std::string& description,
                         std::function<void(std::chrono::seconds)> take) {
    return app
        .add_option_function<std::string>(
            name,
            [take](const std::string& text) {
                take(std::get<std::chrono::seconds>(ParseDuration(text)));
            },
            description)
        ->check(Checked(NotReadBy<ParseDuration>));
}

// `take` gets bytes: "512M" arrives as 512 << 20, or 536870912.
CLI::Option* AddMemorySize(CLI::App& app, const std::string& name, const std::string& description,
                           std::function<void(std::uint64_t)> take) {
    return app
        .add_option_function<std::string>(
            name, [take](const std::string& text) { take(std::get<0>(ParseMemorySize(text))); },
            description)
        ->check(Checked(NotReadBy<ParseMemorySize>));
}

CLI::Option* AddList(CLI::App& app, const std::string& name, const std::string& description,
                     std::function<void(std::vector<std::string>)> take) {
    return app
        .add_option_function<std::string>(
            name, [take](const std::string& text) { take(Items(text)); }, description)
        ->check(Checked(NotAList));
}

CLI::Option* AddResultIds(CLI::App& command, const std::string& name,
                          const std::string& description, const std::string& typeName,
                          std::function<void(const std::vector<std::int64_t>&)> take) {
    // Ids keep the order they were typed in, repeats included; the check has already passed each
    // text singly.
    const auto read = [take](const std::vector<std::string>& texts) {
        std::vector<std::int64_t> ids;
        for (const std::string& text : texts) {
            ids.push_back(*sys::WholeNumber<std::int64_t>(text));
        }
        take(ids);
    };
    // The std::int64_t{1} sets the type the check parses in; a plain 1 would make it int, narrower
    // than the callback's.
    return command.add_option_function<std::vector<std::string>>(name, read, description)
        ->type_name(typeName)
        ->check(Checked(AtLeast(std::int64_t{1}, N_("'{}' is not a result id"))));
}

std::optional<std::string> NotAPath(const std::string& text) {
    // Only emptiness is tested here, not whether the file exists or can be opened.
    if (!text.empty()) {
        return std::nullopt;
    }
    return _("an empty name is not a file");
}

std::optional<std::string> NotAMode(const std::string& text) {
    const auto names = measure::MeasuringModeNames();
    // The match is exact, case included.
    if (std::ranges::find(names, text) != names.end()) {
        return std::nullopt;
    }
    std::string known;
    for (const auto name : names) {
        known += (known.empty() ? "" : ", ") + std::string(name);
    }
    return fmt::format(fmt::runtime(_("'{}' is not a mode ({})")), text, known);
}

std::optional<std::string> NotALabel(const std::string& text) {
    try {
        record::CheckLabel(text);
        return std::nullopt;
    } catch (const record::FormatError& error) {
        // Copies the message, which would not outlive the exception. Other exception types pass
        // through.
        return std::string(error.what());
    }
}

std::optional<std::string> NotAPattern(const std::string& text) {
    if (text == measure::PatternName(false) || text == measure::PatternName(true)) {
        return std::nullopt;
    }
    return fmt::format(fmt::runtime(_("'{}' is not a pattern ({}, {})")), text,
                       measure::PatternName(false), measure::PatternName(true));
}

}  // namespace cli
