// The HTTP client over libcurl's multi interface: curl_multi_poll waits on the sockets and is woken by
// the context's OnDone callback, so cancellation and the overall time-out end a transfer at once
// instead of at curl's next progress tick. Downloads go to the simulated host's file for the Windows path.
#include "platform/http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/crypto.h"
#include "platform/hashing_thread.h"
#include "platform/http_request_check.h"
#include "platform/neterrors.h"
#include "platform/simhost/admin_folders.h"
#include "platform/simhost/host.h"
#include "platform/winerror.h"

namespace kelvo::platform::http {

namespace {

constexpr long kMaxRedirects = 10;
constexpr auto kMaxPollWait = std::chrono::milliseconds(1000);
// A download reads this much per receive, and the file is written (and progress reported) in pieces of
// this size: curl hands the body over 16 KiB at a time, a write and a progress report each, 12,800 of
// them for an installer of 200 MiB.
constexpr size_t kDownloadBufferBytes = 1 << 20;

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Error ErrnoAsWindowsError(int err) {
    switch (err) {
        case EEXIST: return WinError(kErrorFileExists);
        case ENOENT: return WinError(kErrorPathNotFound);
        case EACCES:
        case EPERM: return WinError(kErrorAccessDenied);
        case EISDIR: return WinError(kErrorAccessDenied);
        case ENOSPC: return WinError(112, "There is not enough space on the disk.");
        default: return errors::New(std::strerror(err));
    }
}

// The download file: created new, written in order in pieces of kDownloadBufferBytes, hashed on the way
// (read back by a thread of its own, beside the transfer), removed unless committed.
class FileSink {
public:
    static Result<std::unique_ptr<FileSink>> Create(const std::string& windowsPath) {
        std::filesystem::path hostPath = TRY(simhost::MapPath(windowsPath));
        TRY_WRAP(simhost::CheckChange(hostPath), "open {}: %w", windowsPath);
        int fd = ::open(hostPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return Fail(errors::Wrap(ErrnoAsWindowsError(errno), "open {}: %w", windowsPath));
        return std::unique_ptr<FileSink>(new FileSink(windowsPath, hostPath, fd));
    }
    ~FileSink() {
        hasher_.reset();  // before its file goes
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) {
            std::error_code ec;
            std::filesystem::remove(hostPath_, ec);
        }
    }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    // Takes the bytes; they reach the file once a full piece has gathered, or at Commit.
    Error Write(std::string_view bytes) {
        pending_.append(bytes);
        return pending_.size() >= kDownloadBufferBytes ? Flush() : Error();
    }
    // Writes what has gathered.
    Error Flush() {
        std::string_view bytes = pending_;
        while (!bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return errors::Wrap(ErrnoAsWindowsError(errno), "write {}: %w", windowsPath_);
            }
            bytes.remove_prefix(static_cast<size_t>(n));
            written_ += static_cast<uint64_t>(n);
        }
        hasher_->Written(written_);
        pending_.clear();
        return {};
    }
    // Closes the file and keeps it; returns the hex SHA-256 of what was written.
    Result<std::string> Commit() {
        TRY(Flush());
        std::string digest = TRY_WRAP(hasher_->FinishHex(), "read back {}: %w", windowsPath_);
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return Fail(errors::Wrap(ErrnoAsWindowsError(errno), "close {}: %w", windowsPath_));
        committed_ = true;
        return digest;
    }
    // Bytes in the file.
    uint64_t Written() const { return written_; }
    // Bytes taken: in the file or about to be.
    uint64_t Taken() const { return written_ + pending_.size(); }

private:
    FileSink(std::string windowsPath, std::filesystem::path hostPath, int fd)
        : windowsPath_(std::move(windowsPath)),
          hostPath_(std::move(hostPath)),
          fd_(fd),
          hasher_(std::make_unique<crypto::HashingThread>([fd](uint64_t offset, char* into, size_t size) -> Result<size_t> {
              for (;;) {
                  ssize_t n = ::pread(fd, into, size, static_cast<off_t>(offset));
                  if (n >= 0) return static_cast<size_t>(n);
                  if (errno != EINTR) return Fail(ErrnoAsWindowsError(errno));
              }
          })) {}
    std::string windowsPath_;
    std::filesystem::path hostPath_;
    int fd_;
    bool committed_ = false;
    uint64_t written_ = 0;
    std::string pending_ = [] {
        std::string buffer;
        buffer.reserve(kDownloadBufferBytes);
        return buffer;
    }();
    std::unique_ptr<crypto::HashingThread> hasher_;
};

// Everything the curl callbacks fill in during one exchange.
struct Transfer {
    const Options* options = nullptr;
    Response response;
    bool headReceived = false;  // a final (non-1xx) head has ended
    bool limitReached = false;  // we stopped reading on purpose: not an error
    Error fileError;            // the download file failed: returned unchanged
    std::unique_ptr<FileSink> sink;
    std::optional<uint64_t> announced;  // the download's size as the reply's head gave it

