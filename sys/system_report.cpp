/*
 * Collects the conditions of a run into one SystemReport: cpufreq settings, SMT, online CPUs and
 * signs of a hypervisor are read from files under a root folder, while the kernel, the processor's
 * name, the allowed CPUs and the CPUID vendor come in through MachineFacts. RunningKernel and
 * CpuidHypervisorVendor ask the running machine itself and take no root. HypervisorFlag serves
 * both sides: it marks a hypervisor as present in the report, and it gives the answer that
 * CpuidHypervisorVendor needs before it queries the processor.
 */
#include "sys/system_report.h"

#include <cpuid.h>
#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <sstream>
#include <string_view>
#include <utility>

#include "sys/processor.h"
#include "sys/topology.h"

namespace sys {
namespace {

const std::filesystem::path CpuFolder = "sys/devices/system/cpu";

std::filesystem::path CpufreqFolder(int cpu) {
    return CpuFolder / ("cpu" + std::to_string(cpu)) / "cpufreq";
}

// Any number but 0 counts as on; nothing means that the file gave no number, which is kept apart
// from off.
std::optional<bool> ReadFlag(const Root& root, const std::filesystem::path& file) {
    const auto value = ReadNumber(root, file);
    return value ? std::optional<bool>(*value != 0) : std::nullopt;
}

CpuFrequency ReadCpuFrequency(const Root& root, int cpu) {
    const auto folder = CpufreqFolder(cpu);
    // The hardware's own limit is preferred; the policy's limit, which can be set lower, stands in
    // where the first cannot be read.
    auto max = ReadNumber(root, folder / "cpuinfo_max_freq");
    return {.cpu = cpu,
            .governor = ReadLine(root, folder / "scaling_governor"),
            .currentKhz = ReadNumber(root, folder / "scaling_cur_freq"),
            .maxKhz = max ? max : ReadNumber(root, folder / "scaling_max_freq")};
}

// intel_pstate says whether turbo is off; acpi-cpufreq, and amd-pstate on
// newer kernels, whether boost is on, for all CPUs or for each policy.
std::optional<bool> ReadBoost(const Root& root, const std::vector<int>& cpus) {
    // The test is whether the file could be read, not what it says: a no_turbo of 0 ends the
    // search with true, a 1 with false.
    if (const auto noTurbo = ReadFlag(root, CpuFolder / "intel_pstate/no_turbo")) {
        return !*noTurbo;
    }
    if (const auto boost = ReadFlag(root, CpuFolder / "cpufreq/boost")) {
        return boost;
    }
    // The first CPU whose policy answers speaks for all of them.
    for (const int cpu : cpus) {
        if (const auto boost = ReadFlag(root, CpufreqFolder(cpu) / "boost")) {
            return boost;
        }
    }
    return std::nullopt;
}

std::optional<FrequencyScaling> ReadFrequencyScaling(const Root& root,
                                                     const std::vector<int>& cpus) {
    FrequencyScaling scaling;
    for (const int cpu : cpus) {
        // CPUs without a cpufreq folder are left out, so an entry must be found by its cpu number,
        // not by its place in the list.
        if (!std::filesystem::is_directory(root / CpufreqFolder(cpu))) {
            continue;
        }
        CpuFrequency frequency = ReadCpuFrequency(root, cpu);
        if (!scaling.driver) {
            scaling.driver = ReadLine(root, CpufreqFolder(cpu) / "scaling_driver");
        }
        if (frequency.governor &&
            std::ranges::find(scaling.governors, *frequency.governor) == scaling.governors.end()) {
            scaling.governors.push_back(*frequency.governor);
        }
        scaling.cpus.push_back(std::move(frequency));
    }
    if (scaling.cpus.empty()) {
        return std::nullopt;
    }
    scaling.boost = ReadBoost(root, cpus);
    scaling.amdPstateStatus = ReadLine(root, CpuFolder / "amd_pstate/status");
    return scaling;
}

std::optional<bool> ReadSmt(const Root& root) {
    return ReadFlag(root, CpuFolder / "smt/active");
}

// The names that hypervisors put in CPUID leaf 0x40000000.
std::optional<std::string> HypervisorName(std::string_view vendor) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 9> Known{{
        {"KVMKVMKVM", "KVM"},
        {"Microsoft Hv", "Hyper-V"},
        {"VMwareVMware", "VMware"},
        {"XenVMMXenVMM", "Xen"},
        {"VBoxVBoxVBox", "VirtualBox"},
        {"TCGTCGTCGTCG", "QEMU"},
        {" lrpepyh  vr", "Parallels"},
        {"bhyve bhyve ", "bhyve"},
        {"ACRNACRNACRN", "ACRN"},
    }};
    for (const auto& [signature, name] : Known) {
        if (vendor.starts_with(signature)) {
            return std::string(name);
        }
    }
    return vendor.empty() ? std::nullopt : std::optional<std::string>(vendor);
}

Hypervisor ReadHypervisor(const Root& root, const std::optional<std::string>& vendor) {
    // Xen's own kernels say so in sysfs; every hypervisor sets the flag.
    const auto xenType = ReadLine(root, "sys/hypervisor/type");
    Hypervisor hypervisor{.present = HypervisorFlag(root) || xenType.has_value()};
    // An empty type still marks the hypervisor as present but names none, so the CPUID vendor is
    // asked instead.
    if (xenType && !xenType->empty()) {
        hypervisor.name = *xenType == "xen" ? "Xen" : *xenType;
    } else if (hypervisor.present && vendor) {
        hypervisor.name = HypervisorName(*vendor);
    }
    return hypervisor;
}

}  // namespace

bool HypervisorFlag(const Root& root) {
    const auto cpuinfo = ReadText(root, "proc/cpuinfo");
    if (!cpuinfo) {
        return false;
    }
    std::istringstream lines(*cpuinfo);
    // Without a flags line there are no words to read, and the answer is false.
    std::istringstream flags(CpuinfoField(lines, "flags").value_or(""));
    std::string flag;
    while (flags >> flag) {
        if (flag == "hypervisor") {
            return true;
        }
    }
    return false;
}

SystemReport ReadSystemReport(const Root& root, MachineFacts facts) {
    SystemReport report;
    report.kernel = std::move(facts.kernel);
    report.processor = std::move(facts.processor);
    // This reads the allowed CPUs, so it must come before they are moved into the report.
    report.frequency = ReadFrequencyScaling(root, facts.allowedCpus);
    report.allowedCpus = std::move(facts.allowedCpus);
    if (const auto online = ReadLine(root, CpuFolder / "online")) {
        report.onlineCpus = ParseCpuList(*online).value_or(std::vector<int>{});
    }
    report.smt = ReadSmt(root);
    report.hypervisor = ReadHypervisor(root, facts.hypervisorVendor);
    return report;
}

Kernel RunningKernel() {
    utsname names{};
    if (uname(&names) != 0) {
        return {};
    }
    return {names.sysname, names.release, names.version, names.machine};
}

std::optional<std::string> CpuidHypervisorVendor(bool hypervisorFlag) {
    if (!hypervisorFlag) {
        return std::nullopt;
    }
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(0x40000000, eax, ebx, ecx, edx);
    // Twelve bytes from three registers, plus a zero that ends the text. The order is EBX, ECX,
    // EDX: "KVMK", "VMKV" and "M" with three zero bytes join to "KVMKVMKVM", since the conversion
    // to a string stops at the first zero.
    char vendor[13] = {};
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &ecx, 4);
    std::memcpy(vendor + 8, &edx, 4);
    return std::string(vendor);
}

}  // namespace sys
