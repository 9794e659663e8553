// Sizes of memory as a person types them on a command line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace cli {

// A whole number and a binary unit, K, M, G or T in either case ("512M",
// "4g"): at least 1 MiB, at most 1024 TiB. The bytes, or why the text is
// not such a size.
std::variant<std::uint64_t, std::string> ParseMemorySize(std::string_view text);

}  // namespace cli
