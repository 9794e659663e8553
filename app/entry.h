// The steps of the window program's start that can go wrong before the
// window exists: its command line and its connection to the display.
#pragma once

#include <QApplication>

#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace entry {

enum ExitCode : int { Success = 0, NoDisplay = 1, Usage = 2 };

// The program takes no arguments but --help and --version. Returns the exit
// code when the program is to end here (args exclude the program name).
std::optional<int> HandleArguments(std::span<const std::string_view> args, std::ostream& out,
                                   std::ostream& err);

// The one-line error when the environment names no display for Qt to open.
std::optional<std::string> MissingDisplayMessage();

// Qt aborts the process when it cannot open the display it was given; here
// that ends the program with one line on stderr and ExitCode::NoDisplay.
std::unique_ptr<QApplication> OpenDisplay(int& argc, char** argv);

}  // namespace entry
