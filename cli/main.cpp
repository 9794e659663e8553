#include <iostream>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/console.h"
#include "cli/options.h"
#include "sys/files.h"
#include "sys/priority.h"
#include "sys/processor.h"
#include "sys/topology.h"

int main(int argc, char* argv[]) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto parsed = cli::ParseCommandLine(args, std::cout, std::cerr);
    if (const int* exitCode = std::get_if<int>(&parsed)) {
        return *exitCode;
    }
    priority::RaisePriority();
    const auto topology = sys::Topology::OfThisMachine();
    const cli::Environment environment{
        .series = {},
        .cpuModel = sys::ProcessorName(topology, sys::SystemRoot()),
        .realtime = priority::CallingThreadRunsRealtime()};
    return cli::Run(std::get<cli::Options>(parsed), environment, std::cout, std::cerr);
}
