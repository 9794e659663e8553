// The console runner: the chosen mode measured, printed as text or JSON,
// and kept in the history; or the history read.
#pragma once

#include <functional>
#include <iosfwd>

#include "cli/options.h"
#include "measure/machine.h"
#include "store/result_store.h"
#include "sys/topology.h"

namespace cli {

struct Console {
    const measure::Machine& machine;
    store::VariableReader variable = store::EnvironmentVariables();
    bool progressOnTerminal = false;  // stdout is a terminal that can take a progress line
    int terminalRows = 24;            // its height, for a stress test's view
};

int RunCommand(const Options& options, const Console& console, std::ostream& out,
               std::ostream& err);

// pellucor-cli from its command line to its exit status, on the machine that
// `machineOf` makes of this one's topology.
int ConsoleMain(int argc, char* argv[],
                const std::function<measure::Machine(const sys::Topology&)>& machineOf);

}  // namespace cli
