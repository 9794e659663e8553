#include "sys/cpu_clock.h"

#include <fcntl.h>
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "sys/translation.h"

namespace sys {
namespace {

// Long enough that the loop's own decrement and branch, which run beside
// the chain on another port, add nothing to its length.
constexpr std::uint64_t AddsPerIteration = 100;

// Warming up on a tenth of the chain is enough for the core to leave a low
// idle clock before the timed part starts.
constexpr std::uint64_t WarmUpShare = 10;

// The nearest whole number of iterations, at least one: the loop counts
// down to zero, so zero iterations would run 2^64 of them.
std::uint64_t IterationsFor(std::uint64_t adds) {
    const std::uint64_t iterations =
        adds / AddsPerIteration + (adds % AddsPerIteration >= AddsPerIteration / 2 ? 1 : 0);
    return iterations > 0 ? iterations : 1;
}

void RunChain(std::uint64_t iterations) {
    // Read through a volatile, so the compiler cannot know the step and
    // turn the chain into one multiplication.
    volatile std::uint64_t unknownStep = 1;
    const std::uint64_t step = unknownStep;
    std::uint64_t sum = 0;
    // A register operand, not an immediate: some cores fold adds of
    // constants and would shorten the chain.
    asm volatile(
        "1:\n\t"
        ".rept %c[addsPerIteration]\n\t"
        "add %[step], %[sum]\n\t"
        ".endr\n\t"
        "dec %[iterations]\n\t"
        "jnz 1b"
        : [sum] "+r"(sum), [iterations] "+r"(iterations)
        : [step] "r"(step), [addsPerIteration] "n"(AddsPerIteration)
        : "cc");
}

int OpenCycleEvent(bool excludeKernel) {
    perf_event_attr attributes{};
    attributes.type = PERF_TYPE_HARDWARE;
    attributes.size = sizeof attributes;
    attributes.config = PERF_COUNT_HW_CPU_CYCLES;
    attributes.exclude_hv = 1;
    attributes.exclude_kernel = excludeKernel ? 1 : 0;
    return static_cast<int>(
        syscall(SYS_perf_event_open, &attributes, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
}

std::optional<std::uint64_t> ReadMsr(int cpu, std::uint32_t msr) {
    const std::string path = "/dev/cpu/" + std::to_string(cpu) + "/msr";
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const ssize_t got = pread(descriptor, &value, sizeof value, static_cast<off_t>(msr));
    close(descriptor);
    if (got != static_cast<ssize_t>(sizeof value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string_view ClockSourceName(ClockSource source) {
    switch (source) {
    case ClockSource::CycleCounter: return N_("cycle-counter");
    case ClockSource::Aperf: return N_("aperf");
    case ClockSource::DependentAdds: return N_("dependent-adds");
    }
    return {};
}

MsrReader DeviceMsrReader() {
    return ReadMsr;
}

std::unique_ptr<CycleCounter> CycleCounter::OpenForThisThread() {
    int descriptor = OpenCycleEvent(false);
    // perf_event_paranoid 2 keeps unprivileged users out of the kernel's
    // cycles but still lets them count their own.
    if (descriptor < 0 && (errno == EACCES || errno == EPERM)) {
        descriptor = OpenCycleEvent(true);
    }
    if (descriptor < 0) {
        return nullptr;
    }
    return std::unique_ptr<CycleCounter>(new CycleCounter(descriptor));
}

CycleCounter::CycleCounter(int descriptor) : descriptor_(descriptor) {}

CycleCounter::~CycleCounter() {
    close(descriptor_);
}

std::optional<std::uint64_t> CycleCounter::Read() const {
    std::uint64_t cycles = 0;
    if (read(descriptor_, &cycles, sizeof cycles) != static_cast<ssize_t>(sizeof cycles)) {
        return std::nullopt;
    }
    return cycles;
}

double DependentAddsGhz(const std::function<std::int64_t()>& clockNs, std::uint64_t adds) {
    const std::uint64_t iterations = IterationsFor(adds);
    RunChain(IterationsFor(adds / WarmUpShare));
    const std::int64_t start = clockNs();
    RunChain(iterations);
    const std::int64_t end = clockNs();
    return static_cast<double>(iterations * AddsPerIteration) / static_cast<double>(end - start);
}

double BestDependentAddsGhz(const std::function<std::int64_t()>& clockNs, std::uint64_t adds,
                            int chains) {
    const int count = std::max(1, chains);
    double best = 0.0;
    for (int chain = 0; chain < count; ++chain) {
        best = std::max(best, DependentAddsGhz(clockNs, adds / static_cast<std::uint64_t>(count)));
    }
    return best;
}

std::optional<double> GhzBetween(std::uint64_t countBefore, std::uint64_t countAfter,
                                 std::int64_t nsBefore, std::int64_t nsAfter) {
    if (nsAfter <= nsBefore || countAfter < countBefore) {
        return std::nullopt;
    }
    return static_cast<double>(countAfter - countBefore) / static_cast<double>(nsAfter - nsBefore);
}

}  // namespace sys
