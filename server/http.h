// The HTTP side of the results service: connections accepted, requests read
// within limits, and handed to the service one at a time per connection. A
// slow or idle client costs a socket and a timer, never a thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace server {

struct Request {
    std::string method;
    std::string target;  // the path and its query, as sent
    std::string body;
    std::string peer;  // the address the connection came from
    std::string authorization;
    std::string accept;
    std::string acceptLanguage;
    std::string forwardedFor;  // X-Forwarded-For, as sent
};

struct Response {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct HttpLimits {
    std::size_t bodyBytes = 1 << 20;
    std::size_t headerBytes = 16 << 10;
    // From a request's first byte to its last, and from one request to the
    // next on a kept connection: a client sending a byte every few seconds
    // is cut off when it runs out.
    std::chrono::seconds deadline{10};
    int connections = 512;
    // Of them from one client (an IPv6 one by its /64), so that one
    // address holding slow connections leaves the rest to others; 0 for
    // no cap. A proxy trusted to name its clients is never capped.
    int connectionsPerClient = 64;
    std::optional<std::string> uncappedPeer;
    int workers = 2;
};

// Sends the answer to a request; callable from any thread.
using Respond = std::function<void(Response)>;

// What the service is told of the traffic.
class HttpService {
public:
    // Answers through `respond` exactly once, at once or later from another
    // thread: a request waiting for the database holds no thread meanwhile.
    virtual void Handle(Request request, Respond respond) = 0;
    // A request refused before it was read whole: too big a body (413) or
    // header (431), or one that is not HTTP (400).
    virtual Response Refuse(int status, const std::string& peer) = 0;
    virtual void ConnectionsOpen(int open) = 0;

protected:
    ~HttpService() = default;
};

struct Listening {
    std::string address;
    unsigned short port = 0;
};

// Parses "ADDR:PORT" ("[::1]:8080" for IPv6); nothing where it is none.
std::optional<Listening> ParseListening(const std::string& text);

// Serves until SIGTERM or SIGINT: then takes no new connection, lets the
// requests in flight finish and closes the idle ones. Throws
// std::runtime_error where the address cannot be listened on. `ready` is
// called with the port once it listens.
void Serve(const Listening& where, const HttpLimits& limits, HttpService& service,
           const std::function<void(unsigned short)>& ready);

}  // namespace server
