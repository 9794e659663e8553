/*
 * Talks to a results service over HTTP: it uploads one result as JSON, or asks for the scores of
 * processor models or of the machines of one model. The constructor checks the address and the
 * token once, so the requests can append their paths to a clean prefix. Each request goes through
 * Exchange, which returns whatever status the server gave, and then through Expected, which yields
 * a JSON object or throws. Failures surface as ServiceError, whose kind separates a service that
 * could not be used from a request or a result that was turned down. Messages built from the
 * address use a copy without its credentials, while the requests keep them.
 */
#include "store/results_service.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <memory>
#include <mutex>
#include <string_view>

#include "store/results_api.h"
#include "sys/translation.h"

namespace store {
namespace {

using Json = nlohmann::json;
using Kind = ServiceError::Kind;

// Connecting counts towards TotalSeconds, which bounds the whole transfer. LongestError is in
// bytes and caps what ErrorOf takes from a server.
constexpr long ConnectSeconds = 5;
constexpr long TotalSeconds = 30;
constexpr std::size_t LongestError = 300;

// Filled by the two curl callbacks while a transfer runs; Exchange adds the status afterwards.
struct Answer {
    long status = 0;
    std::string body;
    std::optional<std::string> retryAfter;
    // Set when KeepBody stopped the transfer, so that Exchange can tell this from other failures.
    bool tooLong = false;
};

// Holds a reference and a pointer rather than copies, so the token and the body must outlive the
// request.
struct Request {
    std::string url;
    const std::optional<std::string>& token;
    const std::string* body = nullptr;  // a POST of JSON where given, else a GET
};

// `url` with any "user:password@" taken out: the password lets curl past a
// proxy's or a server's login, and a message, the window or the terminal's
// scrollback is no place for it.
std::string WithoutCredentials(std::string url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) {
        return url;
    }
    const std::size_t host = scheme + 3;
    const std::size_t path = std::min(url.find_first_of("/?#", host), url.size());
    const std::size_t at = url.rfind('@', path);
    if (at != std::string::npos && at >= host) {
        url.erase(host, at + 1 - host);
    }
    return url;
}

// Called by curl for each piece of the body, which it appends. Returning anything but the number
// of bytes offered makes curl fail the transfer. A body of exactly LongestAnswer bytes is still
// kept.
size_t KeepBody(char* data, size_t size, size_t count, void* answer) {
    auto& kept = *static_cast<Answer*>(answer);
    const size_t bytes = size * count;
    if (kept.body.size() + bytes > LongestAnswer) {
        kept.tooLong = true;
        return 0;  // curl ends the transfer
    }
    kept.body.append(data, bytes);
    return bytes;
}

// Called by curl for each header line, which is not null-terminated, hence the view with an
// explicit length. Header names are compared without regard to case. It returns the full count for
// lines it ignores too, since a smaller one would end the transfer.
size_t KeepRetryAfter(char* data, size_t size, size_t count, void* answer) {
    const size_t bytes = size * count;
    const std::string_view line(data, bytes);
    constexpr std::string_view name = "retry-after:";
    if (line.size() > name.size() &&
        std::ranges::equal(line.substr(0, name.size()), name,
                           [](char a, char b) { return std::tolower(a) == b; })) {
        std::string_view value = line.substr(name.size());
        constexpr std::string_view Blanks = " \t\r\n";
        // Trims both ends: " 120\r\n" becomes "120". With nothing but blanks the search finds no
        // position, min caps that at the size, and the value ends up empty; the + 1 on the next
        // line likewise wraps npos round to 0.
        value.remove_prefix(std::min(value.find_first_not_of(Blanks), value.size()));
        value = value.substr(0, value.find_last_not_of(Blanks) + 1);
        static_cast<Answer*>(answer)->retryAfter = std::string(value);
    }
    return bytes;
}

// The global set-up must run once before other curl calls, even when several threads make their
// first request together; call_once makes the later ones wait for it.
void StartCurl() {
    static std::once_flag started;
    std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Handle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The list must stay alive until the transfer is over, because curl keeps only the pointer to it.
Headers HeadersOf(const Request& request) {
    Headers headers(curl_slist_append(nullptr, "Accept: application/json"), curl_slist_free_all);
    if (request.body) {
        // Appending returns the head of the same list, so ownership is released first; otherwise
        // reset would free the very list it had just been given.
        headers.reset(curl_slist_append(headers.release(), "Content-Type: application/json"));
    }
    if (request.token) {
        const std::string authorization = "Authorization: Bearer " + *request.token;
        headers.reset(curl_slist_append(headers.release(), authorization.c_str()));
    }
    return headers;
}

// `url` goes into the message as it is, so the caller strips the credentials first.
std::string WhyNotReached(CURLcode code, const std::string& url, const char* detail) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return fmt::format(fmt::runtime(_("cannot reach {}: its name is not known")), url);
    case CURLE_COULDNT_CONNECT:
        return fmt::format(fmt::runtime(_("cannot reach {}: nothing answers there")), url);
    case CURLE_OPERATION_TIMEDOUT:
        return fmt::format(fmt::runtime(_("cannot reach {}: no answer within {} seconds")), url,
                           TotalSeconds);
    default:
        // curl's own words name what failed (a certificate, a proxy).
        return fmt::format(fmt::runtime(_("cannot reach {}: {}")), url,
                           *detail != '\0' ? detail : curl_easy_strerror(code));
    }
}

