#include "server/http.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <charconv>
#include <csignal>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/limits.h"

namespace server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

class Session;

// The limit for the whole of DropTheRest, not for each chunk.
constexpr std::chrono::seconds DropFor{2};
constexpr std::size_t DropChunkBytes = 16 << 10;

// What every connection shares: the limits, the service, and the open
// connections, so that a stop can close the idle ones.
struct Shared {
    const HttpLimits& limits;
    HttpService& service;
    std::atomic<int> open = 0;
    std::atomic<bool> stopping = false;
    std::mutex mutex;
    std::list<std::weak_ptr<Session>> sessions;  // the oldest first
    std::unordered_map<std::string, int> openByClient;
};

std::string HeaderOf(const http::request<http::string_body>& request, http::field field) {
    const auto found = request.find(field);
    return found == request.end() ? std::string() : std::string(found->value());
}

// A client may be gone already when this is asked, and then its address can't be read: "unknown"
// stands in instead of an exception.
std::string PeerOf(const tcp::socket& socket) {
    beast::error_code error;
    const auto endpoint = socket.remote_endpoint(error);
    return error ? std::string("unknown") : endpoint.address().to_string();
}

// Only chunked is undone here, and a request names no coding but that.
bool TakesTransferCoding(const http::request<http::string_body>& request) {
    const auto coding = request.find(http::field::transfer_encoding);
    return coding == request.end() || beast::iequals(coding->value(), "chunked");
}

// The HTTP library's errors share one category, so any one of them serves to tell a malformed
// message from a network failure.
bool IsParseError(const beast::error_code& error) {
    return error.category() == http::make_error_code(http::error::bad_method).category();
}

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Shared& shared)
        : peer_(PeerOf(socket)), stream_(std::move(socket)), shared_(shared) {
        // An answer goes out whole at once: waiting to gather more of it
        // (Nagle) would only hold it up for the client's delayed ACK.
        beast::error_code ignored;
        stream_.socket().set_option(tcp::no_delay(true), ignored);
    }

    ~Session() {
        {
            const std::lock_guard lock(shared_.mutex);
            shared_.sessions.erase(place_);
            if (const auto found = shared_.openByClient.find(client_);
                found != shared_.openByClient.end() && --found->second == 0) {
                shared_.openByClient.erase(found);
            }
        }
        shared_.service.ConnectionsOpen(--shared_.open);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Start(std::list<std::weak_ptr<Session>>::iterator place, std::string client) {
        place_ = place;
        client_ = std::move(client);
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Read(); });
    }

    // A connection waiting for its next request ends; one in the middle of
    // a request ends after its answer.
    void CloseIfIdle() {
        net::post(stream_.get_executor(), [self = shared_from_this()] {
            // Checked on the strand, so no read or answer changes it meanwhile. Bytes in the
            // buffer or in the parser mean that a request has begun, even if `busy_` is still
            // false.
            if (!self->busy_ && self->buffer_.size() == 0 &&
                !(self->parser_ && self->parser_->got_some())) {
                self->Close();
            }
        });
    }

    // Once, for a server full of connections: true where this one was
    // still waiting for its request and is now closed for a newer one.
    bool DropIfWaiting() {
        if (!waiting_.exchange(false)) {
            return false;
        }
        net::post(stream_.get_executor(), [self = shared_from_this()] { self->Close(); });
        return true;
    }

