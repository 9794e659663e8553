// Which paths a route's pattern (store/results_api.h) takes: one without a
// field its own path alone, one with a field every path that begins with
// what stands before the field, the field taking the rest (empty too).
#pragma once

#include <optional>
#include <string_view>

#include "store/results_api.h"

namespace server {

// What `path` gives the pattern's field (empty for a pattern without one);
// nothing where the pattern does not take the path.
constexpr std::optional<std::string_view> FieldOf(std::string_view pattern, std::string_view path) {
    const std::string_view fixed = store::api::FixedPart(pattern);
    if (fixed.size() == pattern.size()) {
        return path == pattern ? std::optional(std::string_view()) : std::nullopt;
    }
    return path.starts_with(fixed) ? std::optional(path.substr(fixed.size())) : std::nullopt;
}

// Whether some path is taken by both: the shortest path a pattern takes is
// its fixed part, and two patterns share a path exactly where one of them
// takes the other's shortest.
constexpr bool Overlap(std::string_view a, std::string_view b) {
    return FieldOf(a, store::api::FixedPart(b)) || FieldOf(b, store::api::FixedPart(a));
}

template <typename Routes>
constexpr bool NoneOverlap(const Routes& routes) {
    for (std::size_t i = 0; i < routes.size(); ++i) {
        for (std::size_t j = i + 1; j < routes.size(); ++j) {
            if (Overlap(routes[i].pattern, routes[j].pattern)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace server