// Performs one request and returns the answer whatever its status; it throws only where no
// complete answer came. Redirects are not followed, so a 3xx status reaches the caller like any
// other.
Answer Exchange(const Request& request) {
    StartCurl();
    const Handle curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        throw ServiceError(Kind::Unreachable, _("cannot start an HTTP request"));
    }
    Answer answer;
    // Starts empty, so that WhyNotReached can fall back on curl's general text where curl wrote no
    // detail.
    char detail[CURL_ERROR_SIZE] = "";
    const Headers headers = HeadersOf(request);
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    // Keeps curl from using its other protocols, such as file.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Without this curl may use signals for its timeouts, which does not go with several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, ConnectSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, TotalSeconds);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Pellucor");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, KeepBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, KeepRetryAfter);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &answer);
    if (request.body) {
        // Setting the body turns the request into a POST. curl does not copy it, and the explicit
        // size spares it from looking for a terminating null.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
    }
    const CURLcode code = curl_easy_perform(handle);
    // Comes before the check of the code: a body cut short by KeepBody also makes curl report a
    // failure, whose text would hide the real reason.
    if (answer.tooLong) {
        throw ServiceError(Kind::Unreachable,
                           fmt::format(fmt::runtime(_("{} answered with more than {} MiB")),
                                       WithoutCredentials(request.url), LongestAnswer >> 20));
    }
    if (code != CURLE_OK) {
        throw ServiceError(Kind::Unreachable,
                           WhyNotReached(code, WithoutCredentials(request.url), detail));
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

// The server's "error", or its status where it sent none.
std::string ErrorOf(const Answer& answer) {
    // Parses without exceptions: a body that is not JSON, such as a proxy's HTML page, gives a
    // discarded value, which is no object, and so the status is told instead.
    const Json json = Json::parse(answer.body, nullptr, false);
    if (json.is_object() && json.contains("error") && json["error"].is_string()) {
        // One line, however much a server sends.
        return json["error"].get<std::string>().substr(0, LongestError);
    }
    return fmt::format(fmt::runtime(_("the server answered with status {}")), answer.status);
}

// Retry-After's seconds, or its HTTP date as seconds from now; nothing
// where it is neither.
std::optional<long long> SecondsToWait(const std::optional<std::string>& retryAfter) {
    if (!retryAfter || retryAfter->empty()) {
        return std::nullopt;
    }
    long long seconds = 0;
    const char* end = retryAfter->data() + retryAfter->size();
    // The whole text must be a number: "120" gives 120 and "-5" gives nothing, while "12x" stops
    // early and is tried as a date.
    if (const auto [last, error] = std::from_chars(retryAfter->data(), end, seconds);
        error == std::errc() && last == end) {
        return seconds >= 0 ? std::optional(seconds) : std::nullopt;
    }
    const std::time_t at = curl_getdate(retryAfter->c_str(), nullptr);
    if (at == -1) {
        return std::nullopt;
    }
    // A date already past gives 0 rather than a negative wait.
    return std::max<long long>(0, at - std::time(nullptr));
}

// The number also picks the singular or plural form of the translation.
std::string Busy(const Answer& answer) {
    const auto seconds = SecondsToWait(answer.retryAfter);
    if (!seconds) {
        return _("the server is busy: try again later");
    }
    return fmt::format(fmt::runtime(P_("the server is busy: try again in {} second",
                                       "the server is busy: try again in {} seconds", *seconds)),
                       *seconds);
}

// Turns an unexpected status into a ServiceError. 429 and 5xx count as Unreachable; 400 and 413 as
// ResultRefused; the others as Refused, with the server's own words. The hint about PELLUCOR_TOKEN
// appears only where no token was sent: a 401 despite a token keeps the server's message alone.
[[noreturn]] void Fail(const Answer& answer, const std::optional<std::string>& token) {
    const std::string error = ErrorOf(answer);
    if (answer.status == 429) {
        throw ServiceError(Kind::Unreachable, Busy(answer));
    }
    if (answer.status >= 500) {
        throw ServiceError(Kind::Unreachable,
                           fmt::format(fmt::runtime(_("the server failed: {}")), error));
    }
    if (answer.status == 401 && !token) {
        throw ServiceError(
            Kind::Refused,
            fmt::format(fmt::runtime(_("{} (the server asks for a token: set PELLUCOR_TOKEN)")),
                        error));
    }
    const bool aboutTheResult = answer.status == 400 || answer.status == 413;
    throw ServiceError(aboutTheResult ? Kind::ResultRefused : Kind::Refused, error);
}

// The answer's JSON where the status is `expected`; throws ServiceError.
Json Expected(const Answer& answer, std::initializer_list<long> expected,
              const std::optional<std::string>& token) {
    if (std::ranges::find(expected, answer.status) == expected.end()) {
        Fail(answer, token);
    }
    // A body that is not JSON ends up in the same error as JSON that is not an object. Callers can
    // therefore rely on getting an object.
    Json json = Json::parse(answer.body, nullptr, false);
    if (!json.is_object()) {
        throw ServiceError(Kind::Unreachable,
                           _("the server's answer is not what a Pellucor results service sends"));
    }
    return json;
}

// A field of the server's JSON; throws ServiceError where it is missing or
// of another type.
template <typename Value>
Value Field(const Json& json, const char* name) {
    try {
        return json.at(name).get<Value>();
    } catch (const Json::exception&) {
        throw ServiceError(
            Kind::Unreachable,
            fmt::format(fmt::runtime(_("the server's answer has no valid {}")), name));
    }
}

// A field the server leaves null where it has too little to tell it.
std::optional<double> NumberOrNull(const Json& json, const char* name) {
    // Only an explicit null means "not known"; a missing field goes on to Field, which throws.
    if (json.contains(name) && json[name].is_null()) {
        return std::nullopt;
    }
    return Field<double>(json, name);
}

// Returns a reference into `json`, so the caller must keep that in a variable while it walks the
// list. The presence check comes first because [] on a const object requires the key to exist.
const Json& ListIn(const Json& json, const char* name) {
    if (!json.contains(name) || !json[name].is_array()) {
        throw ServiceError(
            Kind::Unreachable,
            fmt::format(fmt::runtime(_("the server's answer has no valid {}")), name));
    }
    return json[name];
}

// Percent-encodes text for a path or a query, a slash included, so that a model's name stays one
// piece of the path. curl allocated the result, so curl_free must release it.
std::string Escaped(const std::string& text) {
    StartCurl();
    const std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), curl_free);
    return escaped ? std::string(escaped.get()) : std::string();
}

