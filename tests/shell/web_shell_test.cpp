// The web shell over real loopback sockets, driven the way the page and outside tools drive it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "shell/call_runner.h"
#include "shell/event_hub.h"
#include "shell/token.h"
#include "shell/web_server.h"
#include "shell/web_shell.h"

namespace kelvo::shell {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using nlohmann::json;

// A latch the slow call waits on, so the test decides when it ends (no sleeps).
class Gate {
public:
    void Open() {
        {
            std::lock_guard lock(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

class FakeApp final : public Application {
public:
    void Startup(const Context&, Host& host) override {
        host_ = &host;
        startupThread = std::this_thread::get_id();
        host.Emit("kelvo:snapshot", json{{"state", "STARTING"}});
        host.Emit("kelvo:snapshot", json{{"state", "SYSTEM_CHECK"}});
    }
    void Shutdown(const Context&) override {
        shutdownRan = true;
        slowGate.Open();
    }
    std::map<std::string, BoundMethod, std::less<>> Bindings() override {
        return {
            {"Count", [this](const json&) -> Result<json> { return ++count; }},
            {"Echo", [](const json& args) -> Result<json> { return args; }},
            {"Fail", [](const json&) -> Result<json> { return Fail(errors::New("Unable to open your default browser.")); }},
            {"Throw", [](const json&) -> Result<json> { throw std::runtime_error("boom"); }},
            {"Thread", [this](const json&) -> Result<json> { return std::this_thread::get_id() != startupThread; }},
            {"Slow",
             [this](const json&) -> Result<json> {
                 slowStarted.Open();
                 slowGate.Wait();
                 return "slow done";
             }},
            {"EmitMany",
             [this](const json& args) -> Result<json> {
                 int n = args.at(0).get<int>();
                 for (int i = 0; i < n; ++i) host_->Emit("kelvo:snapshot", json{{"state", "READY_FOR_AUTH"}, {"n", i}});
                 return n;
             }},
            {"Done",
             [this](const json&) -> Result<json> {
                 host_->Quit();
                 return nullptr;
             }},
        };
    }

    Host* host_ = nullptr;
    std::thread::id startupThread;
    std::atomic<int> count{0};
    std::atomic<bool> shutdownRan{false};
    Gate slowGate;
    Gate slowStarted;
};

struct Reply {
    unsigned status = 0;
    std::string body;
    std::string setCookie;
    std::string location;
    json Json() const { return json::parse(body, nullptr, false); }
};

struct Call {
    std::string target;
    std::string body = "[]";
    std::optional<std::string> token;
    std::optional<std::string> host;
    http::verb verb = http::verb::post;
    std::optional<std::string> cookie;
    std::optional<std::string> origin;
};

// One request over its own connection.
Reply Send(uint16_t port, const Call& call) {
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    http::request<http::string_body> req{call.verb, call.target, 11};
    req.set(http::field::host, call.host.value_or("127.0.0.1:" + std::to_string(port)));
    if (call.token) req.set("X-Kelvo-Token", *call.token);
    if (call.cookie) req.set(http::field::cookie, *call.cookie);
    if (call.origin) req.set(http::field::origin, *call.origin);
    if (call.verb == http::verb::post) {
        req.set(http::field::content_type, "application/json");
        req.body() = call.body;
        req.prepare_payload();
    }
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    return {res.result_int(), res.body(), std::string(res[http::field::set_cookie]), std::string(res[http::field::location])};
}

// Reads Server-Sent Events from one open connection.
class EventStream {
public:
    // With an empty token the stream is asked for on the session cookie alone.
    EventStream(uint16_t port, const std::string& token, const std::string& cookie = {}) : stream_(io_) {
        stream_.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
        std::string request = "GET /__kelvo/events" + (token.empty() ? std::string() : "?token=" + token) +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAccept: text/event-stream\r\n" +
                              (cookie.empty() ? std::string() : "Cookie: " + cookie + "\r\n") + "\r\n";
        net::write(stream_.socket(), net::buffer(request));
        std::string head = readUntil("\r\n\r\n");
        status_ = head.substr(0, head.find("\r\n"));
    }
    const std::string& StatusLine() const { return status_; }

    // The next event as (name, data).
    std::pair<std::string, json> Next() {
        for (;;) {
            std::string block = readUntil("\n\n");
            std::string name, data;
            size_t pos = 0;
            while (pos < block.size()) {
                size_t end = block.find('\n', pos);
                std::string line = block.substr(pos, end - pos);
                pos = end == std::string::npos ? block.size() : end + 1;
                if (line.starts_with("event: ")) name = line.substr(7);
                if (line.starts_with("data: ")) data = line.substr(6);
            }
            if (!name.empty()) return {name, json::parse(data)};
        }
    }

private:
    std::string readUntil(const std::string& delimiter) {
        size_t n = net::read_until(stream_.socket(), net::dynamic_buffer(buffer_), delimiter);
        std::string text = buffer_.substr(0, n);
        buffer_.erase(0, n);
        return text;
    }

    net::io_context io_;
    beast::tcp_stream stream_;
    std::string buffer_;
    std::string status_;
};

// Runs the shell on a thread of its own; the destructor quits it if the test has not.
class RunningShell {
public:
    explicit RunningShell(FakeApp& app, web::Options options = {}) : app_(app) {
        std::promise<std::string> ready;
        auto url = ready.get_future();
        options.openWindow = false;
        options.onReady = [&ready](const std::string& pageUrl) { ready.set_value(pageUrl); };
        runOptions_.window.title = "test";
        runOptions_.assets = &assets_;
        assets_["index.html"] = Asset{"text/html; charset=utf-8", "<!doctype html><title>t</title>"};
        thread_ = std::thread([this, options] { result_ = web::Run(app_, runOptions_, options); finished_ = true; });
        if (url.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the web shell did not become ready";
            return;
        }
        pageUrl = url.get();
        std::string afterHost = pageUrl.substr(std::string("http://127.0.0.1:").size());
        port = static_cast<uint16_t>(std::stoi(afterHost.substr(0, afterHost.find('/'))));
        token = pageUrl.substr(pageUrl.find("#token=") + 7);
    }
    ~RunningShell() {
        if (!finished_ && port != 0) Send(port, Call{"/__kelvo/call/Done", "[]", token});
        if (thread_.joinable()) thread_.join();
    }
    Error Join() {
        thread_.join();
        return result_;
    }

    std::string pageUrl;
    uint16_t port = 0;
    std::string token;

private:
    FakeApp& app_;
    RunOptions runOptions_;
    AssetMap assets_;
    std::thread thread_;
    Error result_;
    std::atomic<bool> finished_{false};
};

TEST(WebShell, PageUrlIsLoopbackWithAFreshTokenPerRun) {
    FakeApp first, second;
    RunningShell a(first), b(second);
    EXPECT_TRUE(a.pageUrl.starts_with("http://127.0.0.1:")) << a.pageUrl;
    EXPECT_EQ(a.pageUrl, "http://127.0.0.1:" + std::to_string(a.port) + "/#token=" + a.token);
    EXPECT_EQ(a.token.size(), 64u);
    EXPECT_NE(a.token, b.token);
    EXPECT_NE(a.port, b.port);
}

TEST(WebShell, RefusesCallsWithoutTheTokenOrFromAForeignHostAndRunsNothing) {
    FakeApp app;
    RunningShell shell(app);
    std::string wrongToken = shell.token;
    wrongToken.back() = wrongToken.back() == '0' ? '1' : '0';
    std::string port = std::to_string(shell.port);
    struct Case {
        std::string name;
        std::optional<std::string> token;
        std::optional<std::string> host;
    } cases[] = {
        {"no token", std::nullopt, std::nullopt},
        {"empty token", std::string(), std::nullopt},
        {"wrong token", wrongToken, std::nullopt},
        {"token prefix", shell.token.substr(0, 32), std::nullopt},
        {"foreign host", shell.token, std::string("evil.example:" + port)},
        {"localhost by name", shell.token, std::string("localhost:" + port)},
        {"host without port", shell.token, std::string("127.0.0.1")},
        {"other port", shell.token, std::string("127.0.0.1:1")},
    };
    for (const Case& c : cases) {
        Reply reply = Send(shell.port, Call{"/__kelvo/call/Count", "[]", c.token, c.host});
        EXPECT_EQ(reply.status, 403u) << c.name;
        // An unknown method is refused the same way, so probing tells nothing without the token.
        Reply unknown = Send(shell.port, Call{"/__kelvo/call/NoSuchMethod", "[]", c.token, c.host});
        EXPECT_EQ(unknown.status, 403u) << c.name;
    }
    EXPECT_EQ(app.count.load(), 0) << "a refused call must not run";

    Reply events = Send(shell.port, Call{"/__kelvo/events?token=" + wrongToken, "", std::nullopt, std::nullopt, http::verb::get});
    EXPECT_EQ(events.status, 403u);
    Reply page = Send(shell.port, Call{"/", "", std::nullopt, std::string("evil.example:" + port), http::verb::get});
    EXPECT_EQ(page.status, 403u);

    Reply accepted = Send(shell.port, Call{"/__kelvo/call/Count", "[]", shell.token});
    EXPECT_EQ(accepted.status, 200u);
    EXPECT_EQ(accepted.Json(), (json{{"result", 1}}));
}

TEST(WebShell, AnswersCallsWithResultErrorOrStatus) {
    FakeApp app;
    RunningShell shell(app);
    struct Case {
        std::string target, body;
        unsigned status;
        json reply;
    } cases[] = {
        {"/__kelvo/call/Echo", R"(["a",2,{"b":true}])", 200, {{"result", json::parse(R"(["a",2,{"b":true}])")}}},
        {"/__kelvo/call/Fail", "[]", 200, {{"error", "Unable to open your default browser."}}},
        {"/__kelvo/call/Throw", "[]", 200, {{"error", "internal error: boom"}}},
        {"/__kelvo/call/Thread", "[]", 200, {{"result", true}}},
        {"/__kelvo/call/NoSuchMethod", "[]", 404, {{"error", "unknown method NoSuchMethod"}}},
        {"/__kelvo/call/Echo", "{}", 400, {{"error", "the request body must be a JSON array of arguments"}}},
        {"/__kelvo/call/Echo", "[1,", 400, {{"error", "the request body must be a JSON array of arguments"}}},
    };
    for (const Case& c : cases) {
        Reply reply = Send(shell.port, Call{c.target, c.body, shell.token});
        EXPECT_EQ(reply.status, c.status) << c.target << " " << c.body;
        EXPECT_EQ(reply.Json(), c.reply) << c.target << " " << c.body;
    }
}

TEST(WebShell, RefusesOversizedRequests) {
    FakeApp app;
    RunningShell shell(app);
    // The announced length alone is refused: the client sends only the head, so it never blocks writing
    // a body the server will not read (a blocked send outlived the closed connection under Wine).
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), shell.port));
    http::request<http::empty_body> req{http::verb::post, "/__kelvo/call/Echo", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(shell.port));
    req.set("X-Kelvo-Token", shell.token);
    req.set(http::field::content_type, "application/json");
    req.content_length(2 * 1024 * 1024);
    http::request_serializer<http::empty_body> head(req);
    http::write_header(stream, head);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    EXPECT_EQ(res.result_int(), 413u);
}

TEST(WebShell, ServesThePageAndTheBridgeScript) {
    FakeApp app;
    RunningShell shell(app);
    Reply index = Send(shell.port, Call{"/", "", std::nullopt, std::nullopt, http::verb::get});
    EXPECT_EQ(index.status, 200u);
    EXPECT_EQ(index.body, "<!doctype html><title>t</title>");
    Reply bridge = Send(shell.port, Call{"/kelvo-bridge.js", "", std::nullopt, std::nullopt, http::verb::get});
    EXPECT_EQ(bridge.status, 200u);
    EXPECT_NE(bridge.body.find("X-Kelvo-Token"), std::string::npos);
    Reply missing = Send(shell.port, Call{"/../../etc/passwd", "", std::nullopt, std::nullopt, http::verb::get});
    EXPECT_EQ(missing.status, 404u);
}

TEST(WebShell, EventsArriveInOrderAndALateSubscriberSeesTheLatestValueOnce) {
    FakeApp app;
    RunningShell shell(app);
    // Subscribing after start-up: the latest snapshot only, not the history.
    EventStream late(shell.port, shell.token);
    EXPECT_EQ(late.StatusLine(), "HTTP/1.1 200 OK");
    auto [name, first] = late.Next();
    EXPECT_EQ(name, "kelvo:snapshot");
    EXPECT_EQ(first, (json{{"state", "SYSTEM_CHECK"}}));

    constexpr int kEvents = 200;
    Reply reply = Send(shell.port, Call{"/__kelvo/call/EmitMany", "[" + std::to_string(kEvents) + "]", shell.token});
    ASSERT_EQ(reply.status, 200u);
    for (int i = 0; i < kEvents; ++i) {
        auto [eventName, data] = late.Next();
        ASSERT_EQ(eventName, "kelvo:snapshot");
        ASSERT_EQ(data.value("n", -1), i) << "events out of order";
    }
    EventStream later(shell.port, shell.token);
    EXPECT_EQ(later.Next().second.value("n", -1), kEvents - 1);
}

TEST(WebShell, ASlowCallDoesNotBlockOtherCalls) {
    FakeApp app;
    RunningShell shell(app);
    auto slow = std::async(std::launch::async, [&] { return Send(shell.port, Call{"/__kelvo/call/Slow", "[]", shell.token}); });
    app.slowStarted.Wait();
    for (int i = 0; i < 3; ++i) {
        Reply quick = Send(shell.port, Call{"/__kelvo/call/Count", "[]", shell.token});
        EXPECT_EQ(quick.status, 200u);
    }
    EXPECT_EQ(app.count.load(), 3);
    app.slowGate.Open();
    Reply done = slow.get();
    EXPECT_EQ(done.Json(), (json{{"result", "slow done"}}));
}

TEST(WebShell, QuitRunsShutdownThenRunReturns) {
    FakeApp app;
    RunningShell shell(app);
    EventStream events(shell.port, shell.token);
    events.Next();
    // A call still running when the page asks to quit is joined before Run returns.
    auto slow = std::async(std::launch::async, [&] { return Send(shell.port, Call{"/__kelvo/call/Slow", "[]", shell.token}); });
    app.slowStarted.Wait();
    Reply done = Send(shell.port, Call{"/__kelvo/call/Done", "[]", shell.token});
    EXPECT_EQ(done.Json(), (json{{"result", nullptr}}));
    Error err = shell.Join();
    EXPECT_FALSE(err) << err.Message();
    EXPECT_TRUE(app.shutdownRan.load());
    slow.wait();
    // The server is gone with the run.
    net::io_context io;
    tcp::socket socket(io);
    beast::error_code ec;
    socket.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), shell.port), ec);
    EXPECT_TRUE(ec) << "the page server still accepts connections";
}

