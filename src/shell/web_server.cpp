#include "shell/web_server.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "platform/exclusive_port.h"
#include "shell/token.h"

namespace kelvo::shell::web {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// A page sends small JSON arguments; anything larger is not ours.
constexpr size_t kHeaderLimitBytes = 16 * 1024;
// A request over either limit gets a 413 from onRead, and the connection closes after that reply.
constexpr size_t kBodyLimitBytes = 1024 * 1024;
// Checked when a connection is accepted: with 64 sessions alive, the next connection is closed at
// once with no reply. Session's constructor and destructor keep the count.
constexpr size_t kMaxConnections = 64;
// Covers each read of a request and each write of a reply. An event stream turns it off once
// started, because it stays open while idle.
constexpr auto kIoTimeout = std::chrono::seconds(30);

}  // namespace

// Everything the server's thread works on. Server holds it by unique_ptr, so its address stays
// fixed for the handlers and sessions that keep a raw pointer or reference to it.
struct Server::State {
    ServerSetup setup;
    // Before io: the sessions that io destroys last still count themselves out.
    std::atomic<size_t> connections{0};
    // Concurrency hint of one: only the thread started in Start runs this context.
    net::io_context io{1};
    tcp::acceptor acceptor{io};
    std::string expectedHost;
    std::string expectedOrigin;
    uint16_t port = 0;
    // The window's way in; touched on the server's thread only, once started.
    std::string launchCode;
    // Start time plus kLaunchCodeLifetime. A right code presented after this is refused.
    std::chrono::steady_clock::time_point launchDeadline;
    // Set by the first successful launch. A later right code then clears session instead of
    // granting a new one.
    bool launchSpent = false;
    // TokensEqual never matches an empty expected value, so an empty session admits no cookie at
    // all.
    std::string session;  // empty: no session, or revoked
    std::thread thread;
    // Makes Stop run once, so the destructor's call after an explicit Stop does nothing.
    bool stopped = false;

    void accept();
};

namespace {

// Beast speaks boost::string_view; the rest of the program std::string_view.
beast::string_view Bv(std::string_view text) { return {text.data(), text.size()}; }
// The view points into the request's storage and is valid only while that request lives.
std::string_view Sv(beast::string_view text) { return {text.data(), text.size()}; }

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Both views point into the request target and are valid only while the request lives.
struct Target {
    std::string_view path;
    std::string_view query;
};

// E.g. "/__kelvo/events?token=ab" gives path "/__kelvo/events" and query "token=ab". Only the
// first '?' splits, and with no '?' the query is empty.
Target SplitTarget(std::string_view target) {
    size_t question = target.find('?');
    if (question == std::string_view::npos) return {target, {}};
    return {target.substr(0, question), target.substr(question + 1)};
}

// The value of name in a query string, without percent-decoding (the token never needs it).
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view name) {
    // Pairs without '=' are skipped. The first pair whose name matches wins, so "code=1&code=2"
    // yields "1".
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    }
    return std::nullopt;
}

// The value of name in a Cookie header ("a=1; b=2").
std::optional<std::string_view> CookieValue(std::string_view header, std::string_view name) {
    // Leading spaces of each pair are dropped, so in "a=1; b=2" the value of b is "2". Trailing
    // spaces and quotes are kept in the value.
    while (!header.empty()) {
        size_t semicolon = header.find(';');
        std::string_view pair = header.substr(0, semicolon);
        header = semicolon == std::string_view::npos ? std::string_view() : header.substr(semicolon + 1);
        while (pair.starts_with(' ')) pair.remove_prefix(1);
        size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    }
    return std::nullopt;
}

// One connection. It is destroyed when the last handler holding it finishes without queueing
// another, which closes any event subscription and counts the connection out.
class Session : public std::enable_shared_from_this<Session> {
public:
    // The count rises before Start queues any work, so accept sees this session at once.
    Session(tcp::socket socket, Server::State& server) : stream_(std::move(socket)), server_(server) {
        ++server_.connections;
    }
    ~Session() {
        if (subscription_) subscription_->Close();
        --server_.connections;
    }

