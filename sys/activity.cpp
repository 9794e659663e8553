/*
 * Reads running counters of CPU time and throttling, and turns pairs of tick readings into shares
 * from 0 to 1. A caller reads the ticks before and after an interval and passes one CPU's pair to
 * the share functions; OthersShare also needs the program's own CPU time over that interval and
 * the length of a tick. Nothing is remembered between calls.
 */
#include "sys/activity.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>

namespace sys {

std::map<int, CpuTicks> ReadCpuTicks(const Root& root) {
    std::map<int, CpuTicks> cpus;
    const auto text = ReadText(root, "proc/stat");
    if (!text) {
        return cpus;
    }
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        // "cpu " is the sum of all; "cpu0", "cpu1"... are the CPUs.
        int cpu = -1;
        // The digit test matters because %d skips blanks: "cpu  4705" would otherwise pass for CPU
        // 4705.
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 ||
            !std::isdigit(static_cast<unsigned char>(line[3])) ||
            std::sscanf(line.c_str(), "cpu%d", &cpu) != 1) {
            continue;
        }
        // user nice system idle iowait irq softirq steal (guest time is in user already)
        std::uint64_t field[8] = {};
        // Fields that a shorter line lacks stay zero.
        std::istringstream values(line.substr(line.find(' ')));
        for (std::uint64_t& value : field) {
            values >> value;
        }
        // Waiting for I/O counts as idle: for "100 0 50 800 50 0 0 0", idle is 850, busy 150 and
        // the total 1000.
        const std::uint64_t idle = field[3] + field[4];
        const std::uint64_t busy = field[0] + field[1] + field[2] + field[5] + field[6] + field[7];
        cpus[cpu] = {busy, busy + idle, field[7]};
    }
    return cpus;
}

std::optional<std::uint64_t> ReadThrottleCount(const Root& root, int cpu) {
    const std::filesystem::path folder =
        "sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/thermal_throttle";
    const auto core = ReadNumber(root, folder / "core_throttle_count");
    const auto package = ReadNumber(root, folder / "package_throttle_count");
    // One readable count is enough; the other then adds zero.
    if (!core && !package) {
        return std::nullopt;
    }
    return core.value_or(0) + package.value_or(0);
}

std::int64_t ThreadCpuTimeNs() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::int64_t NsPerTick() {
    // At 100 ticks a second, this gives 10,000,000.
    return 1'000'000'000 / sysconf(_SC_CLK_TCK);
}

double OthersShare(const CpuTicks& before, const CpuTicks& after, std::int64_t ownNs,
                   std::int64_t nsPerTick) {
    // Equal totals would divide by zero, and a counter that went backwards would wrap the unsigned
    // subtraction to a huge value.
    if (after.total <= before.total || after.busy < before.busy) {
        return 0.0;
    }
    // With 100 ticks of 10 ms passed, 60 of them busy, and 400 ms used by the program itself, the
    // share is (600 - 400) / 1000 = 0.2.
    const double totalNs =
        static_cast<double>(after.total - before.total) * static_cast<double>(nsPerTick);
    const double busyNs =
        static_cast<double>(after.busy - before.busy) * static_cast<double>(nsPerTick);
    // The kernel counts in whole ticks, so a CPU that the program had to
    // itself can show a little less busy time than the program used.
    return std::clamp((busyNs - static_cast<double>(ownNs)) / totalNs, 0.0, 1.0);
}

double StealShare(const CpuTicks& before, const CpuTicks& after) {
    if (after.total <= before.total || after.steal < before.steal) {
        return 0.0;
    }
    // 50 stolen ticks of 1000 give 0.05. Steal is part of busy too, so OthersShare already
    // includes it and the two shares must not be added.
    return std::clamp(static_cast<double>(after.steal - before.steal) /
                          static_cast<double>(after.total - before.total),
                      0.0, 1.0);
}

}  // namespace sys