private:
    void Read() {
        if (shared_.stopping) {
            return Close();
        }
        waiting_ = true;
        busy_ = false;
        head_ = false;
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(shared_.limits.headerBytes));
        parser_->body_limit(shared_.limits.bodyBytes);
        stream_.expires_after(shared_.limits.deadline);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code error, std::size_t) {
                                    self->OnHeader(error);
                                });
    }

    // A body sent in a coding this server does not undo would otherwise be
    // read as if it ended only with the connection.
    void OnHeader(const beast::error_code& error) {
        if (error) {
            return OnRead(error);
        }
        if (!TakesTransferCoding(parser_->get())) {
            waiting_ = false;
            busy_ = true;
            return Refuse(501);
        }
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             self->OnRead(error);
                         });
    }

    void OnRead(const beast::error_code& error) {
        waiting_ = false;
        busy_ = true;
        if (error == http::error::body_limit) {
            return Refuse(413);
        }
        if (error == http::error::header_limit) {
            return Refuse(431);
        }
        if (error && IsParseError(error) && error != http::error::end_of_stream &&
            error != http::error::partial_message) {
            return Refuse(400);
        }
        if (error) {
            return Close();  // gone, timed out or cut off
        }
        const auto& message = parser_->get();
        head_ = message.method() == http::verb::head;
        Request request{.method = std::string(message.method_string()),
                        .target = std::string(message.target()),
                        .body = message.body(),
                        .peer = peer_,
                        .authorization = HeaderOf(message, http::field::authorization),
                        .accept = HeaderOf(message, http::field::accept),
                        .acceptLanguage = HeaderOf(message, http::field::accept_language),
                        .forwardedFor = std::string(message["X-Forwarded-For"])};
        // The guard keeps the threads running until the answer is sent, even
        // after a stop.
        auto working = std::make_shared<net::executor_work_guard<net::any_io_executor>>(
            stream_.get_executor());
        shared_.service.Handle(
            std::move(request), [self = shared_from_this(), keepAlive = message.keep_alive(),
                                 working](Response response) {
                net::post(self->stream_.get_executor(),
                          [self, keepAlive, working, response = std::move(response)]() mutable {
                              self->Send(std::move(response), keepAlive);
                          });
            });
    }

    // The rest of a refused request may still be on its way.
    void Refuse(int status) {
        requestLeftUnread_ = true;
        Send(shared_.service.Refuse(status, peer_), false);
    }

    // The body is moved, not copied: a ranking's is tens of kilobytes.
    void Send(Response response, bool keepAlive) {
        auto message = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(response.status), 11);
        message->set(http::field::content_type, response.contentType);
        for (const auto& [name, value] : response.headers) {
            message->set(name, value);
        }
        // Every answer names its type; a browser guessing another from the
        // bytes could run a stored text as a page.
        message->set("X-Content-Type-Options", "nosniff");
        message->body() = std::move(response.body);
        message->keep_alive(keepAlive && !shared_.stopping);
        message->prepare_payload();
        if (head_) {
            // The length a GET would have had, and no body.
            message->body().clear();
        }
        stream_.expires_after(shared_.limits.deadline);
        http::async_write(
            stream_, *message,
            [self = shared_from_this(), message](beast::error_code error, std::size_t) {
                if (error) {
                    return self->Close();
                }
                if (!message->keep_alive()) {
                    return self->requestLeftUnread_ ? self->DropTheRest() : self->Close();
                }
                self->Read();
            });
    }

    // A client still sending what was refused would have its sending fail
    // on a closed socket, and most give up then without reading the
    // answer: what comes is read and dropped until the client closes, for
    // a short while at most.
    void DropTheRest() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        // Set once and not renewed by DropMore, so a client that keeps sending can't stretch it.
        stream_.expires_after(DropFor);
        DropMore();
    }

    void DropMore() {
        buffer_.clear();
        // The bytes are never committed to the buffer, so it stays empty and the same space is
        // used for each chunk.
        stream_.async_read_some(buffer_.prepare(DropChunkBytes),
                                [self = shared_from_this()](beast::error_code error, std::size_t) {
                                    if (error) {
                                        return self->Close();  // closed, or out of time
                                    }
                                    self->DropMore();
                                });
    }

    void Close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.close();
    }

    std::string peer_;
    beast::tcp_stream stream_;
    Shared& shared_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool busy_ = false;
    std::atomic<bool> waiting_ = false;  // for its request, or the rest of it
    std::string client_;
    bool head_ = false;
    bool requestLeftUnread_ = false;
    std::list<std::weak_ptr<Session>>::iterator place_;
};

// Over the cap a connection is told so in one write that never waits, and closed.
void TurnAway(tcp::socket& socket) {
    constexpr std::string_view Busy =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n"
        "X-Content-Type-Options: nosniff\r\n\r\n";
    beast::error_code ignored;
    socket.non_blocking(true, ignored);
    socket.write_some(net::buffer(Busy.data(), Busy.size()), ignored);
    socket.close(ignored);
}