// The server as the window the shell opens meets it: its address carries the launch code, not the token.
class LaunchedServer {
public:
    explicit LaunchedServer(FakeApp& app) {
        assets_["index.html"] = Asset{"text/html; charset=utf-8", "<!doctype html><title>t</title>"};
        web::ServerSetup setup;
        setup.page = &assets_;
        setup.token = NewToken().value_or("");
        setup.bindings = app.Bindings();
        setup.events = &events_;
        setup.calls = &calls_;
        token = setup.token;
        Result<std::unique_ptr<web::Server>> started = web::Server::Start(std::move(setup));
        if (!started) {
            ADD_FAILURE() << started.error().Message();
            return;
        }
        server_ = std::move(*started);
        port = server_->Port();
        launchUrl = server_->LaunchUrl();
        origin = "http://127.0.0.1:" + std::to_string(port);
        launchTarget = launchUrl.substr(origin.size());
    }
    ~LaunchedServer() {
        calls_.Close();
        if (server_) server_->Stop();
    }

    // The cookie a browser would send back: the Set-Cookie value up to its first attribute.
    static std::string CookieOf(const Reply& reply) { return reply.setCookie.substr(0, reply.setCookie.find(';')); }

    uint16_t port = 0;
    std::string token, launchUrl, launchTarget, origin;

private:
    AssetMap assets_;
    EventHub events_;
    CallRunner calls_;
    std::unique_ptr<web::Server> server_;
};

