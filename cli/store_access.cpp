/*
 * Opens the history for a command, runs the command on it, and turns a store failure into one line
 * and an exit status. RunWithStore works out the location, checks that a store exists unless the
 * command writes, and opens it with the access needed. Where there is none, NoHistoryAt chooses
 * between an error and an empty answer.
 */
#include "cli/store_access.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <ostream>
#include <string>

#include "cli/exit_codes.h"
#include "cli/program.h"
#include "report/text.h"
#include "sys/translation.h"

namespace cli {
namespace {

// Nothing saved at the default place yet is no error; a place that was
// named and holds nothing is most likely a slip of the keyboard.
int NoHistoryAt(const std::string& location, StoreNeed need, const Context& context) {
    // Tested ahead of the need, so even a command content with an empty history fails when the
    // place was named.
    if (context.shared.database || context.console.variable("PELLUCOR_DATABASE")) {
        fmt::print(context.err, fmt::runtime(_("{}: there is no history at {}\n")), Program,
                   location);
        return StoreFailed;
    }
    if (need == StoreNeed::ReadOrEmpty) {
        // An empty array keeps the output valid JSON for whoever parses it.
        context.out << (context.shared.json ? "[]" : _("No saved results yet.")) << '\n';
        return Success;
    }
    fmt::print(context.err, fmt::runtime(_("{}: no saved results yet (nothing saved in {})\n")),
               Program, location);
    return Usage;
}

store::Access AccessFor(StoreNeed need) {
    return need == StoreNeed::Write ? store::Access::Write : store::Access::Read;
}

}  // namespace

int RunWithStore(const Invocation& command, const Context& context) {
    const CommandInfo& info = command.Info();
    try {
        const auto location =
            store::StoreLocation(context.shared.database, context.console.variable);
        // A writing command skips this test, as it must reach OpenStore even before anything was
        // saved.
        if (info.store != StoreNeed::Write && !store::StoreExists(location)) {
            return NoHistoryAt(location, info.store, context);
        }
        const auto store = store::OpenStore(location, AccessFor(info.store));
        // The store stays owned here, so a command must not keep the pointer after Run returns.
        // Run is inside the try so that a StoreError thrown while it works is reported like a
        // failed opening.
        return command.Run(store.get(), context);
    } catch (const store::StoreError& error) {
        // It may quote a row of the store, which whoever wrote it chose.
        fmt::print(context.err, "{}: {}: {}\n", Program, _(std::string(info.storeFailure).c_str()),
                   report::Printable(error.what()));
        return StoreFailed;
    }
}

void WarnOfAPasswordShown(const Context& context) {
    if (context.shared.database && !context.shared.quiet &&
        store::HoldsPassword(*context.shared.database)) {
        fmt::print(context.err,
                   fmt::runtime(_("{}: --database shows its password to every user of this "
                                  "machine; name the database in PELLUCOR_DATABASE, or keep the "
                                  "password in ~/.pgpass or the file that PGPASSFILE names\n")),
                   Program);
    }
}

}  // namespace cli
