// The window program, except that PELLUCOR_WRONG_RUN makes one run compute
// wrongly: for driving the wrong-result path end to end.
#include "app/entry.h"
#include "tests/support/fault/wrong_run.h"

int main(int argc, char* argv[]) {
    return entry::RunWindowProgram(argc, argv, [](const sys::Topology& topology) {
        return fault::WithWrongRun(measure::ThisMachine(topology));
    });
}
