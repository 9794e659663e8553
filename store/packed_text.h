// A stored text in fewer bytes: zstd, which reads back exactly what it was
// given, and a damaged one is told apart from a good one.
#pragma once

#include <string>
#include <string_view>

namespace store {

std::string Packed(std::string_view text);
// Throws std::runtime_error for bytes that are not a text Packed gave.
std::string Unpacked(std::string_view packed);

}  // namespace store
