#include "analysis/outliers.h"
#include "cli/command_definition.h"
#include "cli/saved_results.h"
#include "report/formats.h"

namespace cli {

// What stands out among every machine's results; a damaged result is named.
struct OutliersCommand : WithoutOptions {
    static constexpr CommandInfo Info{
        .word = "outliers",
        .summary = "Slow CPUs, wrong runs and disturbed results of every machine",
        .store = StoreNeed::Read};

    static int Run(const Options&, store::ResultStore& store, const Context& context) {
        const store::SummaryListing page = store.Summaries();
        FormatOf(context.shared).outliers(analysis::FindOutliers(page.results), context.out);
        return NameUnreadable(page.unreadable, context.err);
    }
};

template std::unique_ptr<Invocation> NewInvocation<OutliersCommand>();

}  // namespace cli
