#include "loopback_http_server.h"

#include <atomic>
#include <mutex>
#include <thread>

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

namespace kelvo::test {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using asio::ip::tcp;

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

std::string StandardReason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

}  // namespace

std::string CapturedRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (EqualFold(key, name)) return value;
    return {};
}

char LoopbackHttpServer::PatternByte(uint64_t offset) {
    // Not periodic in any power of two, so a dropped or repeated chunk changes the digest.
    uint64_t x = offset * 0x9E3779B97F4A7C15ull;
    return static_cast<char>((x >> 56) ^ (offset % 251));
}

std::string LoopbackHttpServer::PatternBytes(uint64_t offset, uint64_t count) {
    std::string out(count, '\0');
    for (uint64_t i = 0; i < count; ++i) out[i] = PatternByte(offset + i);
    return out;
}

struct LoopbackHttpServer::State {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    Handler handler;
    uint16_t port = 0;
    mutable std::mutex mu;
    std::vector<CapturedRequest> requests;
    std::atomic<int> abortedReplies{0};
    std::thread thread;

    asio::awaitable<void> Accept();
    asio::awaitable<void> Serve(tcp::socket socket);
    asio::awaitable<bool> Answer(tcp::socket& socket, const Reply& reply);
    asio::awaitable<bool> AnswerSpecial(tcp::socket& socket, const Reply& reply, std::string head, uint64_t bodyBytes);
};

asio::awaitable<void> LoopbackHttpServer::State::Accept() {
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        asio::co_spawn(io, Serve(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> LoopbackHttpServer::State::Serve(tcp::socket socket) {
    std::string buffer;
    for (;;) {
        boost::system::error_code ec;
        size_t headEnd = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n",
                                                         asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        CapturedRequest request;
        request.rawHead = buffer.substr(0, headEnd);
        buffer.erase(0, headEnd);

        beast_http::request_parser<beast_http::empty_body> parser;
        parser.skip(true);  // the body is read below, raw
        boost::beast::error_code parseError;
        parser.put(asio::buffer(request.rawHead), parseError);
        if (parseError || !parser.is_header_done()) co_return;
        const auto& head = parser.get();
        request.method = std::string(head.method_string());
        request.target = std::string(head.target());
        for (const auto& field : head) request.headers.emplace_back(field.name_string(), field.value());
        uint64_t length = parser.content_length().value_or(0);
        if (buffer.size() < length) {
            co_await asio::async_read(socket, asio::dynamic_buffer(buffer), asio::transfer_exactly(length - buffer.size()),
                                      asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
        }
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);
        {
            std::lock_guard lock(mu);
            requests.push_back(request);
        }
        Reply reply = handler(request);
        if (!co_await Answer(socket, reply)) co_return;
        if (EqualFold(request.Header("Connection"), "close")) co_return;
    }
}

// Writes the reply; false when the connection is finished (never answered, or closed by the peer).
asio::awaitable<bool> LoopbackHttpServer::State::Answer(tcp::socket& socket, const Reply& reply) {
    boost::system::error_code ec;
    asio::steady_timer timer(io);
    if (reply.neverAnswer) {
        timer.expires_after(std::chrono::hours(24));
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        co_return false;
    }
    if (reply.delayBeforeHead.count() > 0) {
        timer.expires_after(reply.delayBeforeHead);
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    uint64_t bodyBytes = reply.streamBytes > 0 ? reply.streamBytes : reply.body.size();
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status,
                                   reply.reason.empty() ? StandardReason(reply.status) : reply.reason);
    for (const auto& [name, value] : reply.headers) head += fmt::format("{}: {}\r\n", name, value);
    if (reply.chunked || reply.closeAfterBytes > 0) co_return co_await AnswerSpecial(socket, reply, head, bodyBytes);
    head += fmt::format("Content-Length: {}\r\n\r\n", bodyBytes);
    if (reply.streamBytes == 0) {
        head += reply.body;
        co_await asio::async_write(socket, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
        co_return !ec;
    }
    co_await asio::async_write(socket, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
    std::string chunk;
    for (uint64_t sent = 0; sent < reply.streamBytes && !ec; sent += chunk.size()) {
        if (sent > 0 && reply.chunkDelay.count() > 0) {
            timer.expires_after(reply.chunkDelay);
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        chunk = PatternBytes(sent, std::min<uint64_t>(reply.chunkBytes, reply.streamBytes - sent));
        co_await asio::async_write(socket, asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec) {
        abortedReplies.fetch_add(1);
        co_return false;
    }
    co_return true;
}

// A chunked body, or one cut short of its announced length; the body bytes are written in pieces of
// chunkBytes with chunkDelay between them, as for a streamed reply.
asio::awaitable<bool> LoopbackHttpServer::State::AnswerSpecial(tcp::socket& socket, const Reply& reply, std::string head,
                                                               uint64_t bodyBytes) {
    boost::system::error_code ec;
    asio::steady_timer timer(io);
    head += reply.chunked ? std::string("Transfer-Encoding: chunked\r\n\r\n")
                          : fmt::format("Content-Length: {}\r\n\r\n", bodyBytes);
    co_await asio::async_write(socket, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
    const uint64_t sendBytes = reply.closeAfterBytes > 0 ? std::min(reply.closeAfterBytes, bodyBytes) : bodyBytes;
    std::string piece;
    for (uint64_t sent = 0; sent < sendBytes && !ec; sent += piece.size()) {
        if (sent > 0 && reply.chunkDelay.count() > 0) {
            timer.expires_after(reply.chunkDelay);
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        const uint64_t count = std::min<uint64_t>(reply.chunkBytes, sendBytes - sent);
        piece = reply.streamBytes > 0 ? PatternBytes(sent, count) : reply.body.substr(sent, count);
        std::string wire = reply.chunked ? fmt::format("{:x}\r\n{}\r\n", piece.size(), piece) : piece;
        co_await asio::async_write(socket, asio::buffer(wire), asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec || reply.closeAfterBytes > 0) {
        socket.close(ec);
        co_return false;
    }
    std::string last = "0\r\n\r\n";
    co_await asio::async_write(socket, asio::buffer(last), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : state_(std::make_shared<State>()) {
    state_->handler = std::move(handler);
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    state_->port = state_->acceptor.local_endpoint().port();
    asio::co_spawn(state_->io, state_->Accept(), asio::detached);
    state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // Stopping the loop and destroying it closes every socket and drops pending timers.
    state_->io.stop();
    state_->thread.join();
}

uint16_t LoopbackHttpServer::Port() const { return state_->port; }

std::string LoopbackHttpServer::Url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", state_->port, path);
}

std::vector<CapturedRequest> LoopbackHttpServer::Requests() const {
    std::lock_guard lock(state_->mu);
    return state_->requests;
}

std::vector<std::string> LoopbackHttpServer::Targets() const {
    std::vector<std::string> targets;
    for (const CapturedRequest& request : Requests()) targets.push_back(request.target);
    return targets;
}

Handler ServeFiles(std::map<std::string, std::string> files, std::string notFoundBody) {
    return [files = std::move(files), notFoundBody = std::move(notFoundBody)](const CapturedRequest& req) {
        auto found = files.find(req.target);
        if (found == files.end()) return Reply{.status = 404, .body = notFoundBody};
        return Reply{.status = 200, .body = found->second};
    };
}

int LoopbackHttpServer::AbortedReplies() const { return state_->abortedReplies.load(); }

}  // namespace kelvo::test
