// The results service: uploads checked as an import is and stored once,
// rankings read from the machines' scores and kept for a moment, pages,
// metrics and health, and what every request is refused for.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http.h"
#include "server/kept_answers.h"
#include "server/language.h"
#include "server/limits.h"
#include "server/metrics.h"
#include "server/ranking.h"
#include "server/routes.h"
#include "server/upload_queue.h"
#include "store/result_store.h"
#include "store/results_api.h"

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

    // What a route is handed: the request, what its pattern's field took of
    // the path, and the mode and language that the query and header ask for.
    struct Asked {
        const Request& request;
        std::string_view field;
        std::string mode;
        Language language;
    };
    struct Route {
        std::string_view method;
        std::string_view pattern;  // store/results_api.h's, which names it in the metrics
        // Each of the table's routes has one of the two, the other null:
        Response (Service::*answer)(const Asked&);
        void (Service::*take)(const Asked&, const Respond&);  // answers later, from another thread
        bool byMode;                                          // ?mode= must name a measuring mode
        bool page;  // a person's: its errors are pages too
    };

    // Counts and logs the answer on its way to `respond`.
    Respond Answering(const Request& request, std::string_view route, Respond respond);
    static const Route* RouteOf(std::string_view path);
    // A path that no route takes, or a method that its route does not.
    static Response Unrouted(const Request& request, const Route* route);
    Response Answered(const Route& route, const Asked& asked);
    void Upload(const Asked& asked, const Respond& answer);
    void Take(const Request& request, const Respond& answer);
    Response Uploaded(const UploadQueue::Outcome& outcome);
    Response Result(const Asked& asked);
    Response Processors(const Asked& asked);
    Response Processor(const Asked& asked);
    Response RankingPage(const Asked& asked);
    Response ProcessorPage(const Asked& asked);
    Response Health(const Asked& asked);
    Response MetricsText(const Asked& asked);
    std::vector<RankedProcessor> ProcessorOf(const Asked& asked);
    Response Rejected(int status, const std::string& reason, const std::string& error);
    std::string ClientOf(const Request& request) const;
    using Ranked = std::shared_ptr<const std::vector<RankedProcessor>>;
    Ranked Ranking(const std::string& mode);

    // Every route the service answers. No two patterns take one path, so
    // that their order matters to none.
    static constexpr std::array<Route, 8> Routes{{
        {.method = "POST", .pattern = store::api::Results, .take = &Service::Upload},
        {.method = "GET", .pattern = store::api::Result, .answer = &Service::Result},
        {.method = "GET",
         .pattern = store::api::Processors,
         .answer = &Service::Processors,
         .byMode = true},
        {.method = "GET",
         .pattern = store::api::Processor,
         .answer = &Service::Processor,
         .byMode = true},
        {.method = "GET",
         .pattern = store::api::RankingPage,
         .answer = &Service::RankingPage,
         .byMode = true,
         .page = true},
        {.method = "GET",
         .pattern = store::api::ProcessorPage,
         .answer = &Service::ProcessorPage,
         .byMode = true,
         .page = true},
        {.method = "GET", .pattern = store::api::Health, .answer = &Service::Health},
        {.method = "GET", .pattern = store::api::Metrics, .answer = &Service::MetricsText},
    }};
    static_assert(NoneOverlap(Routes));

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