    void Start() { readRequest(); }

private:
    // A beast parser reads a single message, so each request gets a fresh one. buffer_ is kept, so
    // bytes of a following request already read are not lost.
    void readRequest() {
        parser_.emplace();
        parser_->header_limit(kHeaderLimitBytes);
        parser_->body_limit(kBodyLimitBytes);
        stream_.expires_after(kIoTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
    }

    // An oversized request gets its 413 with keep-alive off, so the connection closes after the
    // reply. Any other error, such as a timeout or end of stream, closes the connection with no
    // reply.
    void onRead(beast::error_code ec) {
        if (ec == http::error::body_limit || ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            Response res{http::status::payload_too_large, 11};
            res.set(http::field::content_type, "text/plain; charset=utf-8");
            res.body() = "request too large";
            send(std::move(res), false);
            return;
        }
        if (ec) return close();
        handle(parser_->release());
    }

    // Checks run in this order: the Host header, then the call, events and launch paths, then
    // other API paths as 404, then files. The reply lambdas capture by reference and send at once.
    void handle(Request req) {
        const bool keepAlive = req.keep_alive();
        const unsigned version = req.version();
        auto reply = [&](http::status status, std::string_view contentType, std::string body) {
            Response res{status, version};
            res.set(http::field::content_type, Bv(contentType));
            res.body() = std::move(body);
            send(std::move(res), keepAlive);
        };
        auto replyJson = [&](http::status status, const PageJson& body) {
            reply(status, "application/json; charset=utf-8", ToJsonText(body));
        };

        Target target = SplitTarget(Sv(req.target()));
        bool isApi = target.path.starts_with("/__kelvo/");
        // Every route, files included, needs the exact Host. API paths get a JSON refusal, all
        // others plain text.
        if (Sv(req[http::field::host]) != server_.expectedHost) {
            if (isApi) return replyJson(http::status::forbidden, {{"error", "forbidden"}});
            return reply(http::status::forbidden, "text/plain; charset=utf-8", "forbidden");
        }

        if (target.path.starts_with(kCallPrefix)) {
            if (req.method() != http::verb::post)
                return replyJson(http::status::method_not_allowed, {{"error", "method not allowed"}});
            // A cookie travels with any request the browser makes; only the page's own script sends its
            // origin with a call, so a call on the cookie alone must come from the page's origin.
            bool allowed = TokensEqual(Sv(req[Bv(kTokenHeader)]), server_.setup.token) ||
                           (inSession(req) && Sv(req[http::field::origin]) == server_.expectedOrigin);
            // A valid token header is enough on its own. The cookie counts only together with the
            // page's Origin.
            if (!allowed) return replyJson(http::status::forbidden, {{"error", "forbidden"}});
            // The name is whatever follows the prefix, looked up as it is, with no decoding.
            std::string_view name = target.path.substr(kCallPrefix.size());
            auto binding = server_.setup.bindings.find(name);
            if (binding == server_.setup.bindings.end())
                return replyJson(http::status::not_found, {{"error", fmt::format("unknown method {}", name)}});
            // With no callback and exceptions off, bad JSON gives a discarded value rather than a
            // throw. Objects and scalars are refused too, so "[]" is the smallest accepted body.
            nlohmann::json args = nlohmann::json::parse(req.body(), nullptr, false);
            if (args.is_discarded() || !args.is_array())
                return replyJson(http::status::bad_request, {{"error", "the request body must be a JSON array of arguments"}});
            return runCall(binding->second, std::move(args), version, keepAlive);
        }

        // Here the token comes from the query rather than a header. The cookie alone is also
        // accepted, with no Origin check.
        if (target.path == kEventsPath) {
            if (req.method() != http::verb::get)
                return replyJson(http::status::method_not_allowed, {{"error", "method not allowed"}});
            std::optional<std::string_view> token = QueryValue(target.query, "token");
            bool allowed = (token && TokensEqual(*token, server_.setup.token)) || inSession(req);
            if (!allowed) return replyJson(http::status::forbidden, {{"error", "forbidden"}});
            return startEvents();
        }

        if (target.path == kLaunchPath) {
            if (req.method() != http::verb::get)
                return reply(http::status::method_not_allowed, "text/plain; charset=utf-8", "method not allowed");
            return launch(QueryValue(target.query, "code"), version);
        }

        // Unknown API paths never fall through to the page's files.
        if (isApi) return replyJson(http::status::not_found, {{"error", "not found"}});
        if (req.method() != http::verb::get && req.method() != http::verb::head)
            return reply(http::status::method_not_allowed, "text/plain; charset=utf-8", "method not allowed");
        serveFile(target.path, req.method() == http::verb::head, version, keepAlive);
    }

    // A missing cookie header yields an empty view, so CookieValue finds nothing and the check
    // fails.
    bool inSession(const Request& req) const {
        std::optional<std::string_view> presented = CookieValue(Sv(req[http::field::cookie]), kSessionCookie);
        return presented && TokensEqual(*presented, server_.session);
    }

    // Trades the launch code for the session cookie, once.
    void launch(std::optional<std::string_view> code, unsigned version) {
        // Every refusal closes the connection.
        auto refuse = [&](std::string_view why) {
            Response res{http::status::forbidden, version};
            res.set(http::field::content_type, "text/plain; charset=utf-8");
            res.body() = std::string(why);
            send(std::move(res), false);
        };
        // The code is checked first, so a wrong or missing code never revokes the session; only a
        // second right code does.
        if (!code || !TokensEqual(*code, server_.launchCode)) return refuse("forbidden");
        if (server_.launchSpent) {
            // Whoever came first may not have been the window: nobody keeps the session.
            server_.session.clear();
            return refuse("This window's address was used twice, so it no longer works. Close the window and start the application again.");
        }
        if (std::chrono::steady_clock::now() > server_.launchDeadline)
            return refuse("This window's address has expired. Close the window and start the application again.");
        Result<std::string> session = NewToken();
        if (!session) return refuse("the session could not be started");
        server_.launchSpent = true;
        server_.session = std::move(*session);
        // A 303 to "/" sets the cookie. HttpOnly hides it from page script, and SameSite=Strict
        // keeps it off requests started by other sites.
        Response res{http::status::see_other, version};
        res.set(http::field::location, "/");
        res.set(http::field::set_cookie,
                fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kSessionCookie, server_.session));
        send(std::move(res), false);
    }

