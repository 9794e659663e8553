// Every mode, in the order that --help lists them. A new mode is a file of
// its own in measure/ and a line here; the options, the names, the
// renderers and the history's score all take it from this list.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <variant>

#include "measure/all_cores.h"
#include "measure/per_core.h"
#include "measure/series_mode.h"
#include "measure/stress.h"
#include "measure/system_only.h"

namespace measure {

template <typename... Modes>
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

// The mode's entry of a result.
const ModeInfo& InfoOf(const ModeResult& result);

}  // namespace measure
