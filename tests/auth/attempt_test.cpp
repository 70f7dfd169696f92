// Sign-in attempts on real loopback sockets, answered through the platform's HTTP client (libcurl on
// Linux, WinHTTP under Wine).
#include <thread>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "auth/attempt.h"
#include "core/url.h"
#include "platform/http.h"

namespace kelvo::auth {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;

constexpr auto kPatience = 20s;  // bound of every wait; each ends as soon as its condition holds

struct Answer {
    int status = 0;
    std::string body;
    Error err;
};

Answer send(const std::string& address, std::string method = "GET") {
    auto [ctx, cancel] = WithTimeout(Context::Background(), kPatience);
    auto reply = platform::http::Do(ctx, {.method = std::move(method), .url = address}, {.timeout = kPatience});
    cancel();
    if (!reply) return {.err = reply.error()};
    return {.status = reply->statusCode, .body = reply->body};
}

std::string callbackWith(const Attempt& attempt, std::string_view query) {
    return attempt.transaction.CallbackURL + "?" + std::string(query);
}

// True once nothing accepts connections on the attempt's port any more.
bool listenerClosed(const Attempt& attempt) {
    net::io_context io;
    net::ip::tcp::socket socket(io);
    uint16_t port = static_cast<uint16_t>(std::stoi(url::Parse(attempt.transaction.CallbackURL)->Port()));
    boost::system::error_code ec;
    socket.connect({net::ip::make_address("127.0.0.1"), port}, ec);
    return static_cast<bool>(ec);
}

struct Started {
    std::shared_ptr<Attempt> attempt;
    Context ctx;
    CancelFunc cancel;
};

Started start(Duration limit = kPatience, AttemptOptions options = {}) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), limit);
    auto attempt = StartAttempt(ctx, "https://members.example", logsafe::Logger(), options);
    EXPECT_TRUE(attempt) << attempt.error().Message();
    return {attempt ? *attempt : nullptr, ctx, cancel};
}

