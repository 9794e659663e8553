// The machine's logical CPUs as hwloc sees them: which of them this process
// may run on, how they group into packages and cores, which kind of core
// each one is (the performance and efficiency cores of hybrid processors),
// and pinning a thread to one of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct hwloc_topology;

namespace sys {

struct LogicalCpu {
    int cpu = 0;                // the kernel's number, as taskset and /proc give it
    int package = 0;            // hwloc's logical index of its package
    int core = 0;               // hwloc's logical index of its core, unique in the machine
    std::vector<int> siblings;  // the other logical CPUs of the same core (SMT)
    // "performance", "efficiency" or "intermediate" where the processor has
    // cores of different kinds ("kind N" where hwloc cannot rank them),
    // "uniform" where all are alike.
    std::string kind;
    std::optional<std::string> coreType;  // hwloc's CoreType, e.g. "IntelAtom"
    std::optional<int> efficiency;        // hwloc's rank: higher is faster
};

class Topology {
public:
    // Throws std::runtime_error when hwloc cannot load the topology.
    static Topology OfThisMachine();
    // A description such as "pack:1 core:4 pu:2" (hwloc's synthetic syntax).
    static Topology FromSynthetic(const std::string& description);
    // A topology exported by `lstopo file.xml`, from this or another machine.
    static Topology FromXml(const std::filesystem::path& file);

    Topology(Topology&& other) noexcept;
    Topology& operator=(Topology&& other) noexcept;
    ~Topology();

    // The CPUs that the calling thread may run on now: its affinity mask,
    // which taskset and cgroup cpusets narrow.
    std::vector<int> CallingThreadAffinity() const;

    // The online CPUs of `affinity` that the topology knows, in the
    // kernel's order; an offline CPU or one outside the cgroup is left out.
    std::vector<LogicalCpu> Cpus(const std::vector<int>& affinity) const;

    // The name of the first package's processor, where hwloc found one.
    std::optional<std::string> CpuModel() const;

    // One logical CPU's share of a data cache of `level` (1, 2 or 3): its size
    // over the CPUs that share it, of the cache where that is least, so that
    // a buffer of that size fits on every CPU at once; nothing where hwloc
    // reports no such cache.
    std::optional<std::uint64_t> CacheShareBytes(int level) const;

    // Binds the calling thread to the one logical CPU; false when refused.
    bool PinCallingThread(int cpu) const;

private:
    explicit Topology(hwloc_topology* handle);

    hwloc_topology* handle_;
};

// "0-3,8" for {0, 1, 2, 3, 8}, the kernel's and taskset's list format.
std::string FormatCpuList(const std::vector<int>& cpus);
// The numbers of such a list; nothing when it is not one.
std::optional<std::vector<int>> ParseCpuList(const std::string& list);

}  // namespace sys
