/*
 * Writes an HTML page of one saved result, or of two compared. ResultsOf gathers the results, from
 * the ids or else from this host's newest, and Run chooses between the two forms of PageOf by how
 * many came back. What PageOf returns is a Writer that renders when called, so the results and the
 * comparison must stay alive in Run until the page has gone to a file through WriteDocument or to
 * stdout through Printed.
 */
#include <CLI/CLI.hpp>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/compare.h"
#include "cli/command_definition.h"
#include "cli/command_line.h"
#include "cli/documents.h"
#include "cli/exit_codes.h"
#include "cli/option_checks.h"
#include "cli/program.h"
#include "cli/saved_results.h"
#include "sys/translation.h"

namespace cli {
namespace {

// This host's newest result, where no id names one.
std::optional<store::StoredResult> Newest(store::ResultStore& store, const Context& context) {
    const sys::Host host = context.console.machine.host(false);
    auto newest =
        store.Newest(1, std::nullopt, {.machineId = host.machineId, .thisHostName = host.name});
    if (newest.results.empty()) {
        fmt::print(
            context.err,
            fmt::runtime(_("{}: no saved result of this host yet (see pellucor-cli history)\n")),
            Program);
        return std::nullopt;
    }
    // Just the `saved` part of a result is read in this command, for the single page and the
    // comparison alike.
    return store::StoredResult{std::move(newest.results.front()), ""};
}

// The results the page is of, or nothing where one cannot be had.
std::optional<std::vector<store::StoredResult>> ResultsOf(const std::vector<std::int64_t>& ids,
                                                          store::ResultStore& store,
                                                          const Context& context) {
    // All or nothing: for ids 4 and 9, where 9 cannot be fetched, the result already read for 4 is
    // dropped and the caller gets nothing. A list that is returned has at least one entry, which
    // Run relies on when it takes front(). A repeated id is fetched again, not merged.
    std::vector<store::StoredResult> results;
    if (ids.empty()) {
        auto newest = Newest(store, context);
        if (!newest) {
            return std::nullopt;
        }
        results.push_back(std::move(*newest));
    }
    for (const std::int64_t id : ids) {
        auto stored = Fetch(store, id, context.err);
        if (!stored) {
            return std::nullopt;
        }
        results.push_back(std::move(*stored));
    }
    return results;
}

// Renders straight into the output stream, with no buffer between. The Writers from PageOf load
// the chart library before they write any HTML, so a library that cannot be had is reported on
// stderr with nothing of the page printed.
int Printed(const Writer& page, const Context& context) {
    try {
        page(context.out);
    } catch (const CannotWrite& error) {
        fmt::print(context.err, fmt::runtime(_("{}: the page could not be written: {}\n")), Program,
                   error.what());
        return OutputFailed;
    }
    return Success;
}

}  // namespace

// One result's page, or two results' compared; this host's newest result
// where no id is given.
struct ReportCommand {
    static constexpr CommandInfo Info{
        .word = "report",
        .summary = N_("Write a page with charts of one saved result, or of two compared"),
        .store = StoreNeed::Read};

    struct Options {
        std::vector<std::int64_t> ids;      // none, one or two
        std::optional<std::string> output;  // the page's file, instead of stdout
    };

    static void AddOptions(CLI::App& command, Options& options) {
        AddResultIds(command, "ids",
                     _("one result id, or two to compare; none: this host's newest"), "[ID [ID]]",
                     [&options](const std::vector<std::int64_t>& ids) { options.ids = ids; })
            ->expected(0, 2);
        command.add_option("--output", options.output, _("The page's file, not stdout"))
            ->type_name("FILE.html")
            ->check(Checked(NotAPath));
    }

    static int Run(const Options& options, store::ResultStore& store, const Context& context) {
        const auto results = ResultsOf(options.ids, store, context);
        if (!results) {
            return Usage;
        }
        // Declared outside the branch because the page's Writer keeps a reference to the
        // comparison; inside it, the reference would dangle by the time the page is written.
        std::optional<analysis::Comparison> comparison;
        if (results->size() == 2) {
            const record::SavedResult& first = (*results)[0].saved;
            const record::SavedResult& second = (*results)[1].saved;
            comparison.emplace(analysis::Compare(first, second,
                                                 analysis::VariationFor(first.measurement),
                                                 analysis::VariationFor(second.measurement)));
        }
        // The count of results decides the page: two make a comparison, while one given id and no
        // id both come here with a single entry. The single page also gets the label and the
        // store, from which it adds the history.
        const Writer page = comparison
                                ? PageOf(*comparison)
                                : PageOf(results->front().saved.measurement,
                                         results->front().saved.label, &store, context.console);
        // Borrows the sentences of the --html kind, so both ways to a page file report success and
        // failure in the same words.
        if (options.output) {
            return WriteDocument(*options.output, DocumentKindOf(PageFormat).said, page, context);
        }
        return Printed(page, context);
    }
};

template std::unique_ptr<Invocation> NewInvocation<ReportCommand>();

}  // namespace cli
