#include <unistd.h>

#include <exception>
#include <iostream>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/console.h"
#include "cli/options.h"
#include "sys/files.h"
#include "sys/interrupt.h"
#include "sys/priority.h"
#include "sys/processor.h"
#include "sys/system_report.h"
#include "sys/topology.h"

namespace {

sys::SystemReport ReportOfThisMachine(const std::vector<sys::LogicalCpu>& cpus,
                                      const std::optional<std::string>& processor) {
    std::vector<int> allowed;
    for (const auto& cpu : cpus) {
        allowed.push_back(cpu.cpu);
    }
    const auto& root = sys::SystemRoot();
    return sys::ReadSystemReport(
        root, {.kernel = sys::RunningKernel(),
               .processor = processor,
               .allowedCpus = std::move(allowed),
               .hypervisorVendor = sys::CpuidHypervisorVendor(sys::HypervisorFlag(root))});
}

cli::Environment ThisMachine(const sys::Topology& topology) {
    auto cpus = topology.Cpus(topology.CallingThreadAffinity());
    auto systemReport = [cpus, processor = sys::ProcessorName(topology, sys::SystemRoot())] {
        return ReportOfThisMachine(cpus, processor);
    };
    return {.cpus = std::move(cpus),
            .pinCallingThread = [&topology](int cpu) { return topology.PinCallingThread(cpu); },
            .raisePriority = priority::RaisePriority,
            .realtimeGranted = priority::CallingThreadRunsRealtime,
            .catchInterrupts = sys::CatchInterrupts,
            .pendingInterrupt = sys::PendingInterrupt,
            .progressOnTerminal = isatty(STDOUT_FILENO) == 1,
            .systemReport = std::move(systemReport)};
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto parsed = cli::ParseCommandLine(args, std::cout, std::cerr);
    if (const int* exitCode = std::get_if<int>(&parsed)) {
        return *exitCode;
    }
    try {
        const auto topology = sys::Topology::OfThisMachine();
        return cli::Run(std::get<cli::Options>(parsed), ThisMachine(topology), std::cout,
                        std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "pellucor-cli: " << error.what() << '\n';
        return cli::WrongResult;
    }
}