    // The bridge path is checked before the asset map. "/" maps to "index.html", and any other
    // path drops its leading slash, so "/assets/app.js" becomes "assets/app.js".
    void serveFile(std::string_view path, bool headOnly, unsigned version, bool keepAlive) {
        std::string_view contentType;
        std::string_view bytes;
        bool found = false;
        if (path == kBridgePath) {
            contentType = "text/javascript; charset=utf-8";
            bytes = server_.setup.bridgeScript;
            found = true;
        } else if (server_.setup.page) {
            std::string_view key = path == "/" ? std::string_view("index.html") : path.substr(1);
            auto asset = server_.setup.page->find(key);
            if (asset != server_.setup.page->end()) {
                contentType = asset->second.contentType;
                bytes = asset->second.bytes;
                found = true;
            }
        }
        Response res{found ? http::status::ok : http::status::not_found, version};
        res.set(http::field::content_type, Bv(found ? contentType : std::string_view("text/plain; charset=utf-8")));
        std::string body = found ? std::string(bytes) : std::string("not found");
        // HEAD reports the length GET would send and writes only the header.
        if (headOnly) {
            res.content_length(body.size());
            send(std::move(res), keepAlive, /*bodyless=*/true);
            return;
        }
        res.body() = std::move(body);
        send(std::move(res), keepAlive);
    }

