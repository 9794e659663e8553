// Every mode, in the order that --help lists them. A new mode is a file of
// its own in measure/ and a line here; the options, the names, the
// renderers and the history's score all take it from this list.
#pragma once

#include <array>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "measure/all_cores.h"
#include "measure/per_core.h"
#include "measure/series_mode.h"
#include "measure/stress.h"
#include "measure/system_only.h"

namespace measure {

// What every mode is: its entry in the list, what it refuses to try on a
// machine (one line for a person, before anything runs), and its measuring.
template <typename Mode>
concept MeasuringMode = ResultOfMode<typename Mode::Result> &&
    requires(const Request& request, const Machine& machine, const Events& events) {
    { Mode::Info } -> std::convertible_to<ModeInfo>;
    { Mode::Refusal(request, machine) } -> std::same_as<std::optional<std::string>>;
    { Mode::Measure(request, machine, events) } -> std::same_as<Measured<typename Mode::Result>>;
};

template <MeasuringMode... Modes>
struct ModeList {
    using Result = std::variant<typename Modes::Result...>;
    static constexpr std::array<ModeInfo, sizeof...(Modes)> Infos{Modes::Info...};

    // Calls `visit.template operator()<Mode>()` for each mode in turn.
    template <typename Visit>
    static void ForEach(Visit&& visit) {
        (visit.template operator()<Modes>(), ...);
    }
};

using Registry = ModeList<SeriesMode, PerCoreMode, AllCoresMode, StressMode, SystemOnlyMode>;

using ModeResult = Registry::Result;

// The mode of that name, where there is one.
std::optional<ModeInfo> FindMode(std::string_view name);
// The modes whose results the history keeps: those that measure.
std::vector<std::string_view> MeasuringModeNames();

// What the mode `info` names refuses to try, as its Refusal says.
std::optional<std::string> Refusal(const ModeInfo& info, const Request& request,
                                   const Machine& machine);

// The mode's entry of a result.
const ModeInfo& InfoOf(const ModeResult& result);

}  // namespace measure
