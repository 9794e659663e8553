// The history as a command needs it (see StoreNeed): opened, the same way
// for every command, and the same said when it cannot be.
#pragma once

#include "cli/command.h"

namespace cli {

// Runs `command`, which needs the history, on it; the exit status.
int RunWithStore(const Invocation& command, const Context& context);

// A password in --database shows to every user of the machine (ps): one
// line on stderr says where else it can go, unless --quiet.
void WarnOfAPasswordShown(const Context& context);

}  // namespace cli
