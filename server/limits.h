// Who may upload, and how often: the accepted tokens, kept as SHA-256
// digests so that the file never holds one in the clear, and a token
// bucket per address.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace server {

class Tokens {
public:
    // Reads one SHA-256 hex digest a line; blank lines and "#" comments are
    // skipped. Throws std::runtime_error, naming the file and line, for
    // anything else, and for a file that is not a regular one of at most
    // 1 MiB or that holds no digest.
    static Tokens Read(const std::string& path);

    // `authorization` is the header as sent: "Bearer TOKEN".
    bool Accepts(const std::string& authorization) const;

private:
    std::set<std::string> digests_;
};

// What a client is counted as: an IPv4 address alone, an IPv6 address by
// its /64, the least that one subscriber is given; anything else as sent.
std::string ClientKeyOf(std::string_view address);

// A token bucket per client key, of bounded memory: past `remembered`
// clients the least recently seen is forgotten. A bucket refills within a
// minute, so only a flood of more clients than that in a minute can make
// it forget one that is still held back.
class RateLimit {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t Remembered = 250'000;

    explicit RateLimit(int perMinute, std::size_t remembered = Remembered)
        : perMinute_(perMinute), remembered_(remembered) {}

    // Nothing where `address` may go on; else the seconds until it may.
    std::optional<int> Take(const std::string& address, Clock::time_point now = Clock::now());

private:
    struct Bucket {
        std::string key;
        double tokens = 0.0;
        Clock::time_point filled;
    };
    using Recent = std::list<Bucket>;  // the most recently seen first

    Bucket& Seen(const std::string& key, Clock::time_point now);

    int perMinute_;
    std::size_t remembered_;
    std::mutex mutex_;
    Recent recent_;
    std::unordered_map<std::string, Recent::iterator> buckets_;
};

// "N/MIN" or "N": uploads a minute, 0 for no limit; nothing for anything else.
std::optional<int> ParseRate(const std::string& text);

}  // namespace server
