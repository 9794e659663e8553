// What the runner prints while a mode measures.
#pragma once

#include <iosfwd>

#include "cli/command.h"
#include "measure/events.h"

namespace cli {

// Errors at once on stderr; progress redrawn in place on a terminal, else a
// stress test's in plain lines now and then; nothing of it around JSON.
measure::Events PrintedEvents(bool json, const Console& console, std::ostream& out,
                              std::ostream& err);

}  // namespace cli
