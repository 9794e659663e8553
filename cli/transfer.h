// Results that travel as files: saved results written as JSON Lines, one
// result a line, and such files read into another machine's history.
#pragma once

#include <iosfwd>

#include "cli/console.h"
#include "cli/options.h"
#include "store/result_store.h"

namespace cli {

int ExportResults(store::ResultStore& store, const Options& options, std::ostream& out,
                  std::ostream& err);

// Each file is read whole before anything of it is imported: a line that is
// not a result this version reads names the file and line, and nothing of
// that file is imported.
int ImportResults(store::ResultStore& store, const Options& options, std::ostream& out,
                  std::ostream& err);

}  // namespace cli