    // InvokeBound runs on the call runner's thread. Its result is posted to this connection's
    // executor, so the reply is written on the server's thread, and self keeps the session alive
    // until then.
    void runCall(const BoundMethod& method, nlohmann::json args, unsigned version, bool keepAlive) {
        auto self = shared_from_this();
        bool started = server_.setup.calls->Start([self, &method, args = std::move(args), version, keepAlive] {
            PageJson outcome = InvokeBound(method, args);
            net::post(self->stream_.get_executor(), [self, outcome = std::move(outcome), version, keepAlive] {
                Response res{http::status::ok, version};
                res.set(http::field::content_type, "application/json; charset=utf-8");
                res.body() = ToJsonText(outcome);
                self->send(std::move(res), keepAlive);
            });
        });
        // When the runner refuses the call, the reply is a 503 and the connection closes.
        if (!started) {
            Response res{http::status::service_unavailable, version};
            res.set(http::field::content_type, "application/json; charset=utf-8");
            res.body() = ToJsonText({{"error", "the application is not accepting calls"}});
            send(std::move(res), false);
        }
    }

    // Every reply gets no-store and nosniff. The message is put on the heap because the write
    // needs it alive until its handler runs; after that, keep-alive reads the next request,
    // otherwise the connection closes.
    void send(Response res, bool keepAlive, bool bodyless = false) {
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
        res.keep_alive(keepAlive);
        if (!bodyless) res.prepare_payload();
        auto message = std::make_shared<Response>(std::move(res));
        stream_.expires_after(kIoTimeout);
        auto write = [self = shared_from_this(), message, keepAlive](beast::error_code ec, size_t) {
            if (ec || !keepAlive) return self->close();
            self->readRequest();
        };
        // prepare_payload was skipped for HEAD, so the Content-Length set by serveFile stays in
        // place. The serializer is shared so it outlives the header write.
        if (bodyless) {
            auto serializer = std::make_shared<http::response_serializer<http::string_body>>(*message);
            http::async_write_header(stream_, *serializer,
                                     [serializer, write](beast::error_code ec, size_t n) { write(ec, n); });
        } else {
            http::async_write(stream_, *message, std::move(write));
        }
    }

    // Server-Sent Events: the response has no length and ends when either side closes the connection.
    void startEvents() {
        // The header is written raw instead of through beast, so no length is sent. The ":
        // connected" line is an event-stream comment, which the page ignores.
        pending_ =
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/event-stream\r\n"
            "Cache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Connection: close\r\n\r\n"
            ": connected\n\n";
        // The subscriber holds only a weak pointer, so it never keeps a closed session alive. It
        // may fire on any thread and posts the flush to the server's thread.
        std::weak_ptr<Session> weak = weak_from_this();
        auto executor = stream_.get_executor();
        subscription_ = server_.setup.events->Subscribe([weak, executor] {
            net::post(executor, [weak] {
                if (auto self = weak.lock()) self->flushEvents();
            });
        });
        flushEvents();
        // The page never sends anything more; a completed read means the connection is gone.
        stream_.expires_never();
        // This read holds self, so it is what keeps an event session alive while idle.
        stream_.socket().async_read_some(net::buffer(drain_), [self = shared_from_this()](beast::error_code, size_t) {
            self->close();
        });
    }

    // Only one write is in flight at a time. Events that arrive during a write gather in pending_
    // and go out in the next write, started from the completion handler, so their order is kept.
    void flushEvents() {
        if (!subscription_ || closed_) return;
        for (EventMessage& event : subscription_->Take())
            pending_ += fmt::format("event: {}\ndata: {}\n\n", event.name, event.json);
        if (writing_ || pending_.empty()) return;
        writing_ = true;
        inFlight_.swap(pending_);
        pending_.clear();
        net::async_write(stream_.socket(), net::buffer(inFlight_),
                         [self = shared_from_this()](beast::error_code ec, size_t) {
                             self->writing_ = false;
                             self->inFlight_.clear();
                             if (ec) return self->close();
                             self->flushEvents();
                         });
    }