    std::optional<uint64_t> reported;  // the file's size at the last progress report

    // Reports the file's size when it has changed since the last report.
    void ReportProgress() {
        if (!sink || !options->download->progress || reported == sink->Written()) return;
        reported = sink->Written();
        options->download->progress(*reported, announced);
    }
};

std::string_view TrimSpace(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

void StartHead(Transfer& t, std::string_view statusLine) {
    Response& r = t.response;
    r.statusLine = std::string(statusLine);
    r.headers.clear();
    r.statusCode = 0;
    r.reason.clear();
    t.headReceived = false;
    size_t space = statusLine.find(' ');
    if (space == std::string_view::npos) return;
    std::string_view rest = statusLine.substr(space + 1);
    size_t codeEnd = rest.find(' ');
    std::string_view code = rest.substr(0, codeEnd);
    int value = 0;
    for (char c : code) value = (c >= '0' && c <= '9') ? value * 10 + (c - '0') : value;
    r.statusCode = value;
    if (codeEnd != std::string_view::npos) r.reason = std::string(rest.substr(codeEnd + 1));
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t length = size * count;
    std::string_view raw(data, length);
    std::string_view line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        StartHead(t, line);
    } else if (line.empty()) {
        if (t.response.statusCode >= 200) {
            t.headReceived = true;
            const Options& options = *t.options;
            bool redirectFollows = options.followRedirects && t.response.statusCode / 100 == 3 &&
                                   HeaderValue(t.response.headers, "Location").has_value();
            if (options.download && t.response.statusCode == 200 && !redirectFollows && !t.sink) {
                auto sink = FileSink::Create(options.download->path);
                if (!sink) {
                    t.fileError = sink.error();
                    return 0;
                }
                t.sink = std::move(*sink);
                t.announced = AnnouncedDownloadSize(t.response.headers, options.download->maxBytes);
                t.ReportProgress();
            }
        }
    } else if ((line.front() == ' ' || line.front() == '\t') && !t.response.headers.empty()) {
        t.response.headers.back().value += " " + std::string(TrimSpace(line));
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
        t.response.headers.push_back(
            {std::string(line.substr(0, colon)), std::string(TrimSpace(line.substr(colon + 1)))});
    }
    return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t length = size * count;
    if (t.sink) {
        uint64_t room = t.options->download->maxBytes - t.sink->Taken();
        size_t take = static_cast<size_t>(std::min<uint64_t>(room, length));
        if (Error err = t.sink->Write(std::string_view(data, take))) {
            t.fileError = err;
            return 0;
        }
        if (take > 0) t.ReportProgress();
        if (take < length) {
            t.response.truncated = t.limitReached = true;
            return 0;
        }
        return length;
    }
    size_t room = t.options->bodyLimit - t.response.body.size();
    size_t take = std::min(room, length);
    t.response.body.append(data, take);
    if (take < length) {
        t.response.truncated = t.limitReached = true;
        return 0;
    }
    return length;
}

struct CurlEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The headers curl is told about: the request's own in order, plus blanks that switch off curl's
// defaults (Accept, form Content-Type, Expect) so the wire carries exactly what RenderRequest shows.
Result<std::unique_ptr<curl_slist, SlistDeleter>> CurlHeaders(const Request& request) {
    std::unique_ptr<curl_slist, SlistDeleter> list;
    auto append = [&](const std::string& line) -> Error {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next == nullptr) return errors::New("out of memory building request headers");
        (void)list.release();
        list.reset(next);
        return {};
    };
    for (const auto& header : request.headers)
        TRY(append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value));
    if (!HeaderValue(request.headers, "Accept")) TRY(append("Accept:"));
    if (!HeaderValue(request.headers, "Content-Type")) TRY(append("Content-Type:"));
    if (!HeaderValue(request.headers, "Expect")) TRY(append("Expect:"));
    return list;
}

