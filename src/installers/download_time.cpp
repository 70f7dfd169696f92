#include "installers/download_time.h"

#include <atomic>

namespace kelvo::installers {

namespace {
std::atomic<int64_t> timeInDownloadsNanoseconds{0};
}  // namespace

Duration TimeInDownloads() { return Duration(timeInDownloadsNanoseconds.load(std::memory_order_relaxed)); }

DownloadTimer::~DownloadTimer() {
    timeInDownloadsNanoseconds.fetch_add(std::chrono::duration_cast<Duration>(Clock::now() - started_).count(),
                                         std::memory_order_relaxed);
}

}  // namespace kelvo::installers
