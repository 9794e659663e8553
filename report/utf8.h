// UTF-8 read a character at a time, as strictly as Unicode defines it: an
// overlong form, a surrogate, a code point past U+10FFFF or a byte out of
// place is no character. Stored text may hold any bytes, and each output
// shows such bytes its own way.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace report {

struct Utf8Step {
    // The bytes read: the character's, or where the bytes are not UTF-8 the
    // longest start of a sequence that could have been one (at least a byte),
    // so that one bad sequence stands for one replaced character, as in JSON.
    std::size_t length = 1;
    std::optional<char32_t> character;
};

// The character that starts `at` in the text (at < text.size()).
Utf8Step NextUtf8(std::string_view text, std::size_t at);

}  // namespace report
