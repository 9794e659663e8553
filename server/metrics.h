// What the service counts, in Prometheus's text format: requests by route
// and status, how long they took, results stored, uploads refused by
// reason, connections open. Every label value is one of a fixed few.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace server {

class Metrics {
public:
    void Answered(const std::string& route, int status, double seconds);
    void Stored();
    void Refused(const std::string& reason);
    void ConnectionsOpen(int open);

    std::string Text() const;

private:
    static constexpr std::array<double, 10> Buckets{0.001, 0.0025, 0.005, 0.01, 0.025,
                                                    0.05,  0.1,    0.25,  1.0,  5.0};
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, int>, std::int64_t> requests_;
    std::array<std::int64_t, Buckets.size()> bucketCounts_{};
    std::int64_t count_ = 0;
    double sumSeconds_ = 0.0;
    std::int64_t stored_ = 0;
    std::map<std::string, std::int64_t> refused_;
    int connections_ = 0;
};

}  // namespace server
