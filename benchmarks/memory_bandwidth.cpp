// The memory kernel's bandwidth on THREADS CPUs at once, each with its
// share of MIB mebibytes, beside a STREAM-style triad over the same memory:
// the numbers that benchmarks/memory_bandwidth.sh sets beside mbw's.
//
//   pellucor-memory-bandwidth MIB THREADS
//
// Prints "kernel GB/s" and "triad GB/s", each over all the threads.
#include <fmt/format.h>

#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "measure/kernels/memory.h"
#include "sys/numbers.h"
#include "sys/topology.h"

namespace {

namespace k = measure::kernels;
using Clock = std::chrono::steady_clock;

// The units (or triads) each thread runs after one untimed one.
constexpr int Rounds = 4;

// One round of work over buffers made beforehand: the bytes it moved.
using Round = std::function<std::uint64_t()>;
// Makes a thread's buffers of so many bytes, on the thread's own CPU.
using Prepare = Round (*)(std::size_t bytes);

// Each thread's first round is untimed; the rest run between two barriers,
// so that the wall time is that of all the threads at once.
double GigabytesPerSecond(Prepare prepare, std::size_t bytesPerThread,
                          const std::vector<sys::LogicalCpu>& cpus, const sys::Topology& topology) {
    std::barrier sync(static_cast<std::ptrdiff_t>(cpus.size()) + 1);
    std::vector<std::uint64_t> moved(cpus.size());
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        threads.emplace_back([&, i] {
            topology.PinCallingThread(cpus[i].cpu);
            const Round round = prepare(bytesPerThread);
            round();
            sync.arrive_and_wait();
            for (int r = 0; r < Rounds; ++r) {
                moved[i] += round();
            }
            sync.arrive_and_wait();
        });
    }
    sync.arrive_and_wait();
    const auto start = Clock::now();
    sync.arrive_and_wait();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::uint64_t total = 0;
    for (const std::uint64_t bytes : moved) {
        total += bytes;
    }
    return static_cast<double>(total) / seconds / 1e9;
}

// Each word is read and written once in each of the unit's four passes,
// eight words moved, which the kernel counts in bytes.
Round MemoryKernel(std::size_t bytes) {
    auto kernel = std::shared_ptr(k::MakeMemoryKernel(bytes));
    return [kernel] {
        const k::UnitResult result = kernel->RunUnit();
        if (!result.Correct()) {
            fmt::print(stderr, "the memory kernel found a wrong word\n");
            std::exit(1);
        }
        return result.operations;
    };
}

// a = b + 3c over three arrays sharing the bytes; STREAM counts 24 bytes an
// element, the write-allocate read of a left out.
Round Triad(std::size_t bytes) {
    const std::size_t elements = bytes / 3 / sizeof(double);
    auto arrays = std::make_shared<std::vector<double>>(3 * elements, 1.0);
    return [arrays, elements] {
        double* a = arrays->data();
        const double* b = a + elements;
        const double* c = b + elements;
        for (std::size_t i = 0; i < elements; ++i) {
            a[i] = b[i] + 3.0 * c[i];
        }
        asm volatile("" : : "r"(a) : "memory");
        return std::uint64_t{3 * sizeof(double) * elements};
    };
}

}  // namespace

int main(int argc, char** argv) {
    const auto mib = argc == 3 ? sys::WholeNumber<std::size_t>(argv[1]) : std::nullopt;
    const auto threads = argc == 3 ? sys::WholeNumber<std::size_t>(argv[2]) : std::nullopt;
    const auto topology = sys::Topology::OfThisMachine();
    auto cpus = topology.Cpus(topology.CallingThreadAffinity());
    if (!mib || !threads || *mib == 0 || *threads == 0 || *threads > cpus.size()) {
        fmt::print(stderr, "usage: pellucor-memory-bandwidth MIB THREADS (at most {})\n",
                   cpus.size());
        return 2;
    }
    cpus.resize(*threads);
    const std::size_t bytesPerThread = (*mib << 20) / *threads;
    fmt::print("kernel {:.2f}\n", GigabytesPerSecond(MemoryKernel, bytesPerThread, cpus, topology));
    fmt::print("triad {:.2f}\n", GigabytesPerSecond(Triad, bytesPerThread, cpus, topology));
}
