// TCP dial over Winsock: a non-blocking connect watched with select() in short slices, so the context
// ends it promptly. select() rather than WSAPoll: WSAPoll does not report a refused connect on older
// Windows versions.
#include "platform/tcp.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/hostport.h"
#include "platform/neterrors.h"
#include "platform/win32/wide.h"

namespace kelvo::platform::tcp {

namespace {

constexpr auto kPollSlice = std::chrono::milliseconds(50);

Error StartWinsock() {
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] {
        WSADATA data;
        result = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (result != 0) return errors::Wrap(win32::SystemError(static_cast<DWORD>(result)), "WSAStartup: %w");
    return {};
}

struct Socket {
    SOCKET s = INVALID_SOCKET;
    ~Socket() {
        if (s != INVALID_SOCKET) ::closesocket(s);
    }
};

struct AddrInfoDeleter {
    void operator()(ADDRINFOW* info) const { ::FreeAddrInfoW(info); }
};

Error ConnectFailure(const std::string& prefix, int code) {
    if (code == WSAECONNREFUSED)
        return errors::WithCause(prefix + ": connect: connection refused", net::ConnectionRefused());
    if (code == WSAETIMEDOUT) return errors::WithCause(prefix + ": i/o timeout", context::DeadlineExceeded());
    return errors::Wrap(win32::SystemError(static_cast<DWORD>(code)), "{}: connect: %w", prefix);
}

Error ConnectOne(const Context& ctx, const ADDRINFOW& addr, std::optional<Clock::time_point> deadline,
                 const std::string& prefix) {
    Socket sock{::socket(addr.ai_family, addr.ai_socktype, addr.ai_protocol)};
    if (sock.s == INVALID_SOCKET)
        return errors::Wrap(win32::SystemError(static_cast<DWORD>(::WSAGetLastError())), "{}: socket: %w", prefix);
    u_long nonBlocking = 1;
    ::ioctlsocket(sock.s, FIONBIO, &nonBlocking);
    if (::connect(sock.s, addr.ai_addr, static_cast<int>(addr.ai_addrlen)) != 0) {
        int code = ::WSAGetLastError();
        if (code != WSAEWOULDBLOCK) return ConnectFailure(prefix, code);
        for (;;) {
            if (Error err = ctx.Err()) return errors::Wrap(err, "{}: %w", prefix);
            auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(kPollSlice);
            if (deadline) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
                if (left <= std::chrono::milliseconds(0))
                    return errors::WithCause(prefix + ": i/o timeout", context::DeadlineExceeded());
                slice = std::min(slice, left + std::chrono::milliseconds(1));
            }
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(sock.s, &writable);
            FD_SET(sock.s, &failed);
            timeval wait{0, static_cast<long>(slice.count() * 1000)};
            int ready = ::select(0, nullptr, &writable, &failed, &wait);
            if (ready == SOCKET_ERROR)
                return errors::Wrap(win32::SystemError(static_cast<DWORD>(::WSAGetLastError())), "{}: select: %w",
                                    prefix);
            if (ready > 0) {
                if (FD_ISSET(sock.s, &failed)) {
                    int soError = 0;
                    int len = sizeof soError;
                    ::getsockopt(sock.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len);
                    return ConnectFailure(prefix, soError != 0 ? soError : WSAECONNREFUSED);
                }
                break;
            }
        }
    }
    SOCKET s = sock.s;
    sock.s = INVALID_SOCKET;
    if (::closesocket(s) != 0)
        return errors::Wrap(win32::SystemError(static_cast<DWORD>(::WSAGetLastError())), "{}: close: %w", prefix);
    return {};
}

}  // namespace

Error Dial(const Context& ctx, std::string_view address, Duration timeout) {
    std::string prefix = fmt::format("dial tcp {}", address);
    auto hostPort = net::SplitHostPort(address);
    if (!hostPort) return errors::Wrap(hostPort.error(), "dial tcp: %w");
    if (Error err = ctx.Err()) return errors::Wrap(err, "{}: %w", prefix);
    if (Error err = StartWinsock()) return errors::Wrap(err, "{}: %w", prefix);
    std::optional<Clock::time_point> deadline;
    if (timeout > Duration::zero()) deadline = Clock::now() + timeout;
    if (auto ctxDeadline = ctx.Deadline(); ctxDeadline && (!deadline || *ctxDeadline < *deadline))
        deadline = *ctxDeadline;

    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    ADDRINFOW* raw = nullptr;
    int rc = ::GetAddrInfoW(win32::Widen(hostPort->host).c_str(), win32::Widen(hostPort->port).c_str(), &hints, &raw);
    std::unique_ptr<ADDRINFOW, AddrInfoDeleter> list(raw);
    if (rc == WSAHOST_NOT_FOUND || rc == WSANO_DATA)
        return errors::WithCause(fmt::format("{}: lookup {}: no such host", prefix, hostPort->host),
                                 net::HostNotFound());
    if (rc != 0)
        return errors::Wrap(win32::SystemError(static_cast<DWORD>(rc)), "{}: lookup {}: %w", prefix, hostPort->host);

    Error last;
    for (ADDRINFOW* addr = list.get(); addr != nullptr; addr = addr->ai_next) {
        last = ConnectOne(ctx, *addr, deadline, prefix);
        if (!last) return {};
        if (errors::Is(last, context::DeadlineExceeded()) || ctx.Done()) break;
    }
    if (Error err = ctx.Err(); err && !errors::Is(last, err)) return errors::Wrap(err, "{}: %w", prefix);
    return last;
}

}  // namespace kelvo::platform::tcp
