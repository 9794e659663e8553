// The memory kernel's bandwidth beside a STREAM-style triad over the same
// memory, side by side: on THREADS CPUs at once (each thread pinned to its
// own, with its share of MIB mebibytes for each), a unit of the kernel and
// then as many bytes' worth of triads, alternating for ROUNDS rounds (10 by
// default), so that whatever else the machine does falls on both alike. Without THREADS, on one CPU
// and then on every CPU this process may run on.
//
//   pellucor-memory-bandwidth MIB [THREADS [ROUNDS]]
//
// Prints for each count of CPUs the best rate of each over all the threads
// in GB/s (10^9 bytes a second; STREAM too reports its best), the kernel's
// over the triad's, and the same of the medians.
#include <fmt/format.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "measure/kernels/memory.h"
#include "sys/cpu_features.h"
#include "sys/numbers.h"
#include "sys/topology.h"

namespace {

namespace k = measure::kernels;
using Clock = std::chrono::steady_clock;

constexpr std::size_t DefaultRounds = 10;
// A triad moves a twelfth of what a unit of the kernel moves (three arrays
// once against twelve passes over one): a step runs twelve, so that the
// two are timed over as long, and a short lull on a busy machine favours
// neither.
constexpr std::size_t TriadsPerStep = 12;

// One timed step of work over buffers made beforehand: the bytes it moved.
using Step = std::function<std::uint64_t()>;

// A unit of the kernel; its operations are the bytes it wrote and read.
Step KernelUnit(std::size_t bytes) {
    auto kernel = std::shared_ptr(k::MakeMemoryKernel(sys::ThisProcessorFeatures(), bytes));
    return [kernel] {
        const k::UnitResult result = kernel->RunUnit();
        if (!result.Correct()) {
            fmt::print(stderr, "the memory kernel found a wrong word\n");
            std::exit(1);
        }
        return result.operations;
    };
}

// a = b + 3c over three arrays sharing the bytes, TriadsPerStep times;
// STREAM counts 24 bytes an element, the write-allocate read of a left out.
Step Triad(std::size_t bytes) {
    const std::size_t elements = bytes / 3 / sizeof(double);
    auto arrays = std::make_shared<std::vector<double>>(3 * elements, 1.0);
    return [arrays, elements] {
        double* a = arrays->data();
        const double* b = a + elements;
        const double* c = b + elements;
        for (std::size_t triad = 0; triad < TriadsPerStep; ++triad) {
            for (std::size_t i = 0; i < elements; ++i) {
                a[i] = b[i] + 3.0 * c[i];
            }
            asm volatile("" : : "r"(a) : "memory");
        }
        return std::uint64_t{TriadsPerStep * 3 * sizeof(double) * elements};
    };
}

struct Rates {
    std::vector<double> kernel;  // GB/s over all the threads, a step each
    std::vector<double> triad;
};

// Each thread makes its buffers on its own CPU and runs each once untimed
// (the page faults); then each step runs on every thread at once between
// two barriers, so that its wall time is that of all the threads together.
Rates Alternating(const std::vector<sys::LogicalCpu>& cpus, const sys::Topology& topology,
                  std::size_t bytesPerThread, std::size_t rounds) {
    const std::size_t steps = 2 * rounds;
    const auto isKernel = [](std::size_t step) { return step % 2 == 0; };
    std::barrier sync(static_cast<std::ptrdiff_t>(cpus.size()) + 1);
    std::vector<std::vector<std::uint64_t>> moved(cpus.size(), std::vector<std::uint64_t>(steps));
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        threads.emplace_back([&, i] {
            topology.PinCallingThread(cpus[i].cpu);
            const Step kernel = KernelUnit(bytesPerThread);
            const Step triad = Triad(bytesPerThread);
            kernel();
            triad();
            for (std::size_t step = 0; step < steps; ++step) {
                sync.arrive_and_wait();
                moved[i][step] = isKernel(step) ? kernel() : triad();
                sync.arrive_and_wait();
            }
        });
    }
    Rates rates;
    for (std::size_t step = 0; step < steps; ++step) {
        sync.arrive_and_wait();
        const auto start = Clock::now();
        sync.arrive_and_wait();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::uint64_t bytes = 0;
        for (const auto& thread : moved) {
            bytes += thread[step];
        }
        (isKernel(step) ? rates.kernel : rates.triad)
            .push_back(static_cast<double>(bytes) / seconds / 1e9);
    }
    return rates;
}

double Best(const std::vector<double>& rates) {
    return std::ranges::max(rates);
}

double Median(std::vector<double> rates) {
    std::ranges::sort(rates);
    const std::size_t middle = rates.size() / 2;
    return rates.size() % 2 == 1 ? rates[middle] : (rates[middle - 1] + rates[middle]) / 2;
}

void PrintRow(std::size_t cpus, const Rates& rates) {
    fmt::print("{:<5} {:>8.2f} {:>8.2f} {:>6.3f} {:>8.2f} {:>8.2f} {:>6.3f}\n", cpus,
               Best(rates.kernel), Best(rates.triad), Best(rates.kernel) / Best(rates.triad),
               Median(rates.kernel), Median(rates.triad),
               Median(rates.kernel) / Median(rates.triad));
}

std::optional<std::size_t> Argument(int argc, char** argv, int index) {
    return argc > index ? sys::WholeNumber<std::size_t>(argv[index]) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const auto topology = sys::Topology::OfThisMachine();
    const auto cpus = topology.Cpus(topology.CallingThreadAffinity());
    const auto mib = Argument(argc, argv, 1);
    const auto threads = Argument(argc, argv, 2);
    const std::size_t rounds = Argument(argc, argv, 3).value_or(DefaultRounds);
    if (argc < 2 || argc > 4 || !mib || *mib == 0 ||
        (argc > 2 && (!threads || *threads == 0 || *threads > cpus.size())) || rounds == 0) {
        fmt::print(stderr, "usage: pellucor-memory-bandwidth MIB [THREADS (at most {}) [ROUNDS]]\n",
                   cpus.size());
        return 2;
    }
    std::vector<std::size_t> counts{1, cpus.size()};
    if (threads) {
        counts = {*threads};
    }
    fmt::print("{:<5} {:>8} {:>8} {:>6} {:>8} {:>8} {:>6}\n", "CPUs", "kernel", "triad", "ratio",
               "median", "median", "ratio");
    for (const std::size_t count : counts) {
        const std::vector pinned(cpus.begin(), cpus.begin() + static_cast<std::ptrdiff_t>(count));
        PrintRow(count, Alternating(pinned, topology, (*mib << 20) / count, rounds));
    }
}
