// One installer download through the code the installers use (TortoiseSVN's package download: a new
// administrators-only folder, the HTTP client streaming to disk with its SHA-256, the live progress
// detail the pipeline shows), run once per process so that its peak memory is the download's own.
// bench/run-http-download.sh starts it once per round beside curl against the same loopback server.
//   kelvo_bench_http_download URL-OF-AN-.msi
// prints one line: bytes=N seconds=S peak_rss_kib=K progress_updates=P sha256=HEX
// On Linux it works on a fresh simulated computer of its own, elevated; under Wine on the real one.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/live_progress.h"
#include "core/context.h"
#include "logsafe/logger.h"
#include "platform/crypto.h"
#include "tortoisesvn/installer_download.h"

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "platform/simhost/host.h"
#include "platform/simhost/host_init.h"
#endif

namespace {

using namespace kelvo;

#ifdef _WIN32
long PeakMemoryKiB() {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return -1;
    return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}

std::string LocalPath(const std::string& windowsPath) { return windowsPath; }

struct Computer {
    Error Prepare() { return {}; }
};
#else
// The high-water mark of the resident set, as the kernel keeps it for this process.
long PeakMemoryKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

std::string LocalPath(const std::string& windowsPath) {
    auto mapped = platform::simhost::MapPath(windowsPath);
    return mapped ? mapped->string() : std::string();
}

// A fresh simulated computer in the temporary folder, this process elevated on it; removed at the end.
struct Computer {
    std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("kelvo-bench-download-" + std::to_string(::getpid()));
    Error Prepare() {
        TRY(platform::simhost::InitHost(root, {.computerName = "BENCH-DOWNLOAD"}));
        ::setenv(platform::simhost::kHostEnv, root.c_str(), 1);
        ::setenv(platform::simhost::kElevatedEnv, "1", 1);
        return {};
    }
    ~Computer() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};
#endif

// SHA-256 of the file as it lies on disk, read back after the download.
std::string FileDigest(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    platform::crypto::Sha256Hasher hasher;
    std::vector<char> buffer(1 << 20);
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (file.gcount() > 0) hasher.Update(std::string_view(buffer.data(), static_cast<size_t>(file.gcount())));
    }
    return platform::crypto::HexEncode(hasher.Finish());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvo_bench_http_download URL\n");
        return 2;
    }
    Computer computer;
    if (Error err = computer.Prepare()) {
        std::fprintf(stderr, "unable to prepare the computer: %s\n", err.Message().c_str());
        return 1;
    }
    tortoisesvn::Settings settings = tortoisesvn::Settings::FromBuild();
    settings.downloadsURL = argv[1];

    uint64_t lastDone = 0;
    int published = 0;
    installers::DownloadProgressReceiver progress =
        app::downloadDetailReceiver("TortoiseSVN", [&published](const std::string&) { ++published; });
    auto counting = [&](const installers::DownloadProgress& record) {
        lastDone = record.BytesDone;
        progress(record);
    };

    auto started = std::chrono::steady_clock::now();
    auto downloaded = tortoisesvn::downloadInstaller(Context::Background(), settings, logsafe::Logger(), counting);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    long peak = PeakMemoryKiB();
    if (!downloaded) {
        std::fprintf(stderr, "download failed: %s\n", downloaded.error().Message().c_str());
        return 1;
    }
    std::string digest = FileDigest(LocalPath(downloaded->path));
    downloaded->cleanup();
    std::printf("bytes=%llu seconds=%.4f peak_rss_kib=%ld progress_updates=%d sha256=%s\n",
                static_cast<unsigned long long>(lastDone), seconds, peak, published, digest.c_str());
    return 0;
}
