#include "cli/command_line.h"

#include <ostream>
#include <string>
#include <vector>

#include "cli/exit_codes.h"

namespace cli {
namespace {

// --help lists each option with its value's name; which options exclude or
// need which is said once, in the description, not on every line.
class PlainFormatter : public CLI::Formatter {
public:
    std::string make_option_opts(const CLI::Option* option) const override {
        if (option->get_type_size() == 0 || option->get_type_name().empty()) {
            return "";
        }
        return " " + option->get_type_name();
    }
};

// CLI11's wording for an unknown argument, and for a positional argument
// given too few or too many times, names its own workings; say what the
// program takes instead.
std::string Message(const CLI::App& app, const CLI::Error& error) {
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        std::string extras;
        for (const std::string& extra : app.remaining()) {
            extras += (extras.empty() ? "" : " ") + extra;
        }
        return "no such option or argument: " + extras;
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
        const std::string what = error.what();  // "--a excludes --b"
        const auto middle = what.find(" excludes ");
        if (middle != std::string::npos) {
            return what.substr(0, middle) + " and " + what.substr(middle + 10) +
                   " cannot be given together";
        }
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr ||
        dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        for (const CLI::App* command : app.get_subcommands()) {
            for (const CLI::Option* option : command->get_options()) {
                if (option->get_positional()) {
                    return command->get_name() + " takes " + option->get_description() + ": " +
                           app.get_name() + " " + command->get_name() + " " +
                           option->get_type_name();
                }
            }
        }
    }
    return error.what();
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
    app.formatter(std::make_shared<PlainFormatter>());
    app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
        return failed->get_name() + ": " + Message(*failed, error) + " (see --help)\n";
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
