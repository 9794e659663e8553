// Saved results as the commands that read the history find them.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <vector>

#include "store/result_store.h"

namespace cli {

// The saved result of that id; where there is none, one line on `err` says so.
std::optional<store::StoredResult> Fetch(store::ResultStore& store, std::int64_t id,
                                         std::ostream& err);

// Names each result that could not be read on `err`; the exit status: the
// history's failure where there was one.
int NameUnreadable(const std::vector<store::UnreadableResult>& unreadable, std::ostream& err);

}  // namespace cli
