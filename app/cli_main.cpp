/*
 * Raises the priority, collects what the report says about the machine, and returns console::Run's
 * result as the exit code.
 */
#include <iostream>
#include <string_view>
#include <vector>

#include "console.h"
#include "priority.h"

int main(int argc, char* argv[]) {
    priority::RaisePriority();
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    // The real-time state is read after RaisePriority, so it reflects the outcome of that attempt.
    const console::Environment environment{.series = {},
                                           .cpuModel = console::ReadCpuModelName(),
                                           .realtime = priority::CallingThreadRunsRealtime()};
    return console::Run(args, environment, std::cout, std::cerr);
}
