/*
 * Adds up events as they are reported and writes the totals out as text on demand. The reporting
 * methods and Text take the same mutex, so calls may come from several threads and one text shows
 * one moment: its histogram buckets, sum and count agree. The counts live in memory and start from
 * zero with each object.
 */
#include "server/metrics.h"

#include <fmt/format.h>

namespace server {

void Metrics::Answered(const std::string& route, int status, double seconds) {
    const std::lock_guard lock(mutex_);
    ++requests_[{route, status}];
    for (std::size_t i = 0; i < Buckets.size(); ++i) {
        // Buckets are cumulative, as the format wants: 0.03 s is counted under 0.05 and every
        // larger bound, while 7 s is under none of them and shows only in `count_`.
        bucketCounts_[i] += seconds <= Buckets[i] ? 1 : 0;
    }
    ++count_;
    sumSeconds_ += seconds;
}

void Metrics::Stored() {
    const std::lock_guard lock(mutex_);
    ++stored_;
}

void Metrics::Refused(const std::string& reason) {
    const std::lock_guard lock(mutex_);
    ++refused_[reason];
}

void Metrics::ConnectionsOpen(int open) {
    const std::lock_guard lock(mutex_);
    // Replaced, not added to: the caller gives the number open now.
    connections_ = open;
}

std::string Metrics::Text() const {
    const std::lock_guard lock(mutex_);
    std::string text =
        "# HELP pellucor_server_requests_total Requests answered, by route and status.\n"
        "# TYPE pellucor_server_requests_total counter\n";
    // A route and status pair has no line until it has first been counted. Labels are written as
    // they are, so they must hold no quote, backslash or line break.
    for (const auto& [key, count] : requests_) {
        text += fmt::format("pellucor_server_requests_total{{route=\"{}\",status=\"{}\"}} {}\n",
                            key.first, key.second, count);
    }
    text +=
        "# HELP pellucor_server_request_seconds Time from a request read to its answer made.\n"
        "# TYPE pellucor_server_request_seconds histogram\n";
    for (std::size_t i = 0; i < Buckets.size(); ++i) {
        text += fmt::format("pellucor_server_request_seconds_bucket{{le=\"{}\"}} {}\n", Buckets[i],
                            bucketCounts_[i]);
    }
    // The "+Inf" bucket takes in every request, so it and the count are the same argument.
    text += fmt::format(
        "pellucor_server_request_seconds_bucket{{le=\"+Inf\"}} {0}\n"
        "pellucor_server_request_seconds_sum {1}\n"
        "pellucor_server_request_seconds_count {0}\n"
        "# HELP pellucor_server_results_stored_total Results uploaded and stored.\n"
        "# TYPE pellucor_server_results_stored_total counter\n"
        "pellucor_server_results_stored_total {2}\n"
        "# HELP pellucor_server_rejections_total Requests refused, by reason.\n"
        "# TYPE pellucor_server_rejections_total counter\n",
        count_, sumSeconds_, stored_);
    for (const auto& [reason, count] : refused_) {
        text +=
            fmt::format("pellucor_server_rejections_total{{reason=\"{}\"}} {}\n", reason, count);
    }
    return text + fmt::format(
                      "# HELP pellucor_server_connections_open Connections open now.\n"
                      "# TYPE pellucor_server_connections_open gauge\n"
                      "pellucor_server_connections_open {}\n",
                      connections_);
}

}  // namespace server
