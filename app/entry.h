// The steps of the window program's start that can go wrong before the
// window exists: its command line and its connection to the display.
#pragma once

#include <QApplication>

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "measure/machine.h"
#include "sys/topology.h"

namespace entry {

// The program takes no arguments but --help and --version. Returns the exit
// code when the program is to end here (args exclude the program name).
std::optional<int> HandleArguments(std::span<const std::string_view> args, std::ostream& out,
                                   std::ostream& err);

// The one-line error when the environment names no display for Qt to open.
std::optional<std::string> MissingDisplayMessage();

// Qt aborts the process when it cannot open the display it was given; here
// that ends the program with one line on stderr and exit code 1.
std::unique_ptr<QApplication> OpenDisplay(int& argc, char** argv);

// The window program from its command line to its last window closed, on
// the machine that `machineOf` makes of this one's topology.
int RunWindowProgram(int argc, char* argv[],
                     const std::function<measure::Machine(const sys::Topology&)>& machineOf);

}  // namespace entry
