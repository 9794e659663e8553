// pellucor-cli, except that PELLUCOR_WRONG_RUN makes one run compute wrongly
// and PELLUCOR_SLOW_CPU one CPU slower.
#include "cli/console.h"
#include "tests/support/fault/slow_cpu.h"
#include "tests/support/fault/wrong_run.h"

int main(int argc, char* argv[]) {
    return cli::ConsoleMain(argc, argv, [](const sys::Topology& topology) {
        return fault::WithSlowCpu(fault::WithWrongRun(measure::ThisMachine(topology)));
    });
}
