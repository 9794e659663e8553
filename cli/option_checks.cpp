/*
 * Adds command-line options whose text is checked before it is used. Each Add function registers a
 * callback that converts the text and hands the value to take, and attaches a check that refuses
 * bad text with a translated reason. CLI11 runs the checks first, so the callbacks convert without
 * testing for failure; a check and its callback must therefore accept the same texts. The last
 * three functions are checks alone, where an empty answer means that the text is accepted.
 */
#include "cli/option_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <variant>

#include "cli/command_line.h"
#include "cli/duration.h"
#include "cli/memory_size.h"
#include "measure/registry.h"
#include "sys/numbers.h"
#include "sys/translation.h"

namespace cli {
namespace {

// A check that a text is a whole number of at least `least`; `refusal`
// says, marked for the catalogue, that a text is not one.
template <typename Number>
std::function<std::optional<std::string>(const std::string&)> AtLeast(Number least,
                                                                      const char* refusal) {
    // The refusal is kept as a pointer and translated only when a text is refused, so it must
    // outlive the option, as a string literal does, and hold a {} for the text.
    return [least, refusal](const std::string& text) -> std::optional<std::string> {
        const auto value = sys::WholeNumber<Number>(text);
        if (value && *value >= least) {
            return std::nullopt;
        }
        return fmt::format(fmt::runtime(_(refusal)), text);
    };
}

// Why a text is not what `parse` reads, or nothing.
template <auto Parse>
std::optional<std::string> NotReadBy(const std::string& text) {
    const auto parsed = Parse(text);
    // The parsers used here return either a value or a string, so holding a string is what marks a
    // refusal.
    if (const auto* reason = std::get_if<std::string>(&parsed)) {
        return *reason;
    }
    return std::nullopt;
}

}  // namespace

// The check reads an int because least is one, the same type that the callback reads; a wider
// check could pass numbers that the callback cannot hold.
CLI::Option* AddWholeNumber(CLI::App& app, const std::string& name, const std::string& description,
                            int least, const char* refusal, std::function<void(int)> take) {
    return app
        .add_option_function<std::string>(
            name, [take](const std::string& text) { take(*sys::WholeNumber<int>(text)); },
            description)
        ->check(Checked(AtLeast(least, refusal)));
}

CLI::Option* AddDuration(CLI::App& app, const std::string& name, const std::string& description,
                         std::function<void(std::chrono::seconds)> take) {
    return app
        .add_option_function<std::string>(
            name,
            [take](const std::string& text) {
                // std::get would throw on a refusal from the parser, which the check has already
                // turned away.
                take(std::get<std::chrono::seconds>(ParseDuration(text)));
            },
            description)
        ->check(Checked(NotReadBy<ParseDuration>));
}

CLI::Option* AddMemorySize(CLI::App& app, const std::string& name, const std::string& description,
                           std::function<void(std::uint64_t)> take) {
    return app
        .add_option_function<std::string>(
            name, [take](const std::string& text) { take(std::get<0>(ParseMemorySize(text))); },
            description)
        ->check(Checked(NotReadBy<ParseMemorySize>));
}

CLI::Option* AddResultIds(CLI::App& command, const std::string& name,
                          const std::string& description, const std::string& typeName,
                          std::function<void(const std::vector<std::int64_t>&)> take) {
    const auto read = [take](const std::vector<std::string>& texts) {
        std::vector<std::int64_t> ids;
        for (const std::string& text : texts) {
            ids.push_back(*sys::WholeNumber<std::int64_t>(text));
        }
        take(ids);
    };
    // The check is applied to each text by itself. std::int64_t{1} makes it read the type that the
    // callback reads, and N_ only marks the sentence for the catalogue, since AtLeast translates
    // it later.
    return command.add_option_function<std::vector<std::string>>(name, read, description)
        ->type_name(typeName)
        ->check(Checked(AtLeast(std::int64_t{1}, N_("'{}' is not a result id"))));
}

std::optional<std::string> NotAPath(const std::string& text) {
    if (!text.empty()) {
        return std::nullopt;
    }
    return _("an empty name is not a file");
}

std::optional<std::string> NotAMode(const std::string& text) {
    const auto names = measure::MeasuringModeNames();
    if (std::ranges::find(names, text) != names.end()) {
        return std::nullopt;
    }
    std::string known;
    for (const auto name : names) {
        // The comma goes before each name but the first, so names a and b give "a, b".
        known += (known.empty() ? "" : ", ") + std::string(name);
    }
    return fmt::format(fmt::runtime(_("'{}' is not a mode ({})")), text, known);
}

std::optional<std::string> NotAPattern(const std::string& text) {
    if (text == measure::PatternName(false) || text == measure::PatternName(true)) {
        return std::nullopt;
    }
    return fmt::format(fmt::runtime(_("'{}' is not a pattern ({}, {})")), text,
                       measure::PatternName(false), measure::PatternName(true));
}

}  // namespace cli