TEST(WebShellLaunch, TheCodeIsTradedForABrowserMemorySessionThatOnlyThePagesOwnCallsMayUse) {
    FakeApp app;
    LaunchedServer server(app);
    ASSERT_TRUE(server.launchUrl.starts_with(server.origin + "/__kelvo/launch?code=")) << server.launchUrl;
    EXPECT_EQ(server.launchUrl.find(server.token), std::string::npos) << "the window's address carries the page token";

    Reply traded = Send(server.port, Call{server.launchTarget, "", std::nullopt, std::nullopt, http::verb::get});
    EXPECT_EQ(traded.status, 303u);
    EXPECT_EQ(traded.location, "/");
    std::string cookie = LaunchedServer::CookieOf(traded);
    ASSERT_TRUE(cookie.starts_with("kelvo-session=")) << traded.setCookie;
    std::string session = cookie.substr(std::string("kelvo-session=").size());
    EXPECT_EQ(session.size(), 64u);
    EXPECT_NE(session, server.token);
    EXPECT_EQ(server.launchUrl.find(session), std::string::npos);
    // No Expires or Max-Age: the browser keeps it in memory only, never in its profile.
    EXPECT_EQ(traded.setCookie, cookie + "; Path=/; HttpOnly; SameSite=Strict");

    Reply call = Send(server.port, Call{"/__kelvo/call/Count", "[]", std::nullopt, std::nullopt, http::verb::post,
                                        "theme=dark; " + cookie, server.origin});
    EXPECT_EQ(call.status, 200u) << call.body;
    EXPECT_EQ(call.Json(), (json{{"result", 1}}));
    EventStream events(server.port, "", cookie);
    EXPECT_EQ(events.StatusLine(), "HTTP/1.1 200 OK");

    std::string wrongSession = cookie;
    wrongSession.back() = wrongSession.back() == '0' ? '1' : '0';
    struct Refused {
        const char* name;
        std::optional<std::string> cookie;
        std::optional<std::string> origin;
    } refused[] = {
        {"no origin (not the page's own call)", cookie, std::nullopt},
        {"another port's page", cookie, std::string("http://127.0.0.1:1")},
        {"an opaque origin", cookie, std::string("null")},
        {"another site", cookie, std::string("http://evil.example")},
        {"a wrong session", wrongSession, server.origin},
        {"an empty session", std::string("kelvo-session="), server.origin},
        {"no cookie", std::nullopt, server.origin},
    };
    for (const Refused& c : refused) {
        Reply reply = Send(server.port, Call{"/__kelvo/call/Count", "[]", std::nullopt, std::nullopt, http::verb::post, c.cookie, c.origin});
        EXPECT_EQ(reply.status, 403u) << c.name;
    }
    EXPECT_EQ(app.count.load(), 1) << "a refused call ran";
    EXPECT_EQ(EventStream(server.port, "", wrongSession).StatusLine(), "HTTP/1.1 403 Forbidden");
}

