// A static HTTP/1.1 server on 127.0.0.1 for the download benchmark: it serves one file with sendfile(2)
// so that the server is never what limits a loopback transfer (the tests' scripted server generates
// its bytes in user space, which a fast client outruns). One thread per connection, one request per
// connection; it serves until it is sent SIGTERM or SIGINT.
//   kelvo_bench_file_server FILE   ->  prints "listening on http://127.0.0.1:PORT/<file name>"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

namespace {

struct Served {
    std::string path;    // the file on disk
    std::string target;  // "/" + its name
};

bool SendAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// Reads up to the end of the request head; false when the peer closed first or sent more than 16 KiB.
bool ReadHead(int socket, std::string& head) {
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > 16 * 1024) return false;
        ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        head.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

void Serve(int socket, const Served& served) {
    std::string head;
    if (!ReadHead(socket, head)) {
        ::close(socket);
        return;
    }
    std::string_view line(head.data(), head.find("\r\n"));
    size_t space = line.find(' ');
    std::string_view method = line.substr(0, space);
    std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    std::string_view target = rest.substr(0, rest.find(' '));

    int file = target == served.target ? ::open(served.path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    struct stat info {};
    if (file < 0 || ::fstat(file, &info) != 0 || (method != "GET" && method != "HEAD")) {
        if (file >= 0) ::close(file);
        SendAll(socket, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        ::close(socket);
        return;
    }
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                        std::to_string(info.st_size) + "\r\nConnection: close\r\n\r\n";
    if (SendAll(socket, reply) && method == "GET") {
        off_t offset = 0;
        while (offset < info.st_size) {
            ssize_t sent = ::sendfile(socket, file, &offset, static_cast<size_t>(info.st_size - offset));
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) break;
        }
    }
    ::close(file);
    ::shutdown(socket, SHUT_WR);
    ::close(socket);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvo_bench_file_server FILE\n");
        return 2;
    }
    std::filesystem::path file = std::filesystem::absolute(argv[1]);
    Served served{file.string(), "/" + file.filename().string()};

    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::fprintf(stderr, "unable to listen on 127.0.0.1: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("listening on http://127.0.0.1:%u%s\n", ntohs(address.sin_port), served.target.c_str());
    std::fflush(stdout);

    ::signal(SIGPIPE, SIG_IGN);
    for (;;) {
        int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            std::fprintf(stderr, "accept: %s\n", std::strerror(errno));
            return 1;
        }
        std::thread(Serve, connection, served).detach();
    }
}
