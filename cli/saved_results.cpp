#include "cli/saved_results.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <ostream>

#include "cli/exit_codes.h"
#include "cli/program.h"

namespace cli {

std::optional<store::StoredResult> Fetch(store::ResultStore& store, std::int64_t id,
                                         std::ostream& err) {
    auto stored = store.Find(id);
    if (!stored) {
        fmt::print(err, "{}: no saved result has the id {} (see pellucor-cli history)\n", Program,
                   id);
    }
    return stored;
}

int NameUnreadable(const std::vector<store::UnreadableResult>& unreadable, std::ostream& err) {
    for (const store::UnreadableResult& result : unreadable) {
        err << Program << ": " << result.why << '\n';
    }
    return unreadable.empty() ? Success : StoreFailed;
}

}  // namespace cli