    // Repeated calls do nothing. Closing the socket cancels pending operations, and their handlers
    // then release the session.
    void close() {
        if (closed_) return;
        closed_ = true;
        if (subscription_) subscription_->Close();
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

    beast::tcp_stream stream_;
    Server::State& server_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<EventHub::Subscription> subscription_;
    std::string pending_;
    std::string inFlight_;
    bool writing_ = false;
    bool closed_ = false;
    char drain_[64];
};

}  // namespace

// On an abort or a closed acceptor the loop ends; on any other error it keeps accepting. The count
// includes only sessions already constructed.
void Server::State::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec) {
            if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
            return accept();
        }
        if (connections.load() >= kMaxConnections) {
            beast::error_code ignored;
            socket.close(ignored);
        } else {
            // Start's read handler takes over the only shared_ptr to the new session.
            std::make_shared<Session>(std::move(socket), *this)->Start();
        }
        accept();
    });
}

// Each step that fails returns an error, and the listener state is discarded with it.
Result<std::unique_ptr<Server>> Server::Start(ServerSetup setup) {
    auto state = std::make_unique<State>();
    state->setup = std::move(setup);
    state->launchCode = TRY(NewToken());
    state->launchDeadline = std::chrono::steady_clock::now() + kLaunchCodeLifetime;
    beast::error_code ec;
    // Port 0 lets the system pick a free port, which is read back after listen.
    tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
    state->acceptor.open(endpoint.protocol(), ec);
    // The socket is made exclusive after it is opened and before it is bound.
    if (!ec)
        if (Error exclusive = platform::net::TakePortExclusively(static_cast<std::uintptr_t>(state->acceptor.native_handle())))
            return Fail(errors::Wrap(exclusive, "listen on 127.0.0.1: %w"));
    if (!ec) state->acceptor.bind(endpoint, ec);
    if (!ec) state->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return Fail(errors::Errorf("listen on 127.0.0.1: {}", ec.message()));
    state->port = state->acceptor.local_endpoint(ec).port();
    if (ec) return Fail(errors::Errorf("listen on 127.0.0.1: {}", ec.message()));
    state->expectedHost = fmt::format("127.0.0.1:{}", state->port);
    state->expectedOrigin = "http://" + state->expectedHost;
    state->accept();
    State* raw = state.get();
    // The thread runs until io.stop is called, since accept always keeps work pending.
    state->thread = std::thread([raw] { raw->io.run(); });
    return std::unique_ptr<Server>(new Server(std::move(state)));
}

Server::Server(std::unique_ptr<State> state) : state_(std::move(state)) {}

uint16_t Server::Port() const { return state_->port; }

// The token goes in the fragment, which browsers do not send in the request.
std::string Server::PageUrl() const {
    return fmt::format("http://127.0.0.1:{}/#token={}", state_->port, state_->setup.token);
}

// This URL works once, and only before launchDeadline.
std::string Server::LaunchUrl() const {
    return fmt::format("http://127.0.0.1:{}{}?code={}", state_->port, kLaunchPath, state_->launchCode);
}

// The acceptor is closed on the server's thread by a posted task; join waits until io.run returns.
void Server::Stop() {
    if (state_->stopped) return;
    state_->stopped = true;
    net::post(state_->io, [state = state_.get()] {
        beast::error_code ignored;
        state->acceptor.close(ignored);
        state->io.stop();
    });
    if (state_->thread.joinable()) state_->thread.join();
    // Connections still open are closed when their handlers are destroyed with the io_context.
}

Server::~Server() { Stop(); }

}  // namespace kelvo::shell::web
