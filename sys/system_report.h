// The conditions a score is taken under, read without privileges from
// /proc and /sys (under a root folder that tests point at a fixture tree)
// and from the kernel's and the processor's own answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sys/files.h"

namespace sys {

struct Kernel {
    std::string name;     // "Linux"
    std::string release;  // "6.1.0-28-amd64"
    std::string version;  // "#1 SMP PREEMPT_DYNAMIC Debian 6.1.119-1 (2024-11-22)"
    std::string machine;  // "x86_64"
};

struct CpuFrequency {
    int cpu = 0;
    std::optional<std::string> governor;
    std::optional<std::uint64_t> currentKhz;
    std::optional<std::uint64_t> maxKhz;
};

struct FrequencyScaling {
    std::optional<std::string> driver;   // "intel_pstate", "amd-pstate-epp", "acpi-cpufreq"...
    std::vector<std::string> governors;  // the distinct governors of the allowed CPUs
    std::optional<bool> boost;           // turbo or boost enabled, where the kernel says
    std::optional<std::string> amdPstateStatus;  // "active", "passive", "guided"
    std::vector<CpuFrequency> cpus;
};

struct Hypervisor {
    bool present = false;
    std::optional<std::string> name;
};

struct SystemReport {
    Kernel kernel;
    std::optional<std::string> processor;
    std::vector<int> allowedCpus;
    std::vector<int> onlineCpus;
    std::optional<bool> smt;
    std::optional<FrequencyScaling> frequency;  // nothing without cpufreq
    Hypervisor hypervisor;
};

// What the report takes from elsewhere than files.
struct MachineFacts {
    Kernel kernel;
    std::optional<std::string> processor;
    std::vector<int> allowedCpus;
    // CPUID's hypervisor vendor string ("KVMKVMKVM"), where there is one.
    std::optional<std::string> hypervisorVendor;
};

SystemReport ReadSystemReport(const Root& root, MachineFacts facts);

// uname(2) of the running kernel.
Kernel RunningKernel();

// The vendor string of CPUID leaf 0x40000000, which hypervisors fill in;
// nothing on bare metal, where that leaf means something else.
std::optional<std::string> CpuidHypervisorVendor(bool hypervisorFlag);

// Whether /proc/cpuinfo's flags say that the kernel runs under a hypervisor.
bool HypervisorFlag(const Root& root);

}  // namespace sys
