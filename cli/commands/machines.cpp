/*
 * Ranks the summaries of the whole history by processor model and prints them as a table or in
 * another chosen format. This machine's key goes into the ranking so that its own entry can be
 * told from the rest.
 */
#include "analysis/rankings.h"
#include "cli/command_definition.h"
#include "cli/saved_results.h"
#include "record/summary.h"
#include "report/formats.h"
#include "sys/translation.h"

namespace cli {

// Every machine of the history ranked by processor model, this one marked;
// a damaged result is named.
struct MachinesCommand : WithoutOptions {
    static constexpr CommandInfo Info{
        .word = "machines",
        .summary = N_("Every machine's best and median score, by processor model"),
        .store = StoreNeed::Read};

    static int Run(const Options&, store::ResultStore& store, const Context& context) {
        const store::SummaryListing page = store.Summaries();
        const auto thisMachine = record::MachineKey(context.console.machine.host(false));
        FormatOf(context.shared)
            .machines(analysis::RankByProcessor(page.results, thisMachine),
                      context.console.terminalColumns, context.out);
        // The ranking is printed before damaged results are named, so they cost the exit status
        // but not the output.
        return NameUnreadable(page.unreadable, context.err);
    }
};

template std::unique_ptr<Invocation> NewInvocation<MachinesCommand>();

}  // namespace cli
