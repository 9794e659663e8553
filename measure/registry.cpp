/*
 * Answers questions about modes from the compile-time list, found either by name or by the type a
 * result holds.
 */
#include "measure/registry.h"

#include <algorithm>

namespace measure {

std::optional<ModeInfo> FindMode(std::string_view name) {
    const auto found = std::ranges::find(Registry::Infos, name, &ModeInfo::name);
    return found != Registry::Infos.end() ? std::optional<ModeInfo>(*found) : std::nullopt;
}

std::vector<std::string_view> MeasuringModeNames() {
    std::vector<std::string_view> names;
    for (const ModeInfo& info : Registry::Infos) {
        if (info.measures) {
            names.push_back(info.name);
        }
    }
    return names;
}

std::optional<std::string> Refusal(const ModeInfo& info, const Request& request,
                                   const Machine& machine) {
    // Stays empty both when the mode refuses nothing and when no mode has that name.
    std::optional<std::string> refusal;
    Registry::ForEach([&]<typename Mode>() {
        if (Mode::Info.name == info.name) {
            refusal = Mode::Refusal(request, machine);
        }
    });
    return refusal;
}

// The variant and Infos expand the same modes in the same order, so one index serves both.
const ModeInfo& InfoOf(const ModeResult& result) {
    return Registry::Infos[result.index()];
}

}  // namespace measure
