/*
 * Wraps an hwloc topology handle in an owning object and answers questions about CPUs, packages,
 * cores and caches from it. Each factory goes through one loader, which initialises, configures
 * and loads the handle before a Topology takes it over and later destroys it. CPU sets travel as
 * plain vectors of the kernel's numbers and become hwloc bitmaps only around a call, so lists
 * leave here ascending and without duplicates. The affinity read from the calling thread is meant
 * to be passed on to the listing of CPUs, and a number from there to the pinning.
 */
#include "sys/topology.h"

#include <fmt/format.h>
#include <hwloc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <utility>

#include "sys/translation.h"

namespace sys {
namespace {

struct BitmapFree {
    void operator()(hwloc_bitmap_s* bitmap) const { hwloc_bitmap_free(bitmap); }
};
using Bitmap = std::unique_ptr<hwloc_bitmap_s, BitmapFree>;

Bitmap NewBitmap() {
    Bitmap bitmap(hwloc_bitmap_alloc());
    if (!bitmap) {
        throw std::bad_alloc();
    }
    return bitmap;
}

// A set keeps neither order nor duplicates: {8, 0, 0} comes back from CpusOf as {0, 8}.
Bitmap BitmapOf(const std::vector<int>& cpus) {
    Bitmap bitmap = NewBitmap();
    for (const int cpu : cpus) {
        hwloc_bitmap_set(bitmap.get(), static_cast<unsigned>(cpu));
    }
    return bitmap;
}

// The bitmap must be finite, since an infinite one has no last index to end the loop.
std::vector<int> CpusOf(hwloc_const_bitmap_t bitmap) {
    std::vector<int> cpus;
    // hwloc_bitmap_next looks past the index it is given, so -1 makes it begin at bit 0; it also
    // returns -1 when no bit is left.
    int index = -1;
    while ((index = hwloc_bitmap_next(bitmap, index)) != -1) {
        cpus.push_back(index);
    }
    return cpus;
}

// Loads a topology configured by `configure`; hwloc_topology_t is a pointer.
// `cannotLoad` says, translated, which topology could not be loaded.
template <typename Configure>
hwloc_topology* LoadTopology(Configure configure, const std::string& cannotLoad) {
    hwloc_topology* handle = nullptr;
    if (hwloc_topology_init(&handle) != 0) {
        throw std::runtime_error(_("cannot start hwloc"));
    }
    // hwloc takes the source of a topology only between init and load, hence the callback here.
    // Until this succeeds no Topology owns the handle, so a failure has to destroy it before
    // throwing.
    if (configure(handle) != 0 || hwloc_topology_load(handle) != 0) {
        hwloc_topology_destroy(handle);
        throw std::runtime_error(cannotLoad);
    }
    return handle;
}

// Starts with the object itself and gives null when the topology has no such level above it.
hwloc_obj_t AncestorOfType(hwloc_obj_t object, hwloc_obj_type_t type) {
    while (object != nullptr && object->type != type) {
        object = object->parent;
    }
    return object;
}

std::optional<std::string> InfoOf(const hwloc_info_s* infos, unsigned count, const char* name) {
    for (unsigned i = 0; i < count; ++i) {
        if (std::string_view(infos[i].name) == name) {
            return std::string(infos[i].value);
        }
    }
    return std::nullopt;
}

// hwloc ranks the kinds from the most energy-efficient to the fastest; where
// it could not rank them, their order says nothing.
std::string KindName(int kind, int kinds, int efficiency) {
    // Of three ranked kinds, 0 is "efficiency", 1 "intermediate" and 2 "performance"; unranked,
    // kind 1 is just "kind 1".
    if (efficiency < 0) {
        return "kind " + std::to_string(kind);
    }
    return kind == 0 ? "efficiency" : kind == kinds - 1 ? "performance" : "intermediate";
}

}  // namespace

Topology::Topology(hwloc_topology* handle) : handle_(handle) {}

// The null left behind tells the other's destructor that there is nothing to destroy.
Topology::Topology(Topology&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

// After the swap the old handle belongs to `other`, whose destructor releases it.
Topology& Topology::operator=(Topology&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
}

Topology::~Topology() {
    if (handle_ != nullptr) {
        hwloc_topology_destroy(handle_);
    }
}

Topology Topology::OfThisMachine() {
    // With nothing configured, hwloc detects the machine it runs on.
    return Topology(LoadTopology([](hwloc_topology*) { return 0; },
                                 _("hwloc cannot load this machine's topology")));
}

Topology Topology::FromSynthetic(const std::string& description) {
    return Topology(LoadTopology(
        [&](hwloc_topology* handle) {
            return hwloc_topology_set_synthetic(handle, description.c_str());
        },
        fmt::format(fmt::runtime(_("hwloc cannot load the synthetic topology '{}'")),
                    description)));
}

Topology Topology::FromXml(const std::filesystem::path& file) {
    return Topology(LoadTopology(
        [&](hwloc_topology* handle) { return hwloc_topology_set_xml(handle, file.c_str()); },
        fmt::format(fmt::runtime(_("hwloc cannot load the topology file {}")), file.string())));
}

std::vector<int> Topology::CallingThreadAffinity() const {
    const Bitmap bound = NewBitmap();
    if (hwloc_get_cpubind(handle_, bound.get(), HWLOC_CPUBIND_THREAD) != 0) {
        // Where the binding cannot be read, everything that hwloc allows.
        return CpusOf(hwloc_topology_get_allowed_cpuset(handle_));
    }
    return CpusOf(bound.get());
}

std::vector<LogicalCpu> Topology::Cpus(const std::vector<int>& affinity) const {
    const Bitmap wanted = BitmapOf(affinity);
    // Fewer than two kinds, or an error (-1), leaves every CPU "uniform" below.
    const int kinds = hwloc_cpukinds_get_nr(handle_, 0);
    std::vector<LogicalCpu> cpus;
    for (hwloc_obj_t pu = hwloc_get_next_obj_by_type(handle_, HWLOC_OBJ_PU, nullptr); pu != nullptr;
         pu = hwloc_get_next_obj_by_type(handle_, HWLOC_OBJ_PU, pu)) {
        if (!hwloc_bitmap_isset(wanted.get(), pu->os_index) ||
            !hwloc_bitmap_isset(hwloc_topology_get_allowed_cpuset(handle_), pu->os_index)) {
            continue;
        }
        LogicalCpu cpu;
        cpu.cpu = static_cast<int>(pu->os_index);
        const hwloc_obj_t package = AncestorOfType(pu, HWLOC_OBJ_PACKAGE);
        const hwloc_obj_t core = AncestorOfType(pu, HWLOC_OBJ_CORE);
        cpu.package = package != nullptr ? static_cast<int>(package->logical_index) : 0;
        // Without a core object each logical CPU counts as a core of its own, which keeps the
        // numbers distinct.
        cpu.core = core != nullptr ? static_cast<int>(core->logical_index)
                                   : static_cast<int>(pu->logical_index);
        if (core != nullptr) {
            // The siblings come from the whole core, not from `affinity`, so they may name CPUs
            // that the result leaves out.
            for (const int sibling : CpusOf(core->cpuset)) {
                if (sibling != cpu.cpu) {
                    cpu.siblings.push_back(sibling);
                }
            }
        }
        cpu.kind = "uniform";
        const int kind = kinds > 1 ? hwloc_cpukinds_get_by_cpuset(handle_, pu->cpuset, 0) : -1;
        if (kind >= 0) {
            int efficiency = -1;
            unsigned infoCount = 0;
            hwloc_info_s* infos = nullptr;
            hwloc_cpukinds_get_info(handle_, static_cast<unsigned>(kind), nullptr, &efficiency,
                                    &infoCount, &infos, 0);
            // The infos stay hwloc's property; InfoOf copies the text, so the result outlives the
            // topology.
            cpu.coreType = InfoOf(infos, infoCount, "CoreType");
            if (efficiency >= 0) {
                cpu.efficiency = efficiency;
            }
            cpu.kind = KindName(kind, kinds, efficiency);
        }
        cpus.push_back(std::move(cpu));
    }
    // hwloc walks the CPUs by their place in the tree, where SMT siblings adjoin: 0, 4, 1, 5
    // becomes 0, 1, 4, 5.
    std::ranges::sort(cpus, {}, &LogicalCpu::cpu);
    return cpus;
}

std::optional<std::string> Topology::CpuModel() const {
    const hwloc_obj_t package = hwloc_get_obj_by_type(handle_, HWLOC_OBJ_PACKAGE, 0);
    if (package == nullptr) {
        return std::nullopt;
    }
    const char* model = hwloc_obj_get_info_by_name(package, "CPUModel");
    return model != nullptr ? std::optional<std::string>(model) : std::nullopt;
}

std::optional<std::uint64_t> Topology::CacheShareBytes(int level) const {
    // hwloc's L1 is the data cache; the instruction cache is an object apart.
    constexpr hwloc_obj_type_t Types[] = {HWLOC_OBJ_L1CACHE, HWLOC_OBJ_L2CACHE, HWLOC_OBJ_L3CACHE};
    // `level` must be 1, 2 or 3, as it indexes the table unchecked.
    const hwloc_obj_type_t type = Types[level - 1];
    std::optional<std::uint64_t> least;
    for (hwloc_obj_t cache = hwloc_get_next_obj_by_type(handle_, type, nullptr); cache != nullptr;
         cache = hwloc_get_next_obj_by_type(handle_, type, cache)) {
        const int sharing = hwloc_bitmap_weight(cache->cpuset);
        // An unknown size would make the least share 0, and an empty set would divide by zero.
        if (cache->attr->cache.size == 0 || sharing <= 0) {
            continue;
        }
        // 32 MiB shared by 16 CPUs gives 2 MiB each; if another cache of that level has 16 MiB for
        // 16 CPUs, the answer is 1 MiB.
        const std::uint64_t share = cache->attr->cache.size / static_cast<unsigned>(sharing);
        least = std::min(least.value_or(share), share);
    }
    return least;
}

bool Topology::PinCallingThread(int cpu) const {
    // The thread flag leaves the process's other threads where they are.
    const Bitmap only = BitmapOf({cpu});
    return hwloc_set_cpubind(handle_, only.get(), HWLOC_CPUBIND_THREAD) == 0;
}

std::string FormatCpuList(const std::vector<int>& cpus) {
    const Bitmap bitmap = BitmapOf(cpus);
    char* text = nullptr;
    // hwloc allocates the text and the caller must free it, which happens once it is copied.
    if (hwloc_bitmap_list_asprintf(&text, bitmap.get()) < 0) {
        throw std::bad_alloc();
    }
    std::string list(text);
    std::free(text);
    return list;
}

std::optional<std::vector<int>> ParseCpuList(const std::string& list) {
    const Bitmap bitmap = NewBitmap();
    // An open-ended list such as "3-" parses as an infinite set, whose weight is -1; it is refused
    // here because CpusOf would never finish with it.
    if (hwloc_bitmap_list_sscanf(bitmap.get(), list.c_str()) != 0 ||
        hwloc_bitmap_weight(bitmap.get()) < 0) {
        return std::nullopt;
    }
    return CpusOf(bitmap.get());
}

}  // namespace sys
