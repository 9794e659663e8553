// The history's three views: the list of saved results, one result as it
// was printed, and two results side by side.
#pragma once

#include <iosfwd>

#include "cli/history.h"
#include "cli/options.h"

namespace cli {

int ListHistory(ResultStore& store, const Options& options, std::ostream& out);

// Unknown ids end with Usage and a line on `err`.
int ShowResult(ResultStore& store, const Options& options, std::ostream& out, std::ostream& err);
int CompareResults(ResultStore& store, const Options& options, std::ostream& out,
                   std::ostream& err);

}  // namespace cli
