/*
 * Answers the requests given to Handle, sending each response through the callback that came with
 * it. Handle decodes and routes; a route then either takes the request and answers by itself, as
 * uploads do once the UploadQueue reports, or has its answer made at once by Answered. The
 * callback is wrapped first, so that responses are counted and logged in one place. Reads borrow a
 * store from the StorePool, and a mode's JSON and pages are cached texts made from a reading they
 * share.
 */
#include "server/service.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <map>
#include <string_view>
#include <utility>
#include <variant>

#include "measure/registry.h"
#include "record/export_line.h"
#include "record/result_json.h"
#include "server/language.h"
#include "server/pages.h"
#include "server/url.h"
#include "sys/translation.h"

namespace server {
namespace {

using record::Json;

// Bounds what a forwarded header can put into the log and the rate limit's keys; an IPv6 address
// in text takes at most 45 characters.
constexpr std::size_t LongestForwardedAddress = 64;
// The name in the metrics of what no route took.
constexpr std::string_view UnroutedName = "other";
constexpr std::string_view ApiPaths = "/api/";

// Bytes that are not UTF-8 come out as replacement characters; the library's default is to throw.
std::string Dumped(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Response JsonResponse(int status, const Json& json) {
    return {status, "application/json", Dumped(json) + "\n", {}};
}

Response Error(int status, const std::string& why) {
    return JsonResponse(status, Json{{"error", why}});
}

Response Html(std::string page, int status = 200) {
    return {status, "text/html; charset=utf-8", std::move(page), {}};
}

// `why` an English message of N_'s, shown in the reader's language.
Response HtmlError(int status, const char* why, Language language) {
    return Html(Words::In(language, [&] { return ErrorPage(status, _(why), language); }), status);
}

// Addresses outside the API are a person's: a browser that asks one for a
// page that is not there is shown a page that says so, where a program
// that asks for anything gets JSON as from the API.
bool AsksForPage(const Request& request, std::string_view path) {
    return !path.starts_with(ApiPaths) && request.accept.find("text/html") != std::string::npos;
}

// A path as the log shows it: short, and nothing a terminal would act on.
std::string Loggable(std::string_view path) {
    std::string shown;
    for (const char c : path.substr(0, 200)) {
        // A space becomes `?` too, which keeps the log's fields apart: `/a b` is shown as `/a?b`.
        // Bytes from 0x80 up fail one of the two comparisons whether char is signed or not.
        shown += c > 0x20 && c < 0x7F ? c : '?';
    }
    return shown;
}

bool IsMeasuringMode(const std::string& mode) {
    for (const std::string_view name : measure::MeasuringModeNames()) {
        if (name == mode) {
            return true;
        }
    }
    return false;
}

template <typename Value>
Json Nullable(const std::optional<Value>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// `machines` is the number counted, without the outliers, since the figures beside it are drawn
// from those.
Json ProcessorJson(const RankedProcessor& processor) {
    return {{"model", processor.model},
            {"virtual_machines", processor.virtualMachines},
            {"machines", processor.counted},
            {"median_us", processor.medianUs},
            {"p10_us", Nullable(processor.p10Us)},
            {"p90_us", Nullable(processor.p90Us)}};
}

Json NewestJson(const store::MachineScore& score) {
    if (!score.newestId) {
        return nullptr;
    }
    return {{"id", *score.newestId},
            {"url", store::api::Filled(store::api::Result, std::to_string(*score.newestId))},
            {"taken_at", Nullable(score.newestTakenAt)},
            {"label", Nullable(score.newestLabel)}};
}

// The model's physical machines, then its virtual ones, each judged for
// outliers among its own kind.
Json MachinesJson(const std::vector<RankedProcessor>& groups, const std::string& mode) {
    // `groups` must not be empty, as the model's name is taken from the first; Processor answers
    // 404 before that.
    Json machines = Json::array();
    for (const RankedProcessor& group : groups) {
        for (const RankedMachine& machine : group.machines) {
            machines.push_back({{"machine", Nullable(machine.score.machineId)},
                                {"virtual_machine", group.virtualMachines},
                                {"score_us", machine.score.scoreUs},
                                {"results", machine.score.results},
                                {"outlier", machine.outlier},
                                {"newest_result", NewestJson(machine.score)}});
        }
    }
    return {{"model", groups.front().model}, {"mode", mode}, {"machines", std::move(machines)}};
}

// HEAD is answered as GET is, and the connection sends no body.
std::string_view MethodAnswered(std::string_view method) {
    return method == "HEAD" ? "GET" : method;
}

// JSON escapes a NUL as \u0000, which the history cannot keep.
bool HoldsNul(std::string_view body) {
    return body.find("\\u0000") != std::string_view::npos;
}

// Line and newline go out in one call: stdio locks the stream for each call, so another thread's
// text cannot come between them.
void Log(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
}

}  // namespace

StorePool::StorePool(std::vector<std::unique_ptr<store::ResultStore>> stores)
    : free_(std::move(stores)) {}

// Waits without a time limit until a store is free, then owns it for the lease's life. A thread
// that holds a lease must not ask for a second: with a single store in the pool it would wait for
// itself.
StorePool::Lease::Lease(StorePool& pool) : pool(pool) {
    std::unique_lock lock(pool.mutex_);
    pool.returned_.wait(lock, [&] { return !pool.free_.empty(); });
    store = std::move(pool.free_.back());
    pool.free_.pop_back();
}

// Runs also when the work done with the store throws, so the pool does not shrink. The lock is
// released before the notice, so the woken thread need not wait for it.
StorePool::Lease::~Lease() {
    {
        const std::lock_guard lock(pool.mutex_);
        pool.free_.push_back(std::move(store));
    }
    pool.returned_.notify_one();
}

// Members are initialised in the order of their declaration, so options_ has to be declared before
// rankings_, which reads rankingKept from it. Without uploadsPerMinute rate_ stays empty and Take
// limits nothing.
Service::Service(StorePool& stores, UploadQueue& uploads, ServiceOptions options)
    : stores_(stores),
      uploads_(uploads),
      options_(std::move(options)),
      rankings_(options_.rankingKept,
                [](const std::string& why) { Log(fmt::format("ranking: {}", why)); }) {
    if (options_.uploadsPerMinute) {
        rate_.emplace(*options_.uploadsPerMinute);
    }
}

void Service::Handle(Request request, Respond respond) {
    // Decoded once, before routing, so that an escaped letter finds the
    // same route as the letter itself.
    const auto path = PercentDecoded(PathOf(request.target), false);
    // The callback is wrapped before the first check, so a request refused for its address is
    // logged and counted too, under `other` when its path cannot be decoded.
    const Route* route = path ? RouteOf(*path) : nullptr;
    const Respond answer =
        Answering(request, route ? route->pattern : UnroutedName, std::move(respond));
    if (!path || !QueryIsValid(request.target)) {
        return answer(Error(400, "the address is not valid percent-encoding"));
    }
    const Language language =
        ChosenLanguage(QueryValue(request.target, "lang"), request.acceptLanguage);
    if (!route && AsksForPage(request, *path)) {
        return answer(HtmlError(404, N_("There is nothing at this address."), language));
    }
    if (!route || route->method != MethodAnswered(request.method)) {
        return answer(Unrouted(request, route));
    }
    // RouteOf found this route by the same FieldOf, so there is a value to dereference. It is a
    // view into `path`, a local of this call, so whatever outlives Handle must copy it.
    const Asked asked{.request = request,
                      .field = *FieldOf(route->pattern, *path),
                      .mode = QueryValue(request.target, "mode").value_or("series"),
                      .language = language};
    if (route->byMode && !IsMeasuringMode(asked.mode)) {
        return answer(route->page ? HtmlError(400, N_("There is no such mode."), language)
                                  : Error(400, "unknown mode"));
    }
    if (route->take) {
        return (this->*route->take)(asked, answer);
    }
    answer(Answered(*route, asked));
}

// The method plays no part here, which lets Unrouted tell a wrong method from an unknown path.
const Service::Route* Service::RouteOf(std::string_view path) {
    for (const Route& route : Routes) {
        if (FieldOf(route.pattern, path)) {
            return &route;
        }
    }
    return nullptr;
}

// A path that no route takes is answered as a GET would have been: every
// path but the upload's is only ever read.
Response Service::Unrouted(const Request& request, const Route* route) {
    const std::string_view method = route ? route->method : "GET";
    // True only without a route, as a routed request comes here just when its method is wrong. So
    // GET on an unknown path gives 404, and POST gives 405.
    if (method == MethodAnswered(request.method)) {
        return Error(404, "nothing here");
    }
    Response refused = Error(405, method == "POST" ? "only POST uploads a result"
                                                   : "only GET and HEAD are answered here");
    refused.headers.emplace_back("Allow", method == "POST" ? "POST" : "GET, HEAD");
    return refused;
}

// The details of a failure go to the log and the client gets a fixed sentence. A StoreError gives
// 503 and is counted as a refusal; other exceptions give 500 and are not.
Response Service::Answered(const Route& route, const Asked& asked) {
    try {
        return (this->*route.answer)(asked);
    } catch (const store::StoreError& error) {
        Log(fmt::format("store: {}", error.what()));
        return Rejected(503, "store", "the results cannot be reached now");
    } catch (const std::exception& error) {
        Log(fmt::format("request: {}", error.what()));
        return Error(500, "the request could not be answered");
    }
}

// Copies what it needs of the request, which may be gone when an upload is answered. The time runs
// from here, so it includes the wait for the upload queue. The closure holds `this`, so the
// Service must outlive it.
Respond Service::Answering(const Request& request, std::string_view route, Respond respond) {
    return [this, start = Clock::now(), client = ClientOf(request),
            method = Loggable(request.method), path = Loggable(PathOf(request.target)),
            route = std::string(route), respond = std::move(respond)](Response response) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        metrics_.Answered(route, response.status, seconds);
        Log(fmt::format("{} {} {} {} {:.1f}ms", client, method, path, response.status,
                        seconds * 1000.0));
        respond(std::move(response));
    };
}

// For what could not be read as a request: there is no method, path or route, hence the dashes and
// `unread`. `status` must be one of the table's, since at() throws for others.
Response Service::Refuse(int status, const std::string& peer) {
    static const std::map<int, std::pair<const char*, const char*>> Reasons{
        {400, {"bad_request", "not an HTTP request"}},
        {413, {"too_large", "the body is over 1 MiB"}},
        {431, {"header_too_large", "the request's header is too large"}},
        {501, {"transfer_coding", "only the chunked transfer coding is read"}},
        {503, {"busy", "too many connections"}},
    };
    const auto& [reason, why] = Reasons.at(status);
    metrics_.Answered("unread", status, 0.0);
    Log(fmt::format("{} - - {}", peer, status));
    return Rejected(status, reason, why);
}

void Service::ConnectionsOpen(int open) {
    metrics_.ConnectionsOpen(open);
}

// An upload does not pass through Answered and its handlers, so exceptions become a response here.
void Service::Upload(const Asked& asked, const Respond& answer) {
    try {
        Take(asked.request, answer);
    } catch (const std::exception& error) {
        Log(fmt::format("upload: {}", error.what()));
        answer(Error(500, "the upload could not be taken"));
    }
}

// The first check that fails decides the reason that is counted. The rate limit comes before the
// body is looked at, so a malformed upload has gone through it as well.
void Service::Take(const Request& request, const Respond& answer) {
    // The token first: a request refused for it costs its address nothing
    // and takes no place among the addresses the limit remembers.
    if (options_.tokens && !options_.tokens->Accepts(request.authorization)) {
        return answer(Rejected(401, "unauthorized",
                               "an accepted upload token is needed (Authorization: Bearer TOKEN)"));
    }
    if (rate_) {
        if (const auto wait = rate_->Take(ClientOf(request))) {
            Response refused = Rejected(429, "rate_limited",
                                        "too many uploads from this address; try again later");
            refused.headers.emplace_back("Retry-After", std::to_string(*wait));
            return answer(std::move(refused));
        }
    }
    // Checks the syntax without throwing. It also refuses a raw NUL inside a string, so HoldsNul
    // need look only for the escaped form.
    if (!Json::accept(request.body)) {
        return answer(Rejected(400, "malformed", "not JSON"));
    }
    if (HoldsNul(request.body)) {
        return answer(Rejected(400, "checks", "a text holds a NUL character, which is not kept"));
    }
    auto read = record::ReadExportLine(request.body);
    if (const auto* why = std::get_if<std::string>(&read)) {
        return answer(Rejected(400, "checks", *why));
    }
    auto& result = std::get<record::ExportedResult>(read);
    // The host's name is dropped from every upload, the machine's identifier only where the
    // service is anonymous. This is done before the result is queued, so neither is handed on to
    // be stored.
    if (auto& host = result.measurement.host) {
        host->name.reset();
        if (options_.anonymous) {
            host->machineId.reset();
        }
    }
    // `answer` is captured by copy, because the reference may no longer be valid when the outcome
    // arrives.
    uploads_.Store(std::move(result), [this, answer](const UploadQueue::Outcome& outcome) {
        answer(Uploaded(outcome));
    });
}

Response Service::Uploaded(const UploadQueue::Outcome& outcome) {
    if (const auto* why = std::get_if<std::string>(&outcome)) {
        Log(fmt::format("store: {}", *why));
        return Rejected(503, "store", "the result cannot be stored now");
    }
    const auto& stored = std::get<UploadQueue::Stored>(outcome);
    // A result that was not newly added gives 200 with the stored id and is left out of the count;
    // a new one gives 201.
    if (stored.added) {
        metrics_.Stored();
    }
    const std::string url = store::api::Filled(store::api::Result, std::to_string(stored.id));
    Response response =
        JsonResponse(stored.added ? 201 : 200, Json{{"id", stored.id}, {"url", url}});
    response.headers.emplace_back("Location", url);
    return response;
}

Response Service::Result(const Asked& asked) {
    const std::string_view text = asked.field;
    std::int64_t id = 0;
    // The whole field has to be a number: `12x` stops before the end, a value too large for 64
    // bits sets `error`, and 0 or `-3` fails the last test. These get the same 404 as an id that
    // is not stored.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || id < 1) {
        return Error(404, "no such result");
    }
    const auto found = stores_.With([&](store::ResultStore& store) { return store.Find(id); });
    if (!found) {
        return Error(404, "no such result");
    }
    return {200, "application/json", record::ExportLine(found->saved), {}};
}

// The JSON and each language's page of a mode are kept apart, but made from
// one reading of its machines' scores: the first of them to be made again
// reads them, and those made within half a refresh after it take what it
// read, rather than each reading every machine's row.
Service::Ranked Service::Ranking(const std::string& mode) {
    // Held while the store is read, so simultaneous callers share one reading; calls for other
    // modes wait too.
    const std::lock_guard lock(reading_);
    ReadRanking& last = read_[mode];
    // With rankingKept at 60 seconds, a reading 30 seconds old is replaced. If the store throws,
    // the old ranking and its time stay, so the next call tries again.
    if (!last.ranking || Clock::now() - last.read >= options_.rankingKept / 2) {
        last.ranking = std::make_shared<const std::vector<RankedProcessor>>(
            RankProcessors(stores_.With([&](store::ResultStore& store) {
                return store.MachineScores(mode, std::nullopt);
            })));
        last.read = Clock::now();
    }
    return last.ranking;
}

Response Service::Processors(const Asked& asked) {
    const std::string& mode = asked.mode;
    // The key's first word keeps JSON and pages apart in the one cache. The mode is copied into
    // the function, which so holds nothing of the request.
    const auto body = rankings_.Get("json " + mode, [this, mode] {
        Json processors = Json::array();
        for (const RankedProcessor& processor : *Ranking(mode)) {
            processors.push_back(ProcessorJson(processor));
        }
        return Dumped(Json{{"mode", mode}, {"processors", std::move(processors)}}) + "\n";
    });
    return {200, "application/json", *body, {}};
}

Response Service::Processor(const Asked& asked) {
    const auto groups = ProcessorOf(asked);
    if (groups.empty()) {
        return Error(404, "no such processor model");
    }
    return JsonResponse(200, MachinesJson(groups, asked.mode));
}

Response Service::RankingPage(const Asked& asked) {
    // The language is part of the key because the cached text is already translated.
    const std::string key = fmt::format("page {} {}", CodeOf(asked.language), asked.mode);
    return Html(*rankings_.Get(key, [this, mode = asked.mode, language = asked.language] {
        // Held in a local until the page is made, as another thread may replace the mode's reading
        // meanwhile.
        const auto ranking = Ranking(mode);
        return Words::In(language, [&] { return server::RankingPage(mode, *ranking, language); });
    }));
}

Response Service::ProcessorPage(const Asked& asked) {
    const auto groups = ProcessorOf(asked);
    if (groups.empty()) {
        return HtmlError(404, N_("No result of this processor model has been ranked in this mode."),
                         asked.language);
    }
    return Html(Words::In(
        asked.language, [&] { return server::ProcessorPage(asked.mode, groups, asked.language); }));
}

// The model that the path names, ranked: its physical machines, then its
// virtual ones; none where the path names none, or a model without a
// ranked result.
std::vector<RankedProcessor> Service::ProcessorOf(const Asked& asked) {
    if (asked.field.empty()) {
        return {};
    }
    // Read and ranked afresh for each request, so the figures can be newer than those of the
    // cached ranking.
    return RankProcessors(stores_.With([&](store::ResultStore& store) {
        return store.MachineScores(asked.mode, std::string(asked.field));
    }));
}

Response Service::MetricsText(const Asked&) {
    return {200, "text/plain; version=0.0.4", metrics_.Text(), {}};
}

Response Service::Health(const Asked&) {
    try {
        // What Find returns is ignored: it matters only that the store can be asked without
        // throwing. The check needs a free store as well, so it waits while all are lent out.
        stores_.With([](store::ResultStore& store) { return store.Find(0); });
        return {200, "text/plain", "ok\n", {}};
    } catch (const store::StoreError& error) {
        Log(fmt::format("store: {}", error.what()));
        return {503, "text/plain", "unavailable\n", {}};
    }
}

// `reason` goes to the metrics and not to the client. It becomes a label there, so it has to be
// one of a few fixed words.
Response Service::Rejected(int status, const std::string& reason, const std::string& error) {
    metrics_.Refused(reason);
    return Error(status, error);
}

// Behind the reverse proxy every connection comes from 127.0.0.1: the
// client is the address the proxy added last.
std::string Service::ClientOf(const Request& request) const {
    if (!options_.trustProxy || request.peer != "127.0.0.1" || request.forwardedFor.empty()) {
        return request.peer;
    }
    std::string_view last = request.forwardedFor;
    // Of a list `a, b` this takes b. Without a comma rfind gives npos, and npos + 1 wraps to 0, so
    // the whole header is kept.
    last = last.substr(last.rfind(',') + 1);
    while (!last.empty() && last.front() == ' ') {
        last.remove_prefix(1);
    }
    return Loggable(last.substr(0, LongestForwardedAddress));
}

}  // namespace server
