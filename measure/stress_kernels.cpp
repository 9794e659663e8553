/*
 * Filters the kernel registry by the names asked for and by what the processor's features allow,
 * and spreads kernels over CPUs and units. ChooseKernels checks the names first, and one unknown
 * name refuses the whole request with nothing chosen. KernelOfUnit works on a count alone, which
 * must not be zero.
 */
#include "measure/stress_kernels.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "measure/kernels/registry.h"
#include "sys/translation.h"

namespace measure {
namespace {

std::string KnownNames() {
    std::string names;
    for (const kernels::KernelEntry& entry : kernels::Kernels()) {
        names += names.empty() ? "" : ", ";
        names += entry.name;
    }
    return names;
}

bool Asked(const std::vector<std::string>& named, std::string_view name) {
    return named.empty() || std::ranges::find(named, name) != named.end();
}

// No translation: the English text stands, as results keep it.
class English final : public translation::Catalogue {
public:
    const char* Find(const char*) const override { return nullptr; }
    const char* Find(const char*, const char*, unsigned long) const override { return nullptr; }
};

std::string WhyInEnglish(const kernels::KernelEntry& entry, const sys::CpuFeatures& features) {
    static const English english;
    const translation::ThreadSpeaks speaking(english);
    return entry.whyUnavailable(features).value_or("");
}

}  // namespace

KernelChoice ChooseKernels(const std::vector<std::string>& named,
                           const sys::CpuFeatures& features) {
    KernelChoice choice;
    for (const std::string& name : named) {
        if (kernels::FindKernel(name) == nullptr) {
            choice.refusal = fmt::format(fmt::runtime(_("no stress kernel named {}: known are {}")),
                                         name, KnownNames());
            return choice;
        }
    }
    // Walks the registry, not the names, so the order asked for does not matter and a name given
    // twice is chosen once.
    for (const kernels::KernelEntry& entry : kernels::Kernels()) {
        if (!Asked(named, entry.name)) {
            continue;
        }
        if (const auto why = entry.whyUnavailable(features)) {
            // The reason is asked for a second time, in English for the results, while the skipped
            // line below uses the first answer.
            choice.lacked.push_back({std::string(entry.name), WhyInEnglish(entry, features)});
            // Unasked, a kernel this processor lacks is no news.
            if (!named.empty()) {
                choice.skipped.push_back(
                    fmt::format(fmt::runtime(_("the {} kernel is skipped: {}")), entry.name, *why));
            }
            continue;
        }
        choice.chosen.push_back(&entry);
    }
    if (choice.chosen.empty()) {
        choice.refusal = _("none of the stress kernels asked for runs on this processor");
    }
    return choice;
}

std::size_t KernelOfUnit(std::size_t cpuIndex, std::int64_t unit, std::size_t kernelCount) {
    // With three kernels, CPU 1 starts at kernel 1 and at its unit 5 runs (1 + 5) % 3 = 0, the
    // registry's first of those chosen.
    return (cpuIndex + static_cast<std::size_t>(unit)) % kernelCount;
}

}  // namespace measure
