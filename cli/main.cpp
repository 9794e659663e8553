/*
 * Hands the arguments and measure::ThisMachine to cli::ConsoleMain, whose result is the exit
 * status.
 */
#include "cli/console.h"
#include "measure/machine.h"

int main(int argc, char* argv[]) {
    return cli::ConsoleMain(argc, argv, measure::ThisMachine);
}
