/*
 * Prints one saved result again and writes the documents asked for beside it. The id leads through
 * Fetch to a stored result, which carries both the measurement and the JSON kept with it; the JSON
 * goes out as stored, while the text is rendered anew from the measurement. Documents come last,
 * and their status becomes the command's.
 */
#include <CLI/CLI.hpp>

#include <cstdint>
#include <ostream>
#include <vector>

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

// One saved result as it was printed: the JSON as it was written, the text
// from it.
struct ShowCommand {
    static constexpr CommandInfo Info{.word = "show",
                                      .summary = N_("Print one saved result as it was printed"),
                                      .store = StoreNeed::Read};

    struct Options {
        // The option is required, so a parsed command line replaces this zero before Run sees it.
        std::int64_t id = 0;
    };

    static void AddOptions(CLI::App& command, Options& options) {
        AddResultIds(command, "id", _("one result id"), "ID",
                     [&options](const std::vector<std::int64_t>& ids) { options.id = ids.front(); })
            ->required()
            ->expected(1);
    }

    static int Run(const Options& options, store::ResultStore& store, const Context& context) {
        const auto stored = Fetch(store, options.id, context.err);
        if (!stored) {
            return Usage;
        }
        const measure::Measurement& measurement = stored->saved.measurement;
        if (context.shared.json) {
            context.out << stored->printedJson << '\n';
        } else {
            // The text form is named outright, as the JSON case was dealt with above. Warnings go
            // to stderr, which keeps them out of piped output, and --quiet drops them.
            report::FormatNamed("text").measurement(measurement, context.out);
            if (!context.shared.quiet) {
                report::PrintWarnings(measurement.warnings, Program, context.err);
            }
        }
        return WriteDocuments(measurement,
                              PageOf(measurement, stored->saved.label, &store, context.console),
                              context);
    }
};

template std::unique_ptr<Invocation> NewInvocation<ShowCommand>();

}  // namespace cli