class Listener : public std::enable_shared_from_this<Listener> {
public:
    // Once this returns, the port is bound and clients can connect, even before Accept. A failure
    // throws, which Serve turns into its own error.
    Listener(net::io_context& context, const tcp::endpoint& endpoint, Shared& shared)
        : context_(context), acceptor_(context), shared_(shared) {
        acceptor_.open(endpoint.protocol());
        // Has to come before bind to count. It lets a restarted server take the port while old
        // connections linger in the system.
        acceptor_.set_option(net::socket_base::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen(net::socket_base::max_listen_connections);
    }

    unsigned short Port() const { return acceptor_.local_endpoint().port(); }

    void Accept() {
        // The new socket gets a strand of its own, which every later handler of that connection
        // runs on.
        acceptor_.async_accept(
            net::make_strand(context_),
            [self = shared_from_this()](beast::error_code error, tcp::socket socket) {
                self->OnAccept(error, std::move(socket));
            });
    }

    void Stop() {
        net::post(acceptor_.get_executor(), [self = shared_from_this()] {
            beast::error_code ignored;
            self->acceptor_.close(ignored);
        });
    }

private:
    void OnAccept(const beast::error_code& error, tcp::socket socket) {
        // Ends the chain of accepts after a stop; another one here would keep the threads from
        // running out of work.
        if (!acceptor_.is_open() || shared_.stopping) {
            return;
        }
        if (!error) {
            Open(std::move(socket));
        }
        Accept();
    }

    void Open(tcp::socket socket) {
        const std::string peer = PeerOf(socket);
        std::string client = ClientKeyOf(peer);
        if (!TakePlace(peer, client)) {
            shared_.service.Refuse(503, peer);
            return TurnAway(socket);
        }
        shared_.service.ConnectionsOpen(++shared_.open);
        auto session = std::make_shared<Session>(std::move(socket), shared_);
        std::list<std::weak_ptr<Session>>::iterator place;
        {
            const std::lock_guard lock(shared_.mutex);
            place = shared_.sessions.insert(shared_.sessions.end(), session);
        }
        session->Start(place, std::move(client));
    }

    // A place for a connection of `client`: none where it holds its share
    // already; where the server is full, the oldest connection still
    // waiting for its request gives up its place, and only where every one
    // is answering is the newcomer turned away.
    bool TakePlace(const std::string& peer, const std::string& client) {
        // Let go of after the lock: the last hold of a session ends it,
        // and its end takes the lock.
        std::vector<std::shared_ptr<Session>> looked;
        const std::lock_guard lock(shared_.mutex);
        const int perClient = shared_.limits.connectionsPerClient;
        int& held = shared_.openByClient[client];
        if (perClient > 0 && held >= perClient && peer != shared_.limits.uncappedPeer) {
            if (held == 0) {
                shared_.openByClient.erase(client);
            }
            return false;
        }
        if (shared_.open >= shared_.limits.connections && !DropOldestWaiting(looked)) {
            if (held == 0) {
                shared_.openByClient.erase(client);
            }
            return false;
        }
        ++held;
        return true;
    }

    bool DropOldestWaiting(std::vector<std::shared_ptr<Session>>& looked) {
        for (const auto& weak : shared_.sessions) {
            if (auto session = weak.lock()) {
                looked.push_back(std::move(session));
                if (looked.back()->DropIfWaiting()) {
                    return true;
                }
            }
        }
        return false;
    }

    net::io_context& context_;
    tcp::acceptor acceptor_;
    Shared& shared_;
};

void CloseIdle(Shared& shared) {
    // Let go of after the lock, which a session's end takes.
    std::vector<std::shared_ptr<Session>> open;
    {
        const std::lock_guard lock(shared.mutex);
        for (const auto& weak : shared.sessions) {
            if (auto session = weak.lock()) {
                open.push_back(std::move(session));
            }
        }
    }
    for (const auto& session : open) {
        session->CloseIfIdle();
    }
}

}  // namespace

// Splits at the last colon, so "[::1]:8080" gives "::1" and 8080. A port alone (":8080"), a host
// name, trailing characters ("80x") and a port past 65535 give nullopt. Port 0 passes and leaves
// the choice to the system.
std::optional<Listening> ParseListening(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return std::nullopt;
    }
    std::string address = text.substr(0, colon);
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    const std::string_view port(text.data() + colon + 1, text.size() - colon - 1);
    unsigned short number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    beast::error_code invalid;
    net::ip::make_address(address, invalid);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || invalid) {
        return std::nullopt;
    }
    return Listening{address, number};
}

void Serve(const Listening& where, const HttpLimits& limits, HttpService& service,
           const std::function<void(unsigned short)>& ready) {
    net::io_context context(limits.workers);
    Shared shared{.limits = limits, .service = service};
    std::shared_ptr<Listener> listener;
    try {
        listener = std::make_shared<Listener>(
            context, tcp::endpoint(net::ip::make_address(where.address), where.port), shared);
    } catch (const boost::system::system_error& error) {
        throw std::runtime_error(error.code().message());
    }
    net::signal_set signals(context, SIGINT, SIGTERM);
    signals.async_wait([&](const beast::error_code& error, int) {
        if (!error) {
            // The flag goes up before the idle ones are closed: a connection that finishes its
            // answer in between then sees it in Read and doesn't wait for another request.
            shared.stopping = true;
            listener->Stop();
            CloseIdle(shared);
        }
    });
    listener->Accept();
    // Passes on the port really bound, which matters when 0 was asked for. No handler has run yet,
    // as run() comes later.
    ready(listener->Port());
    std::vector<std::thread> workers;
    // From 1, because the calling thread is a worker too: with 4 workers, 3 are started here.
    for (int i = 1; i < limits.workers; ++i) {
        workers.emplace_back([&context] { context.run(); });
    }
    context.run();
    for (std::thread& worker : workers) {
        worker.join();
    }
}

}  // namespace server
