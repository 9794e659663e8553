/*
 * Runs the window program on the real machine, by passing measure::ThisMachine as the factory.
 */
#include "app/entry.h"
#include "measure/machine.h"

int main(int argc, char* argv[]) {
    return entry::RunWindowProgram(argc, argv, measure::ThisMachine);
}