TEST(WebShellLaunch, ASecondUseOfTheCodeRevokesTheSessionWhoeverTookIt) {
    FakeApp app;
    LaunchedServer server(app);
    std::string wrongTarget = server.launchTarget;
    wrongTarget.back() = wrongTarget.back() == '0' ? '1' : '0';
    struct Refused {
        const char* name;
        std::string target;
        http::verb verb;
        unsigned status;
    } wrong[] = {
        {"a wrong code", wrongTarget, http::verb::get, 403},
        {"no code", "/__kelvo/launch", http::verb::get, 403},
        {"the code by POST", server.launchTarget, http::verb::post, 405},
    };
    for (const Refused& c : wrong) {
        Reply reply = Send(server.port, Call{c.target, "", std::nullopt, std::nullopt, c.verb});
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_TRUE(reply.setCookie.empty()) << c.name;
    }

    // None of those spent the code.
    Reply first = Send(server.port, Call{server.launchTarget, "", std::nullopt, std::nullopt, http::verb::get});
    ASSERT_EQ(first.status, 303u);
    std::string cookie = LaunchedServer::CookieOf(first);
    Call count{"/__kelvo/call/Count", "[]", std::nullopt, std::nullopt, http::verb::post, cookie, server.origin};
    EXPECT_EQ(Send(server.port, count).status, 200u);

    // Whoever read the address and came first, the session stops working for both.
    Reply second = Send(server.port, Call{server.launchTarget, "", std::nullopt, std::nullopt, http::verb::get});
    EXPECT_EQ(second.status, 403u);
    EXPECT_TRUE(second.setCookie.empty());
    EXPECT_NE(second.body.find("used twice"), std::string::npos) << second.body;
    EXPECT_EQ(Send(server.port, count).status, 403u);
    EXPECT_EQ(EventStream(server.port, "", cookie).StatusLine(), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(Send(server.port, Call{server.launchTarget, "", std::nullopt, std::nullopt, http::verb::get}).status, 403u);
    EXPECT_EQ(app.count.load(), 1);
    // The token's way in is a different door and stays open.
    EXPECT_EQ(Send(server.port, Call{"/__kelvo/call/Count", "[]", server.token}).status, 200u);
}

}  // namespace
}  // namespace kelvo::shell
