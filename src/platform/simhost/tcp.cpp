// TCP dial with a non-blocking connect, polled in short slices so that the context ends it promptly.
#include "platform/tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/hostport.h"
#include "platform/neterrors.h"

namespace kelvo::platform::tcp {

namespace {

constexpr auto kPollSlice = std::chrono::milliseconds(50);

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

struct AddrInfoDeleter {
    void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};

// The outcome of one connect attempt: no error, or an error already phrased as "connect: ...".
Error ConnectOne(const Context& ctx, const addrinfo& addr, std::optional<Clock::time_point> deadline,
                 const std::string& prefix) {
    Fd sock{::socket(addr.ai_family, addr.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, addr.ai_protocol)};
    if (sock.fd < 0) return errors::Errorf("{}: socket: {}", prefix, std::strerror(errno));
    if (::connect(sock.fd, addr.ai_addr, addr.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            if (errno == ECONNREFUSED)
                return errors::WithCause(prefix + ": connect: connection refused", net::ConnectionRefused());
            return errors::Errorf("{}: connect: {}", prefix, std::strerror(errno));
        }
        for (;;) {
            if (Error err = ctx.Err()) return errors::Wrap(err, "{}: %w", prefix);
            auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(kPollSlice);
            if (deadline) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
                if (left <= std::chrono::milliseconds(0))
                    return errors::WithCause(prefix + ": i/o timeout", context::DeadlineExceeded());
                slice = std::min(slice, left + std::chrono::milliseconds(1));
            }
            pollfd pfd{sock.fd, POLLOUT, 0};
            int ready = ::poll(&pfd, 1, static_cast<int>(slice.count()));
            if (ready < 0 && errno != EINTR) return errors::Errorf("{}: poll: {}", prefix, std::strerror(errno));
            if (ready > 0) break;
        }
        int soError = 0;
        socklen_t len = sizeof soError;
        if (::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
        if (soError == ECONNREFUSED)
            return errors::WithCause(prefix + ": connect: connection refused", net::ConnectionRefused());
        if (soError != 0) return errors::Errorf("{}: connect: {}", prefix, std::strerror(soError));
    }
    int fd = sock.fd;
    sock.fd = -1;
    if (::close(fd) != 0) return errors::Errorf("{}: close: {}", prefix, std::strerror(errno));
    return {};
}

}  // namespace

Error Dial(const Context& ctx, std::string_view address, Duration timeout) {
    std::string prefix = fmt::format("dial tcp {}", address);
    auto hostPort = net::SplitHostPort(address);
    if (!hostPort) return errors::Wrap(hostPort.error(), "dial tcp: %w");
    if (Error err = ctx.Err()) return errors::Wrap(err, "{}: %w", prefix);
    std::optional<Clock::time_point> deadline;
    if (timeout > Duration::zero()) deadline = Clock::now() + timeout;
    if (auto ctxDeadline = ctx.Deadline(); ctxDeadline && (!deadline || *ctxDeadline < *deadline))
        deadline = *ctxDeadline;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* raw = nullptr;
    int rc = ::getaddrinfo(hostPort->host.c_str(), hostPort->port.c_str(), &hints, &raw);
    std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
    if (rc == EAI_NONAME || rc == EAI_NODATA)
        return errors::WithCause(fmt::format("{}: lookup {}: no such host", prefix, hostPort->host),
                                 net::HostNotFound());
    if (rc != 0) return errors::Errorf("{}: lookup {}: {}", prefix, hostPort->host, ::gai_strerror(rc));

    Error last;
    for (addrinfo* addr = list.get(); addr != nullptr; addr = addr->ai_next) {
        last = ConnectOne(ctx, *addr, deadline, prefix);
        if (!last) return {};
        if (errors::Is(last, context::DeadlineExceeded()) || ctx.Done()) break;
    }
    // A deadline that came from ctx reads as the context's own error, one of our own as an i/o timeout.
    if (Error err = ctx.Err(); err && !errors::Is(last, err)) return errors::Wrap(err, "{}: %w", prefix);
    return last;
}

}  // namespace kelvo::platform::tcp
