// The console runner: the command that the command line chose, run.
#pragma once

#include <functional>
#include <iosfwd>

#include "cli/command.h"
#include "cli/options.h"
#include "measure/machine.h"
#include "sys/topology.h"

namespace cli {

int RunCommand(const ParsedCommandLine& chosen, const Console& console, std::ostream& out,
               std::ostream& err);

// pellucor-cli from its command line to its exit status, on the machine that
// `machineOf` makes of this one's topology.
int ConsoleMain(int argc, char* argv[],
                const std::function<measure::Machine(const sys::Topology&)>& machineOf);

}  // namespace cli
