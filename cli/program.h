// How pellucor-cli names itself at the start of what it says on stderr.
#pragma once

#include <string_view>

namespace cli {

inline constexpr std::string_view Program = "pellucor-cli";

}  // namespace cli
