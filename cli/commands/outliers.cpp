#include "analysis/outliers.h"
#include "cli/command_definition.h"
#include "cli/exit_policy.h"
#include "cli/saved_results.h"
#include "report/formats.h"
#include "sys/translation.h"

namespace cli {

// What stands out among every machine's results; a damaged result is named.
// Naming anything ends in failure, so that cron or Slurm can alert on it.
struct OutliersCommand : WithoutOptions {
    static constexpr CommandInfo Info{
        .word = "outliers",
        .summary = N_("Slow CPUs, wrong runs and disturbed results of every machine"),
        .store = StoreNeed::Read};

    static int Run(const Options&, store::ResultStore& store, const Context& context) {
        const store::SummaryListing page = store.Summaries();
        const analysis::Outliers outliers = analysis::FindOutliers(page.results);
        FormatOf(context.shared).outliers(outliers, context.console.terminalColumns, context.out);
        const int named = NameUnreadable(page.unreadable, context.err);
        return FirstFailure(named, outliers.NamesAnything() ? Failed : Success);
    }
};

template std::unique_ptr<Invocation> NewInvocation<OutliersCommand>();

}  // namespace cli
