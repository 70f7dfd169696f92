// Streams a large download from a loopback server to disk through the HTTP client and prints the
// throughput and the process's peak memory, which must stay a few MiB above the baseline however large
// the file is (the body goes to disk in chunks, never whole into memory).
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/context.h"
#include "platform/crypto.h"
#include "platform/http.h"
#include "platform/simhost/host.h"
#include "support/loopback_http_server.h"

namespace {

using kelvo::Clock;
namespace http = kelvo::platform::http;

long MaxRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// SHA-256 of the served pattern, computed a chunk at a time.
std::string PatternDigest(uint64_t size) {
    kelvo::platform::crypto::Sha256Hasher hasher;
    constexpr uint64_t kChunk = 1 << 20;
    for (uint64_t at = 0; at < size; at += kChunk)
        hasher.Update(kelvo::test::LoopbackHttpServer::PatternBytes(at, std::min(kChunk, size - at)));
    return kelvo::platform::crypto::HexEncode(hasher.Finish());
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    uint64_t size = mebibytes << 20;

    namespace fs = std::filesystem;
    fs::path host = fs::temp_directory_path() / ("kelvo-bench-host-" + std::to_string(::getpid()));
    fs::create_directories(host / "drives" / "c" / "Temp");
    std::ofstream(host / "host.json") << "{}";
    ::setenv(kelvo::platform::simhost::kHostEnv, host.c_str(), 1);
    std::string target = "C:\\Temp\\bench-download.bin";

    int exitCode = 0;
    {
        kelvo::test::LoopbackHttpServer server(
            [size](const kelvo::test::CapturedRequest&) { return kelvo::test::Reply{.streamBytes = size}; });
        long baseline = MaxRssKiB();
        auto started = Clock::now();
        auto reply = http::Do(kelvo::Context::Background(), {.url = server.Url("/bench.bin")},
                              {.timeout = std::chrono::minutes(5), .download = http::Download{.path = target}});
        double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        long peak = MaxRssKiB();
        if (!reply) {
            std::fprintf(stderr, "download failed: %s\n", reply.error().Message().c_str());
            exitCode = 1;
        } else {
            bool digestOk = reply->sha256 == PatternDigest(size);
            std::printf("downloaded %llu MiB to disk in %.2f s: %.1f MiB/s\n",
                        static_cast<unsigned long long>(reply->bytesWritten >> 20), seconds,
                        static_cast<double>(reply->bytesWritten) / (1 << 20) / seconds);
            std::printf("peak memory (max RSS): baseline %.1f MiB, after download %.1f MiB, growth %.1f MiB\n",
                        baseline / 1024.0, peak / 1024.0, (peak - baseline) / 1024.0);
            std::printf("sha256 %s (%s)\n", reply->sha256.c_str(), digestOk ? "matches the served bytes" : "MISMATCH");
            if (!digestOk || reply->bytesWritten != size) exitCode = 1;
        }
    }
    std::error_code ec;
    fs::remove_all(host, ec);
    return exitCode;
}
