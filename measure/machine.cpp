/*
 * Binds a Machine to the computer it runs on: ThisMachine fills the fields with functions that pin
 * the thread, raise its priority, catch interrupts and read the system's reports. The member
 * functions run whatever workload the fields hold, so a Machine given other functions takes the
 * same path.
 */
#include "measure/machine.h"

#include <memory>
#include <utility>

#include "sys/interrupt.h"
#include "sys/priority.h"
#include "sys/processor.h"

namespace measure {
namespace {

sys::SystemReport ReportOfThisMachine(std::vector<int> allowed,
                                      const std::optional<std::string>& processor) {
    const auto& root = sys::SystemRoot();
    return sys::ReadSystemReport(
        root, {.kernel = sys::RunningKernel(),
               .processor = processor,
               .allowedCpus = std::move(allowed),
               .hypervisorVendor = sys::CpuidHypervisorVendor(sys::HypervisorFlag(root))});
}

}  // namespace

bench::ClockAndWorkload Machine::OnCpu(int cpu) const {
    // The workload captures this, so the Machine must stay alive and in place for as long as the
    // result is used.
    return {.readClockNs = readClockNs,
            .workload = [this, cpu](bench::TBenchMatrix& matrix) { workload(matrix, cpu); }};
}

// A separate warm-up run is optional: without one the workload itself runs, and either way the
// matrix is thrown away.
void Machine::WarmUpOn(int cpu) const {
    const auto matrix = std::make_unique<bench::TBenchMatrix>();
    (warmUpRun ? warmUpRun : workload)(*matrix, cpu);
}

std::vector<int> Machine::CpuNumbers() const {
    std::vector<int> numbers;
    for (const auto& cpu : cpus) {
        numbers.push_back(cpu.cpu);
    }
    return numbers;
}

Machine ThisMachine(const sys::Topology& topology) {
    Machine machine;
    machine.cpus = topology.Cpus(topology.CallingThreadAffinity());
    machine.stressKernels.clear();
    // Keeps a reference to the topology, which must therefore outlive the Machine.
    machine.pinCallingThread = [&topology](int cpu) { return topology.PinCallingThread(cpu); };
    machine.l1Share = topology.CacheShareBytes(1);
    machine.l2Share = topology.CacheShareBytes(2);
    machine.l3Share = topology.CacheShareBytes(3);
    machine.raisePriority = sys::RaisePriority;
    machine.realtimeGranted = sys::CallingThreadRunsRealtime;
    machine.catchInterrupts = sys::CatchInterrupts;
    machine.pendingInterrupt = sys::PendingInterrupt;
    machine.watchSeries = WatchThisMachine(sys::SystemRoot(), machine.readClockNs);
    machine.readMachineErrors = [] { return sys::ReadMachineErrors(sys::SystemRoot()); };
    machine.host = [](bool anonymous) {
        return sys::ReadHost(sys::SystemRoot(), sys::RunningHostName(), anonymous);
    };
    // The cpus must be filled by now: their numbers and the processor's name are taken once, here,
    // while the rest of the report is read at each call.
    machine.systemReport = [allowed = machine.CpuNumbers(),
                            processor = sys::ProcessorName(topology, sys::SystemRoot())] {
        return ReportOfThisMachine(allowed, processor);
    };
    return machine;
}

}  // namespace measure
