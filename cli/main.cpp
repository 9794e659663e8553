#include <unistd.h>

#include <exception>
#include <iostream>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/options.h"
#include "measure/machine.h"
#include "sys/topology.h"

int main(int argc, char* argv[]) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto parsed = cli::ParseCommandLine(args, std::cout, std::cerr);
    if (const int* exitCode = std::get_if<int>(&parsed)) {
        return *exitCode;
    }
    try {
        const auto topology = sys::Topology::OfThisMachine();
        const auto machine = measure::ThisMachine(topology);
        return cli::RunCommand(
            std::get<cli::Options>(parsed),
            {.machine = machine, .progressOnTerminal = isatty(STDOUT_FILENO) == 1}, std::cout,
            std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "pellucor-cli: " << error.what() << '\n';
        return cli::Failed;
    }
}