bool IsWebAddress(std::string_view url) {
    const auto startsWith = [url](std::string_view scheme) {
        return url.size() > scheme.size() &&
               std::ranges::equal(url.substr(0, scheme.size()), scheme,
                                  [](char a, char b) { return std::tolower(a) == b; });
    };
    return startsWith("http://") || startsWith("https://");
}

bool HasControlCharacters(std::string_view text) {
    // The cast matters where char is signed: bytes of UTF-8 text would be negative there and count
    // as control characters.
    return std::ranges::any_of(
        text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ' '; });
}

}  // namespace

// Throws before any request is made if the address or the token cannot be used. `url_` keeps its
// credentials for curl; `shown_` is the copy for people, taken once the slashes at the end are
// gone.
ResultsService::ResultsService(const std::string& url, std::optional<std::string> token)
    : url_(url), token_(std::move(token)) {
    if (!IsWebAddress(url_) || HasControlCharacters(url_)) {
        throw ServiceError(
            Kind::Refused,
            fmt::format(fmt::runtime(_("'{}' is not an http:// or https:// address")),
                        WithoutCredentials(url_)));
    }
    // The paths of the service are put after the address; a query or a
    // fragment there would swallow them, and may hold what is not to be shown.
    if (const std::size_t extra = url_.find_first_of("?#"); extra != std::string::npos) {
        throw ServiceError(
            Kind::Refused,
            fmt::format(fmt::runtime(_("'{}' is followed by a query or a fragment: give the "
                                       "service's address alone")),
                        WithoutCredentials(url_.substr(0, extra))));
    }
    // The service's paths begin with a slash, so one left here would be doubled.
    while (url_.ends_with('/')) {
        url_.pop_back();
    }
    shown_ = WithoutCredentials(url_);
    // A line break would end the header and start another of the token's making.
    if (token_ && HasControlCharacters(*token_)) {
        throw ServiceError(Kind::Refused, _("PELLUCOR_TOKEN holds a blank or a control character"));
    }
}

