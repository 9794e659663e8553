/*
 * Turns what the store could not find or read into lines on `err` and leaves it to the caller to
 * stop: Fetch hands back an empty optional, NameUnreadable an exit status.
 */
#include "cli/saved_results.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <ostream>

#include "cli/exit_codes.h"
#include "cli/program.h"
#include "report/text.h"
#include "sys/translation.h"

namespace cli {

std::optional<store::StoredResult> Fetch(store::ResultStore& store, std::int64_t id,
                                         std::ostream& err) {
    auto stored = store.Find(id);
    if (!stored) {
        fmt::print(
            err, fmt::runtime(_("{}: no saved result has the id {} (see pellucor-cli history)\n")),
            Program, id);
    }
    return stored;
}

// Why it cannot be read may quote the row, which whoever wrote the store chose.
int NameUnreadable(const std::vector<store::UnreadableResult>& unreadable, std::ostream& err) {
    // All entries are printed before the status is chosen; an empty list prints nothing and gives
    // Success.
    for (const store::UnreadableResult& result : unreadable) {
        err << Program << ": " << report::Printable(result.why) << '\n';
    }
    return unreadable.empty() ? Success : StoreFailed;
}

}  // namespace cli
