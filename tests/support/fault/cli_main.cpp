// pellucor-cli, except that PELLUCOR_WRONG_RUN makes one run compute wrongly.
#include "cli/console.h"
#include "tests/support/fault/wrong_run.h"

int main(int argc, char* argv[]) {
    return cli::ConsoleMain(argc, argv, [](const sys::Topology& topology) {
        return fault::WithWrongRun(measure::ThisMachine(topology));
    });
}
