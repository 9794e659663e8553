/*
 * Takes the program from its arguments to its exit status. ConsoleMain parses the command line,
 * learns the machine and the terminal's size, and hands both to RunCommand, which opens the store
 * only for a command that needs one. A command line that is answered by parsing alone ends before
 * the machine is looked at.
 */
#include "cli/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string_view>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/exit_policy.h"
#include "cli/program.h"
#include "cli/store_access.h"
#include "cli/stress_journal.h"
#include "sys/translation.h"

namespace cli {
namespace {

// The height of the terminal on `descriptor`; 24, a terminal's default,
// where it cannot be told.
int TerminalRows(int descriptor) {
    // A descriptor that is no terminal fails the ioctl, and a terminal that does not know its size
    // may report 0 rows; both give 24.
    winsize size{};
    return ioctl(descriptor, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 ? size.ws_row : 24;
}

// The width of the terminal on `descriptor`, else the width that $COLUMNS
// gives; 0 where neither tells.
int TerminalColumns(int descriptor) {
    winsize size{};
    if (isatty(descriptor) == 1 && ioctl(descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    const char* variable = std::getenv("COLUMNS");
    const std::string_view columns = variable == nullptr ? "" : variable;
    int width = 0;
    const auto [end, error] =
        std::from_chars(columns.data(), columns.data() + columns.size(), width);
    // The whole variable must be one positive number: "120" gives 120, while "120x", "-5", an
    // unset variable and a number too large for int all give 0.
    return error == std::errc() && end == columns.data() + columns.size() && width > 0 ? width : 0;
}

}  // namespace

int RunCommand(const ParsedCommandLine& chosen, const Console& console, std::ostream& out,
               std::ostream& err) {
    const Invocation& command = *chosen.command;
    const Context context{.shared = chosen.shared, .console = console, .out = out, .err = err};
    WarnOfAPasswordShown(context);
    const int exitCode = command.Info().store == StoreNeed::None ? command.Run(nullptr, context)
                                                                 : RunWithStore(command, context);
    // A command marked deliversItself has its status returned as it is; for the others Delivered
    // has the last word on it, with both streams at hand.
    return command.Info().deliversItself ? exitCode : Delivered(out, err, exitCode);
}

int ConsoleMain(int argc, char* argv[],
                const std::function<measure::Machine(const sys::Topology&)>& machineOf) {
    // Comes before parsing, so that the messages of the command line itself are already
    // translated.
    translation::SpeakTheUsersLanguage();
    // The views point into argv and skip the program's name, so argc has to be at least 1.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto parsed = ParseCommandLine(args, std::cout, std::cerr);
    if (const int* exitCode = std::get_if<int>(&parsed)) {
        return *exitCode;
    }
    TellOfAnAbruptEnd(store::EnvironmentVariables(), std::cerr);
    try {
        // The topology is kept in a local because machineOf receives it by reference; both it and
        // the machine outlive the command's run.
        const auto topology = sys::Topology::OfThisMachine();
        const auto machine = machineOf(topology);
        return RunCommand(std::get<ParsedCommandLine>(parsed),
                          {.machine = machine,
                           .progressOnTerminal = isatty(STDOUT_FILENO) == 1,
                           .terminalRows = TerminalRows(STDOUT_FILENO),
                           .terminalColumns = TerminalColumns(STDOUT_FILENO)},
                          std::cout, std::cerr);
    } catch (const std::exception& error) {
        std::cerr << Program << ": " << error.what() << '\n';
        return Failed;
    }
}

}  // namespace cli