Error CurlFailure(const Request& request, CURL* easy, CURLcode code, const char* errorBuffer, const Transfer& t) {
    int status = t.response.statusCode;
    bool after = t.headReceived;
    std::string message = errorBuffer[0] != '\0' ? std::string(errorBuffer) : curl_easy_strerror(code);
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    auto target = detail::ParseTarget(effective != nullptr ? effective : request.url);
    std::string address = target ? detail::DialAddress(*target) : std::string();
    switch (code) {
        case CURLE_COULDNT_CONNECT: {
            long osErrno = 0;
            curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
            if (osErrno == ECONNREFUSED)
                return detail::TransportFailure(request, fmt::format("dial tcp {}: connect: connection refused", address),
                                                net::ConnectionRefused(), after, status);
            return detail::TransportFailure(
                request,
                fmt::format("dial tcp {}: connect: {}", address, osErrno != 0 ? std::strerror(static_cast<int>(osErrno)) : message),
                {}, after, status);
        }
        case CURLE_COULDNT_RESOLVE_HOST:
            return detail::TransportFailure(request,
                                            fmt::format("dial tcp: lookup {}: no such host", target ? target->host : ""),
                                            net::HostNotFound(), after, status);
        case CURLE_OPERATION_TIMEDOUT: return detail::TimeoutFailure(request, after, status);
        case CURLE_TOO_MANY_REDIRECTS:
            return detail::TransportFailure(request, fmt::format("stopped after {} redirects", kMaxRedirects), {}, after,
                                            status);
        case CURLE_GOT_NOTHING: return detail::TransportFailure(request, "EOF", {}, after, status);
        case CURLE_PARTIAL_FILE: return detail::TransportFailure(request, "unexpected EOF", {}, after, status);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
            return detail::TransportFailure(request, "tls: " + message, {}, after, status);
        default: return detail::TransportFailure(request, message, {}, after, status);
    }
}

}  // namespace

Result<std::string> RenderRequest(const Request& request) {
    detail::Target target = TRY(detail::CheckRequest(request));
    Headers wire;
    wire.push_back({"Host", target.hostHeader});
    wire.insert(wire.end(), request.headers.begin(), request.headers.end());
    if (detail::SendsContentLength(request)) wire.push_back({"Content-Length", std::to_string(request.body.size())});
    return detail::WireText(request, target, wire);
}

Result<Response> Do(const Context& ctx, const Request& request, const Options& options) {
    TRY(detail::CheckRequest(request));
    if (Error err = ctx.Err()) return Fail(detail::ContextFailure(request, err, false, 0));
    InitCurlOnce();

    std::unique_ptr<CURL, CurlEasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) return Fail(errors::New("unable to create an HTTP transfer"));
    auto headers = TRY(CurlHeaders(request));

    Transfer t;
    t.options = &options;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, options.followRedirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    if (options.download) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(kDownloadBufferBytes));
    if (request.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (detail::SendsContentLength(request)) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
        if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method != "GET") {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    Clock::time_point started = Clock::now();
    std::optional<Clock::time_point> deadline;
    if (options.timeout > Duration::zero()) deadline = started + options.timeout;

    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) return Fail(errors::New("unable to start an HTTP transfer"));
    CURLM* m = multi.get();
    // Wakes curl_multi_poll the moment the context ends; reset before the multi handle goes away.
    CallbackRegistration wake = ctx.OnDone([m] { curl_multi_wakeup(m); });

    Error stopped;  // set when we end the transfer ourselves (context or time-out)
    int running = 1;
    while (running > 0) {
        if (curl_multi_perform(m, &running) != CURLM_OK) break;
        if (running == 0) break;
        if (Error err = ctx.Err()) {
            stopped = detail::ContextFailure(request, err, t.headReceived, t.response.statusCode);
            break;
        }
        auto wait = kMaxPollWait;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left <= std::chrono::milliseconds(0)) {
                stopped = detail::TimeoutFailure(request, t.headReceived, t.response.statusCode);
                break;
            }
            wait = std::min(wait, left + std::chrono::milliseconds(1));
        }
        curl_multi_poll(m, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    wake.Reset();

    CURLcode code = CURLE_OK;
    if (!stopped) {
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &queued))
            if (msg->msg == CURLMSG_DONE) code = msg->data.result;
    }
    curl_multi_remove_handle(m, e);

    if (stopped) return Fail(stopped);
    if (t.fileError) return Fail(t.fileError);
    if (code != CURLE_OK && !(t.limitReached && code == CURLE_WRITE_ERROR))
        return Fail(CurlFailure(request, e, code, errorBuffer, t));

    char* effective = nullptr;
    curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
    t.response.finalUrl = effective != nullptr ? effective : request.url;
    if (options.download && t.response.statusCode == 200) {
        if (!t.sink) t.sink = TRY(FileSink::Create(options.download->path));  // HEAD or an empty reply
        t.response.sha256 = TRY(t.sink->Commit());
        t.ReportProgress();
        t.response.bytesWritten = t.sink->Written();
        t.response.downloaded = true;
    }
    return std::move(t.response);
}

}  // namespace kelvo::platform::http
