/*
 * Splits a request's target at its first '?' and converts percent-encoding in both directions. The
 * two query functions walk the pairs through one helper, which hands them views into the target,
 * and decode with '+' read as a space. No state is kept between calls.
 */
#include "server/url.h"

#include <fmt/format.h>

#include <cctype>

namespace server {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // The cast matters where char is signed: std::tolower is undefined for negative values other
    // than EOF.
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// Calls `each` with every name and its value as sent, in order.
template <typename Each>
void EachQueryPair(std::string_view target, Each each) {
    const auto question = target.find('?');
    if (question == std::string_view::npos) {
        return;
    }
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        const auto equals = pair.find('=');
        // A pair without '=' has an empty value: "a&b=1" gives ("a", "") and then ("b", "1").
        each(pair.substr(0, equals),
             equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
        query = end == std::string_view::npos ? "" : query.substr(end + 1);
    }
}

}  // namespace

std::string_view PathOf(std::string_view target) {
    return target.substr(0, target.find('?'));
}

std::optional<std::string> QueryValue(std::string_view target, std::string_view name) {
    std::optional<std::string> value;
    EachQueryPair(target, [&](std::string_view key, std::string_view text) {
        // Names are compared as sent, without decoding, and a value once found is kept over later
        // duplicates.
        if (!value && key == name) {
            value = PercentDecoded(text, true);
        }
    });
    return value;
}

bool QueryIsValid(std::string_view target) {
    bool valid = true;
    EachQueryPair(target, [&](std::string_view key, std::string_view text) {
        // Names must decode too, not just values.
        valid = valid && PercentDecoded(key, true) && PercentDecoded(text, true);
    });
    return valid;
}

std::optional<std::string> PercentDecoded(std::string_view text, bool plusIsSpace) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // Both digits must lie within the text: for "%4", 0 + 2 < 2 fails and the escape is
            // refused, while "%41" gives 4 * 16 + 1 = 65, 'A'.
            const int high = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
            const int second = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
            if (high < 0 || second < 0 || (high == 0 && second == 0)) {
                return std::nullopt;
            }
            decoded += static_cast<char>(high * 16 + second);
            i += 2;
        } else {
            decoded += plusIsSpace && text[i] == '+' ? ' ' : text[i];
        }
    }
    return decoded;
}

std::string PercentEncoded(std::string_view text) {
    std::string encoded;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
            c == '~') {
            encoded += c;
        } else {
            // A space becomes "%20" and '+' becomes "%2B", so the text decodes the same whatever
            // plusIsSpace is.
            encoded += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return encoded;
}

}  // namespace server