TEST(Attempt, ValidCallbackDeliversTheReferenceAndStopsTheListener) {
    auto [attempt, ctx, cancel] = start();
    ASSERT_TRUE(attempt);
    EXPECT_TRUE(attempt->transaction.CallbackURL.starts_with("http://127.0.0.1:"));
    Answer page = send(callbackWith(*attempt, "state=" + attempt->transaction.State + "&conn_ref=ref%2B1%20x"));
    ASSERT_FALSE(page.err) << page.err.Message();
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>Authentication Complete</title>"), std::string::npos) << page.body;

    AttemptOutcome outcome = attempt->Wait(ctx);
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(outcome.result->ConnRef, "ref+1 x");
    // The attempt stops on its own after the callback.
    auto deadline = Clock::now() + kPatience;
    while (!listenerClosed(*attempt) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(listenerClosed(*attempt));
    attempt->Stop(Context::Background());  // later calls do nothing
    cancel();
}

TEST(Attempt, WrongStateLeavesTheAttemptListeningForTheRightOne) {
    auto [attempt, ctx, cancel] = start();
    ASSERT_TRUE(attempt);
    struct Case { std::string method, target; int status; std::string body; } refused[] = {
        {"GET", "?state=forged&conn_ref=r", 400, "Authentication state did not match.\n"},
        // The attempt's own state with one character more, or one less, is still someone else's.
        {"GET", "?state=" + attempt->transaction.State + "A&conn_ref=r", 400, "Authentication state did not match.\n"},
        {"GET", "?state=" + attempt->transaction.State.substr(0, attempt->transaction.State.size() - 1) + "&conn_ref=r",
         400, "Authentication state did not match.\n"},
        {"GET", "?conn_ref=r", 400, "Missing authentication state.\n"},
        {"POST", "?state=" + attempt->transaction.State + "&conn_ref=r", 405, "Method not allowed.\n"},
        {"GET", "deeper/?state=" + attempt->transaction.State + "&conn_ref=r", 404, "404 page not found\n"},
    };
    for (const auto& c : refused) {
        Answer answer = send(attempt->transaction.CallbackURL + c.target, c.method);
        ASSERT_FALSE(answer.err) << answer.err.Message();
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(answer.body, c.body) << c.method << " " << c.target;
    }
    EXPECT_FALSE(attempt->Results.TryReceive());
    EXPECT_FALSE(attempt->Errors.TryReceive());

    Answer page = send(callbackWith(*attempt, "state=" + attempt->transaction.State + "&conn_ref=abc"));
    EXPECT_EQ(page.status, 200);
    AttemptOutcome outcome = attempt->Wait(ctx);
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(outcome.result->ConnRef, "abc");
    cancel();
}

TEST(Attempt, CallbackWithoutReferenceEndsTheAttemptWithItsError) {
    auto [attempt, ctx, cancel] = start();
    ASSERT_TRUE(attempt);
    Answer answer = send(callbackWith(*attempt, "state=" + attempt->transaction.State));
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, "The authentication response did not include a connection reference.\n");
    AttemptOutcome outcome = attempt->Wait(ctx);
    ASSERT_TRUE(outcome.callbackError);
    EXPECT_EQ(outcome.callbackError.Message(), "The authentication response did not include a connection reference.");
    auto deadline = Clock::now() + kPatience;
    while (!listenerClosed(*attempt) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(listenerClosed(*attempt));
    cancel();
}

TEST(Attempt, EndOfTheCallersContextEndsTheWaitAndTheListener) {
    struct Case { std::string name; Duration limit; bool cancelNow; std::string want; } cases[] = {
        {"cancelled", kPatience, true, "context canceled"},
        {"time limit", 50ms, false, "context deadline exceeded"},
    };
    for (const auto& c : cases) {
        auto [attempt, ctx, cancel] = start(c.limit);
        ASSERT_TRUE(attempt);
        if (c.cancelNow) cancel();
        AttemptOutcome outcome = attempt->Wait(ctx);
        EXPECT_FALSE(outcome.result) << c.name;
        EXPECT_EQ(outcome.contextError.Message(), c.want) << c.name;
        auto deadline = Clock::now() + kPatience;
        while (!listenerClosed(*attempt) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(listenerClosed(*attempt)) << c.name;
        // A late redirect of the browser finds nobody listening.
        Answer late = send(callbackWith(*attempt, "state=" + attempt->transaction.State + "&conn_ref=r"));
        EXPECT_TRUE(late.err) << c.name;
        cancel();
    }
}

TEST(Attempt, StopEndsWithinTheGraceEvenWhenARequestHangs) {
    auto [attempt, ctx, cancel] = start(kPatience, {.stopGrace = 200ms});
    ASSERT_TRUE(attempt);
    // A request whose header never ends keeps its connection busy.
    net::io_context io;
    net::ip::tcp::socket hanging(io);
    uint16_t port = static_cast<uint16_t>(std::stoi(url::Parse(attempt->transaction.CallbackURL)->Port()));
    hanging.connect({net::ip::make_address("127.0.0.1"), port});
    net::write(hanging, net::buffer(std::string("GET /kelvo_connect/?state=x HTTP/1.1\r\nHost: 127")));
    std::this_thread::sleep_for(50ms);  // let the server read the first bytes

    auto started = Clock::now();
    attempt->Stop(Context::Background());
    EXPECT_LT(Clock::now() - started, 4s);  // bounded by the grace, never the 5-second header limit
    EXPECT_TRUE(listenerClosed(*attempt));
    // The hanging connection was closed by the server.
    char byte;
    boost::system::error_code ec;
    hanging.read_some(net::buffer(&byte, 1), ec);
    EXPECT_TRUE(ec);
    cancel();
}

// True when the server closes the connection (the read ends) before the patience runs out.
bool closedByServer(net::io_context& io, net::ip::tcp::socket& socket) {
    bool closed = false;
    char byte;
    net::steady_timer patience(io, kPatience);
    socket.async_read_some(net::buffer(&byte, 1), [&](boost::system::error_code ec, size_t read) {
        closed = ec && ec != net::error::operation_aborted && read == 0;
        patience.cancel();
    });
    patience.async_wait([&](boost::system::error_code ec) {
        if (!ec) socket.cancel();
    });
    io.restart();
    io.run();
    return closed;
}

TEST(Attempt, HeaderTimeOutClosesSilentAndSlowConnectionsButNotIdleOnes) {
    auto [attempt, ctx, cancel] = start(kPatience, {.readHeaderTimeout = 200ms});
    ASSERT_TRUE(attempt);
    uint16_t port = static_cast<uint16_t>(std::stoi(url::Parse(attempt->transaction.CallbackURL)->Port()));
    net::io_context io;
    net::ip::tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);

    net::ip::tcp::socket silent(io), slow(io), keptAlive(io);
    silent.connect(endpoint);
    slow.connect(endpoint);
    net::write(slow, net::buffer(std::string("GET /kelvo_connect/ HTTP/1.1\r\nHo")));

    // A connection that has been served once may wait for its next request as long as it likes.
    namespace http = boost::beast::http;
    keptAlive.connect(endpoint);
    auto ask = [&] {
        http::request<http::empty_body> req{http::verb::get, "/kelvo_connect/?state=wrong&conn_ref=r", 11};
        req.set(http::field::host, "127.0.0.1");
        http::write(keptAlive, req);
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(keptAlive, buffer, res);
        return res.result_int();
    };
    EXPECT_EQ(ask(), 400u);

    EXPECT_TRUE(closedByServer(io, silent));
    EXPECT_TRUE(closedByServer(io, slow));
    EXPECT_EQ(ask(), 400u);  // still open well after the header time-out
    EXPECT_FALSE(attempt->Results.TryReceive());
    cancel();
}

TEST(Attempt, EachAttemptHasItsOwnListenerAndState) {
    auto first = start();
    auto second = start();
    ASSERT_TRUE(first.attempt && second.attempt);
    EXPECT_NE(first.attempt->transaction.CallbackURL, second.attempt->transaction.CallbackURL);
    EXPECT_NE(first.attempt->transaction.State, second.attempt->transaction.State);
    // The state of one attempt means nothing to the other.
    Answer crossed = send(callbackWith(*second.attempt, "state=" + first.attempt->transaction.State + "&conn_ref=r"));
    EXPECT_EQ(crossed.status, 400);
    first.cancel();
    second.cancel();
}

}  // namespace
}  // namespace kelvo::auth