// Status 201 means the result is new, 200 that the server had it already. The server sends the
// link as a path, which is put after the address without credentials, so that it can be shown.
Uploaded ResultsService::Upload(const std::string& resultJson) const {
    const Answer answer = Exchange({url_ + std::string(api::Results), token_, &resultJson});
    const Json json = Expected(answer, {200, 201}, token_);
    return {.id = Field<std::int64_t>(json, "id"),
            .url = shown_ + Field<std::string>(json, "url"),
            .alreadyThere = answer.status == 200};
}

std::vector<analysis::ModelScores> ResultsService::Processors(const std::string& mode) const {
    const Json json =
        Expected(Exchange({url_ + std::string(api::Processors) + "?mode=" + Escaped(mode), token_}),
                 {200}, token_);
    std::vector<analysis::ModelScores> models;
    for (const Json& model : ListIn(json, "processors")) {
        models.push_back({.model = Field<std::string>(model, "model"),
                          .machines = Field<int>(model, "machines"),
                          .medianUs = Field<double>(model, "median_us"),
                          .p10Us = NumberOrNull(model, "p10_us"),
                          .p90Us = NumberOrNull(model, "p90_us")});
    }
    return models;
}

std::vector<analysis::MachineScore> ResultsService::MachinesOf(const std::string& model,
                                                               const std::string& mode) const {
    const Answer answer = Exchange(
        {url_ + api::Filled(api::Processor, Escaped(model)) + "?mode=" + Escaped(mode), token_});
    // Checked before Expected, which would throw: a model the service does not know simply has no
    // machines.
    if (answer.status == 404) {
        return {};
    }
    const Json json = Expected(answer, {200}, token_);
    std::vector<analysis::MachineScore> machines;
    for (const Json& machine : ListIn(json, "machines")) {
        // The machine's name may be missing or null, which leaves it empty; the other fields are
        // required.
        machines.push_back({.machine = machine.contains("machine") && machine["machine"].is_string()
                                           ? std::optional(machine["machine"].get<std::string>())
                                           : std::nullopt,
                            .scoreUs = Field<double>(machine, "score_us"),
                            .results = Field<int>(machine, "results"),
                            .outlier = Field<bool>(machine, "outlier")});
    }
    return machines;
}

// An explicit choice wins over the environment, and a variable set to an empty string counts as
// unset.
std::optional<std::string> ServerLocation(const std::optional<std::string>& chosen,
                                          const VariableReader& variable) {
    if (chosen) {
        return chosen;
    }
    if (auto named = variable("PELLUCOR_SERVER"); named && !named->empty()) {
        return named;
    }
    return std::nullopt;
}

// An empty variable means no token, so no Authorization header is sent and a 401 brings the hint
// to set one.
std::optional<std::string> ServiceToken(const VariableReader& variable) {
    if (auto token = variable("PELLUCOR_TOKEN"); token && !token->empty()) {
        return token;
    }
    return std::nullopt;
}

}  // namespace store
