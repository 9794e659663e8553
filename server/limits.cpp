/*
 * Checks upload tokens against a set of digests and meters clients with token buckets.
 * Tokens::Read fills the set and Accepts only reads it, so neither takes a lock. RateLimit::Take
 * changes its buckets on each call and holds the mutex throughout, also while Seen finds or makes
 * the bucket. The buckets live in a list ordered by last use, and a map points into it by client
 * key; the two must always change together.
 */
#include "server/limits.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "sys/files.h"
#include "sys/host.h"
#include "sys/translation.h"

namespace server {
namespace {

// Thousands of digests; a file far larger is not a token file.
constexpr std::size_t LongestTokenFile = 1 << 20;

// Digests are matched as text, so just one spelling is let in: upper-case digits are refused.
bool IsDigest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Dropping "\r" lets a file with CRLF line ends be read. Blank text returns early, as substr would
// throw on npos.
std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

Tokens Tokens::Read(const std::string& path) {
    auto read = sys::ReadRegularFile(path, LongestTokenFile);
    if (const auto* unread = std::get_if<sys::UnreadFile>(&read)) {
        throw std::runtime_error(
            fmt::format(fmt::runtime(_("{}: cannot be read: {}")), path, unread->why));
    }
    std::istringstream file(std::get<std::string>(read));
    Tokens tokens;
    std::string line;
    // Skipped lines are counted too, so the number in an error is the line's place in the file.
    for (int number = 1; std::getline(file, line); ++number) {
        const std::string_view text = Trimmed(line);
        if (text.empty() || text.front() == '#') {
            continue;
        }
        if (!IsDigest(text)) {
            throw std::runtime_error(fmt::format(
                fmt::runtime(_("{}:{}: not a token digest (64 lower-case hex digits, as "
                               "--hash-token prints)")),
                path, number));
        }
        tokens.digests_.emplace(text);
    }
    // A service started to take uploads that could take none would only
    // say so to each uploader, one 401 at a time.
    if (tokens.digests_.empty()) {
        throw std::runtime_error(fmt::format(
            fmt::runtime(_("{}: holds no token digest, so no upload could be accepted")), path));
    }
    return tokens;
}

bool Tokens::Accepts(const std::string& authorization) const {
    constexpr std::string_view Bearer = "Bearer ";
    if (!authorization.starts_with(Bearer)) {
        return false;
    }
    const std::string_view token = Trimmed(std::string_view(authorization).substr(Bearer.size()));
    return !token.empty() && digests_.contains(sys::Sha256Hex(token));
}

std::string ClientKeyOf(std::string_view address) {
    const std::string text(address);
    in6_addr six{};
    // An IPv4-mapped address keeps its text: its first 64 bits are zero, so cutting it to a /64
    // would put all such clients under one key.
    if (inet_pton(AF_INET6, text.c_str(), &six) != 1 || IN6_IS_ADDR_V4MAPPED(&six)) {
        return text;
    }
    std::fill(std::begin(six.s6_addr) + 8, std::end(six.s6_addr), 0);
    std::array<char, INET6_ADDRSTRLEN> prefix{};
    inet_ntop(AF_INET6, &six, prefix.data(), prefix.size());
    return std::string(prefix.data()) + "/64";
}

// Refills the bucket for the time since its last call, up to perMinute_, then takes one token if a
// whole one is there. At 30 a minute it gains 0.5 a second, so a client with 0.2 left is told to
// wait ceil(0.8 / 0.5) = 2 seconds. A refusal costs no token. The rate must be above zero, since
// the wait divides by it.
std::optional<int> RateLimit::Take(const std::string& address, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    Bucket& bucket = Seen(ClientKeyOf(address), now);
    const double perSecond = perMinute_ / 60.0;
    const double elapsed = std::chrono::duration<double>(now - bucket.filled).count();
    bucket.tokens = std::min<double>(perMinute_, bucket.tokens + elapsed * perSecond);
    bucket.filled = now;
    if (bucket.tokens >= 1.0) {
        bucket.tokens -= 1.0;
        return std::nullopt;
    }
    return std::max(1, static_cast<int>(std::ceil((1.0 - bucket.tokens) / perSecond)));
}

RateLimit::Bucket& RateLimit::Seen(const std::string& key, Clock::time_point now) {
    if (const auto found = buckets_.find(key); found != buckets_.end()) {
        // splice moves the node without invalidating iterators, so the map's entry stays right.
        recent_.splice(recent_.begin(), recent_, found->second);
        return recent_.front();
    }
    if (buckets_.size() >= remembered_) {
        // The map entry goes first, because its key is read from the list node that pop_back
        // destroys.
        buckets_.erase(recent_.back().key);
        recent_.pop_back();
    }
    // A new client starts with a full bucket and may spend a minute's worth at once.
    recent_.push_front({.key = key, .tokens = double(perMinute_), .filled = now});
    buckets_.emplace(key, recent_.begin());
    return recent_.front();
}

std::optional<int> ParseRate(const std::string& text) {
    std::string_view number = text;
    if (number.ends_with("/min") || number.ends_with("/MIN")) {
        number.remove_suffix(4);
    }
    int rate = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), rate);
    // The whole text must be used up: "30/min" gives 30, while "30/Min", "/min" and a number too
    // large for an int give nothing. from_chars reads a minus sign, hence the check for negatives.
    if (number.empty() || error != std::errc() || end != number.data() + number.size() ||
        rate < 0) {
        return std::nullopt;
    }
    return rate;
}

}  // namespace server
