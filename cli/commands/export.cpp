/*
 * Turns saved results into text, one line for each, and writes it to stdout or to a file. The
 * results come either from the whole store or from the ids given; both ways return the results or
 * an exit status in one variant, so Run handles them alike. The text is complete before any of it
 * is written, so a result that cannot be had leaves no partial export behind.
 */
#include <fmt/format.h>
#include <fmt/ostream.h>
#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "cli/command_definition.h"
#include "cli/command_line.h"
#include "cli/documents.h"
#include "cli/exit_codes.h"
#include "cli/option_checks.h"
#include "cli/program.h"
#include "cli/saved_results.h"
#include "record/export_line.h"
#include "sys/translation.h"

namespace cli {
namespace {

// Every saved result, or the exit status where some cannot be read.
std::variant<std::vector<record::SavedResult>, int> Everything(store::ResultStore& store,
                                                               std::ostream& err) {
    auto page = store.Everything();
    // A single unreadable result ends the export, where the history command would still list the
    // others.
    if (const int named = NameUnreadable(page.unreadable, err); named != Success) {
        return named;
    }
    // The move is needed: a member of a local is not moved by a plain return, and the results
    // would be copied.
    return std::move(page.results);
}

// The results of those ids, or the exit status where one is not there.
std::variant<std::vector<record::SavedResult>, int> Found(const std::vector<std::int64_t>& ids,
                                                          store::ResultStore& store,
                                                          std::ostream& err) {
    // Run comes here only without --all, so no ids means that nothing was chosen.
    if (ids.empty()) {
        fmt::print(err, fmt::runtime(_("{}: export takes result ids or --all (see --help)\n")),
                   Program);
        return Usage;
    }
    std::vector<record::SavedResult> found;
    // Keeps the order of the ids and stops at the first one that cannot be fetched.
    for (const std::int64_t id : ids) {
        auto stored = Fetch(store, id, err);
        if (!stored) {
            return Usage;
        }
        found.push_back(std::move(stored->saved));
    }
    return found;
}

// A constant cannot look up a translation, so N_ only marks the texts for the catalogue.
constexpr Sentences Exported{N_("Wrote the export to {}\n"),
                             N_("{}: the export could not be written to {}: {}\n")};

int WriteLines(const std::string& lines, const std::optional<std::string>& output,
               const Context& context) {
    if (!output) {
        context.out << lines;
        return Success;
    }
    return WriteText(*output, Exported, lines, context);
}

}  // namespace

// Saved results as JSON Lines, one result a line, for another history to
// import.
struct ExportCommand {
    static constexpr CommandInfo Info{
        .word = "export",
        .summary = N_("Write saved results as JSON Lines, one result a line"),
        .store = StoreNeed::Read};

    struct Options {
        std::vector<std::int64_t> ids;
        bool all = false;                   // every saved result
        std::optional<std::string> output;  // the file, instead of stdout
    };

    static void AddOptions(CLI::App& command, Options& options) {
        auto* ids =
            AddResultIds(command, "ids", _("result ids"), "ID...",
                         [&options](const std::vector<std::int64_t>& ids) { options.ids = ids; });
        // The parser refuses --all beside ids, so Run never has to choose between them.
        command.add_flag("--all", options.all, _("Every saved result"))->excludes(ids);
        command.add_option("--output", options.output, _("The file to write, not stdout"))
            ->type_name("FILE")
            ->check(Checked(NotAPath));
    }

    static int Run(const Options& options, store::ResultStore& store, const Context& context) {
        const auto chosen =
            options.all ? Everything(store, context.err) : Found(options.ids, store, context.err);
        if (const int* exitCode = std::get_if<int>(&chosen)) {
            return *exitCode;
        }
        // Holds the whole export in memory until WriteLines takes it.
        std::ostringstream lines;
        for (const auto& saved : std::get<std::vector<record::SavedResult>>(chosen)) {
            lines << record::ExportLine(saved) << '\n';
        }
        return WriteLines(lines.str(), options.output, context);
    }
};

// The instance that the list of commands needs to link.
template std::unique_ptr<Invocation> NewInvocation<ExportCommand>();

}  // namespace cli
