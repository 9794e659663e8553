// Who may upload, and how often: the accepted tokens, kept as SHA-256
// digests so that the file never holds one in the clear, and a token
// bucket per address.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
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

class RateLimit {
public:
    using Clock = std::chrono::steady_clock;

    explicit RateLimit(int perMinute) : perMinute_(perMinute) {}

    // Nothing where `address` may go on; else the seconds until it may.
    std::optional<int> Take(const std::string& address, Clock::time_point now = Clock::now());

private:
    struct Bucket {
        double tokens = 0.0;
        Clock::time_point filled;
    };
    // Forgets the addresses whose buckets have filled up again, so that a
    // flood of addresses holds no more memory than a minute's worth.
    void ForgetFull(Clock::time_point now);

    int perMinute_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
};

// "N/MIN" or "N": uploads a minute; nothing for anything else.
std::optional<int> ParseRate(const std::string& text);

}  // namespace server
