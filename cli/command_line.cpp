#include "cli/command_line.h"

#include <fmt/format.h>

#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/exit_codes.h"
#include "sys/translation.h"

namespace cli {
namespace {

// The words CLI11 puts into --help of its own, which it looks up by their
// English; the value names of options (N, FILE) stay as the texts name them.
constexpr const char* HelpLabels[]{N_("Usage"),    N_("OPTIONS"), N_("SUBCOMMAND"),
                                   N_("REQUIRED"), N_("Needs"),   N_("Excludes")};

// The headings of CLI11's groups of options, which it prints as they are
// named; the commands' is named in the user's language where they are made.
constexpr const char* GroupHeadings[]{N_("Positionals"), N_("Options")};

void TranslateLabels(CLI::Formatter& formatter) {
    for (const char* label : HelpLabels) {
        formatter.label(label, _(label));
    }
}

// The headings of the groups in the user's language.
class TranslatedFormatter : public CLI::Formatter {
public:
    TranslatedFormatter() { TranslateLabels(*this); }

    std::string make_group(std::string group, bool isPositional,
                           std::vector<const CLI::Option*> options) const override {
        return CLI::Formatter::make_group(Heading(group), isPositional, std::move(options));
    }

    static std::string Heading(const std::string& group) {
        for (const char* heading : GroupHeadings) {
            if (group == heading) {
                return _(heading);
            }
        }
        return group;
    }
};

// Whether an option takes a value, whose name --help shows; a flag takes none.
bool TakesAValue(const CLI::Option& option) {
    return option.get_type_size() != 0 && !option.get_type_name().empty();
}

// --help lists each option with its value's name; which options exclude or
// need which is said once, in the description, not on every line.
class PlainFormatter : public TranslatedFormatter {
public:
    std::string make_option_opts(const CLI::Option* option) const override {
        if (!TakesAValue(*option)) {
            return "";
        }
        return " " + option->get_type_name();
    }
};

std::string Joined(const std::vector<std::string>& words) {
    std::string joined;
    for (const std::string& word : words) {
        joined += (joined.empty() ? "" : " ") + word;
    }
    return joined;
}

// "--a excludes --b" and "--a requires --b": the two names.
std::optional<std::pair<std::string, std::string>> Around(const std::string& what,
                                                          std::string_view middle) {
    const auto at = what.find(middle);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return std::pair{what.substr(0, at), what.substr(at + middle.size())};
}

// The option of the command line that an error of CLI11 names, as in
// "--cpu: 1 required N missing" or "Could not convert: --json = abc".
const CLI::Option* OptionNamed(const CLI::App& app, const std::string& what) {
    std::vector<const CLI::App*> commands{&app};
    for (const CLI::App* command : app.get_subcommands()) {
        commands.push_back(command);
    }
    std::istringstream words(what);
    for (std::string word; words >> word;) {
        if (!word.starts_with('-')) {
            continue;
        }
        word = word.substr(0, word.find(':'));
        for (const CLI::App* command : commands) {
            if (const CLI::Option* option = command->get_option_no_throw(word)) {
                return option;
            }
        }
    }
    return nullptr;
}

// How a chosen command is used, where its argument was given too few or
// too many times.
std::optional<std::string> CommandUsage(const CLI::App& app) {
    for (const CLI::App* command : app.get_subcommands()) {
        for (const CLI::Option* option : command->get_options()) {
            if (option->get_positional()) {
                return fmt::format(fmt::runtime(_("{0} takes {1}: {2} {0} {3}")),
                                   command->get_name(), option->get_description(), app.get_name(),
                                   option->get_type_name());
            }
        }
    }
    return std::nullopt;
}

// What no message of the program's own says: CLI11's, in English.
std::string Unreadable(const CLI::Error& error) {
    return fmt::format(fmt::runtime(_("the command line cannot be read: {}")), error.what());
}

// A value given too few or too many times, or to a flag that takes none.
std::string ValueMisused(const CLI::App& app, const CLI::Error& error) {
    const CLI::Option* option = OptionNamed(app, error.what());
    if (option == nullptr) {
        return CommandUsage(app).value_or(Unreadable(error));
    }
    const std::string name = option->get_name(false, true);
    if (!TakesAValue(*option)) {
        return fmt::format(fmt::runtime(_("{} takes no value")), name);
    }
    return fmt::format(fmt::runtime(_("{} takes one value: {} {}")), name, name,
                       option->get_type_name());
}

// CLI11's wording names its own workings; say what the program takes
// instead. A failed check of a value is in the program's words already.
std::string Message(const CLI::App& app, const CLI::Error& error) {
    const std::string what = error.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        return fmt::format(fmt::runtime(_("no such option or argument: {}")),
                           Joined(app.remaining()));
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
        if (const auto names = Around(what, " excludes ")) {
            return fmt::format(fmt::runtime(_("{} and {} cannot be given together")), names->first,
                               names->second);
        }
    }
    if (dynamic_cast<const CLI::RequiresError*>(&error) != nullptr) {
        if (const auto names = Around(what, " requires ")) {
            return fmt::format(fmt::runtime(_("{} requires {}")), names->first, names->second);
        }
    }
    if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
        return what;
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr ||
        dynamic_cast<const CLI::RequiredError*>(&error) != nullptr ||
        dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
        return ValueMisused(app, error);
    }
    return Unreadable(error);
}

// The formatter, and the help flag's line, of `app` and of its commands,
// which took CLI11's own when they were made.
void SpeakInHelp(CLI::App& app, const std::shared_ptr<CLI::Formatter>& formatter) {
    app.formatter(formatter);
    if (CLI::Option* help = app.get_help_ptr()) {
        help->description(_("Print this help message and exit"));
    }
    for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        SpeakInHelp(*command, std::make_shared<TranslatedFormatter>());
    }
}

}  // namespace

CLI::Validator Checked(std::function<std::optional<std::string>(const std::string&)> reason) {
    return CLI::Validator(
        [reason = std::move(reason)](const std::string& text) {
            return reason(text).value_or(std::string());
        },
        "");
}

std::optional<int> ParseOrExit(CLI::App& app, std::span<const std::string_view> args,
                               std::ostream& out, std::ostream& err) {
    SpeakInHelp(app, std::make_shared<PlainFormatter>());
    app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
        return fmt::format(fmt::runtime(_("{}: {} (see --help)")), failed->get_name(),
                           Message(*failed, error)) +
               "\n";
    });
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        const bool helpOrVersion =
            app.exit(error, out, err) == static_cast<int>(CLI::ExitCodes::Success);
        return helpOrVersion ? Success : Usage;
    }
    return std::nullopt;
}

}  // namespace cli
