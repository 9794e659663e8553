// The parts of a request's target: its path, its query's values, and the
// percent-encoding that carries a processor model's name in a path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace server {

// The target without its query.
std::string_view PathOf(std::string_view target);
// The decoded value of `name` in the target's query; nothing where it is
// missing or is not valid percent-encoding.
std::optional<std::string> QueryValue(std::string_view target, std::string_view name);
// Whether every value of the target's query is valid percent-encoding.
bool QueryIsValid(std::string_view target);
// Nothing for a bad escape ("%G1", "%4") or an encoded NUL.
std::optional<std::string> PercentDecoded(std::string_view text, bool plusIsSpace);
// Everything but letters, digits and "-._~" escaped.
std::string PercentEncoded(std::string_view text);

}  // namespace server
