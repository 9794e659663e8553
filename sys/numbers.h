// Whole numbers written in text: the kernel's files and names, and values
// given on a command line. A text is taken only when it is exactly one
// number, in decimal digits, within its type's range: no blank, no plus
// sign, nothing after it, so that "3x" or "45000 m" is no 3 or 45000.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>
#include <system_error>

namespace sys {

// May be negative where Number is signed: a temperature below freezing, a
// package id of -1.
template <std::integral Number>
std::optional<Number> Integer(std::string_view text) {
    Number value{};
    const char* const end = text.data() + text.size();
    const auto [last, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || last != end) {
        return std::nullopt;
    }
    return value;
}

// Digits alone, even where Number is signed: a count, a CPU number, the N
// of "hwmonN".
template <std::integral Number>
std::optional<Number> WholeNumber(std::string_view text) {
    if (text.starts_with('-')) {
        return std::nullopt;
    }
    return Integer<Number>(text);
}

}  // namespace sys
