// The paths of the results service, which pellucor-server answers on and
// its client asks: each is a route's pattern, whose one {field}, where it
// has one, stands for the rest of the path. The pattern also names the
// route in the server's metrics.
#pragma once

#include <string>
#include <string_view>

namespace store::api {

inline constexpr std::string_view Results = "/api/v1/results";  // an upload
inline constexpr std::string_view Result = "/api/v1/results/{id}";
inline constexpr std::string_view Processors = "/api/v1/processors";
inline constexpr std::string_view Processor = "/api/v1/processors/{model}";
inline constexpr std::string_view RankingPage = "/";
inline constexpr std::string_view ProcessorPage = "/processors/{model}";
inline constexpr std::string_view Health = "/healthz";
inline constexpr std::string_view Metrics = "/metrics";

// The part of `pattern` before its field: all of it where it has none.
constexpr std::string_view FixedPart(std::string_view pattern) {
    return pattern.substr(0, pattern.find('{'));
}

// `pattern` with its field replaced by `value`, escaped as a path needs.
inline std::string Filled(std::string_view pattern, std::string_view value) {
    return std::string(FixedPart(pattern)).append(value);
}

}  // namespace store::api
