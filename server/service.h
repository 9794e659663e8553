// The results service: uploads checked as an import is and stored once,
// rankings read from the machines' scores and kept for a moment, pages,
// metrics and health, and what every request is refused for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/http.h"
#include "server/kept_answers.h"
#include "server/language.h"
#include "server/limits.h"
#include "server/metrics.h"
#include "server/ranking.h"
#include "server/upload_queue.h"
#include "store/result_store.h"

namespace server {

// Stores for the requests answered at once, each used by one at a time.
class StorePool {
public:
    explicit StorePool(std::vector<std::unique_ptr<store::ResultStore>> stores);

    // Runs `work` with a store of its own.
    template <typename Work>
    auto With(Work work) {
        Lease lease(*this);
        return work(*lease.store);
    }

private:
    struct Lease {
        explicit Lease(StorePool& pool);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        StorePool& pool;
        std::unique_ptr<store::ResultStore> store;
    };

    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<store::ResultStore>> free_;
};

struct ServiceOptions {
    std::optional<Tokens> tokens;         // without them every upload is accepted
    bool anonymous = false;               // store no machine ids
    std::optional<int> uploadsPerMinute;  // per address
    bool trustProxy = false;              // X-Forwarded-For, from 127.0.0.1 only
    std::chrono::milliseconds rankingKept{1500};
};

class Service final : public HttpService {
public:
    Service(StorePool& stores, UploadQueue& uploads, ServiceOptions options);

    void Handle(Request request, Respond respond) override;
    Response Refuse(int status, const std::string& peer) override;
    void ConnectionsOpen(int open) override;

private:
    using Clock = std::chrono::steady_clock;
    struct Routed {
        std::string route;  // for the metrics: one of a fixed few
        Response response;
    };
    // Counts and logs the answer on its way to `respond`.
    Respond Answering(const Request& request, std::string route, Respond respond);
    Routed Route(const Request& request);
    void Upload(const Request& request, const Respond& answer);
    Response Uploaded(const UploadQueue::Outcome& outcome);
    Response Result(std::string_view id);
    Response Processors(const std::string& mode);
    Response Processor(const std::string& model, const std::string& mode);
    Response RankingPage(const std::string& mode, Language language);
    Response ProcessorPage(const std::string& model, const std::string& mode, Language language);
    Response Health();
    Response Rejected(int status, const std::string& reason, const std::string& error);
    std::string ClientOf(const Request& request) const;
    using Ranked = std::shared_ptr<const std::vector<RankedProcessor>>;
    Ranked Ranking(const std::string& mode);

    struct ReadRanking {
        Clock::time_point read;
        Ranked ranking;
    };

    StorePool& stores_;
    UploadQueue& uploads_;
    ServiceOptions options_;
    std::optional<RateLimit> rate_;
    Metrics metrics_;
    std::mutex reading_;                       // one reading of a mode at a time
    std::map<std::string, ReadRanking> read_;  // by mode
    KeptAnswers rankings_;                     // last: its thread reads the stores until it ends
};

}  // namespace server
