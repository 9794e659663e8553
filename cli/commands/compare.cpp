/*
 * Fetches two saved results by id, compares them, each with its own variation, and shows the
 * comparison in the chosen format and in the documents asked for.
 */
#include <CLI/CLI.hpp>

#include <cstdint>
#include <vector>

#include "analysis/compare.h"
#include "cli/command_definition.h"
#include "cli/documents.h"
#include "cli/exit_codes.h"
#include "cli/option_checks.h"
#include "cli/program.h"
#include "cli/saved_results.h"
#include "report/formats.h"
#include "report/text.h"
#include "sys/translation.h"

namespace cli {

// Two saved results side by side.
struct CompareCommand {
    static constexpr CommandInfo Info{.word = "compare",
                                      .summary = N_("Set two saved results side by side"),
                                      .store = StoreNeed::Read};

    struct Options {
        std::vector<std::int64_t> ids;  // two
    };

    static void AddOptions(CLI::App& command, Options& options) {
        // The parser refuses any number of ids but two, which is what lets Run index both without
        // looking at the size.
        AddResultIds(command, "ids", _("two result ids"), "ID ID",
                     [&options](const std::vector<std::int64_t>& ids) { options.ids = ids; })
            ->required()
            ->expected(2);
    }

    static int Run(const Options& options, store::ResultStore& store, const Context& context) {
        // Both are fetched before either is checked, so that Fetch can report two bad ids in one
        // run.
        const auto first = Fetch(store, options.ids[0], context.err);
        const auto second = Fetch(store, options.ids[1], context.err);
        if (!first || !second) {
            return Usage;
        }
        const auto comparison = analysis::Compare(
            first->saved, second->saved, analysis::VariationFor(first->saved.measurement),
            analysis::VariationFor(second->saved.measurement));
        FormatOf(context.shared).comparison(comparison, context.out);
        if (!context.shared.json) {
            report::PrintWarnings(comparison.warnings, Program, context.err);
        }
        // By now the comparison is out, so a document that fails changes only the exit status.
        return WriteDocuments(comparison, PageOf(comparison), context);
    }
};

// Gives the list of commands the instance it links to.
template std::unique_ptr<Invocation> NewInvocation<CompareCommand>();

}  // namespace cli
