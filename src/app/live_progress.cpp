#include "app/live_progress.h"

#include <memory>

#include <fmt/format.h>

namespace kelvo::app {

namespace {

constexpr uint64_t kKB = 1024;
constexpr uint64_t kMB = 1024 * kKB;
constexpr uint64_t kGB = 1024 * kMB;

// 1234567 -> "1,234,567".
std::string withThousands(uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

struct sizeUnit {
    uint64_t bytes;
    std::string_view name;
    int decimals;
};

// Chosen by the larger figure, so "done of total" always share one unit.
sizeUnit unitFor(uint64_t bytes) {
    if (bytes >= kGB) return {kGB, "GB", 2};
    if (bytes >= kMB) return {kMB, "MB", 1};
    return {kKB, "KB", 0};
}

std::string inUnit(uint64_t bytes, const sizeUnit& unit) {
    if (unit.decimals == 0) return withThousands((bytes + unit.bytes - 1) / unit.bytes);
    return fmt::format("{:.{}f}", static_cast<double>(bytes) / static_cast<double>(unit.bytes), unit.decimals);
}

// What receivers share: the throttle, the last text published and the publisher. One per step.
struct detailSink {
    detailSink(detailPublisher publish, Duration interval, progressThrottle::Now now)
        : publish(std::move(publish)), throttle(interval, std::move(now)) {}

    void Offer(std::string detail, bool final) {
        std::lock_guard lock(mutex);
        if (detail == last) return;
        if (!throttle.Admit(final)) return;
        last = detail;
        publish(last);
    }

    detailPublisher publish;
    progressThrottle throttle;
    std::mutex mutex;  // keeps publications in the order the records came
    std::string last;
};

}  // namespace

std::string syncProgressDetail(const tortoisesvn::SyncProgress& progress) {
    const std::string folder = progress.Folder.empty() ? std::string("the repository") : progress.Folder;
    if (progress.FilesExpected == 0)
        return fmt::format("Synchronizing {}: {} files", folder, withThousands(progress.FilesDone));
    return fmt::format("Synchronizing {}: {} of {} files ({}%)", folder, withThousands(progress.FilesDone),
                       withThousands(progress.FilesExpected), progress.Percent);
}

std::string downloadProgressDetail(std::string_view product, const installers::DownloadProgress& progress) {
    if (!progress.BytesTotal) {
        const sizeUnit unit = unitFor(progress.BytesDone);
        return fmt::format("Downloading {}: {} {}", product, inUnit(progress.BytesDone, unit), unit.name);
    }
    const uint64_t total = *progress.BytesTotal;
    const uint64_t done = std::min(progress.BytesDone, total);
    const sizeUnit unit = unitFor(total);
    // 100% only once every byte is there, however close the rounding comes before.
    const uint64_t percent = total == 0 ? 100 : done == total ? 100 : std::min<uint64_t>(done * 100 / total, 99);
    return fmt::format("Downloading {}: {} of {} {} ({}%)", product, inUnit(done, unit), inUnit(total, unit), unit.name,
                       percent);
}

progressThrottle::progressThrottle(Duration interval, Now now) : interval_(interval), now_(std::move(now)) {}

bool progressThrottle::Admit(bool final) {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = now_();
    if (!final && last_ && now - *last_ < interval_) return false;
    last_ = now;
    return true;
}

tortoisesvn::SyncProgressReceiver syncDetailReceiver(detailPublisher publish, Duration interval,
                                                     progressThrottle::Now now) {
    auto sink = std::make_shared<detailSink>(std::move(publish), interval, std::move(now));
    return [sink](const tortoisesvn::SyncProgress& progress) {
        sink->Offer(syncProgressDetail(progress), progress.Percent >= 100);
    };
}

installers::DownloadProgressReceiver downloadDetailReceiver(std::string product, detailPublisher publish,
                                                            Duration interval, progressThrottle::Now now) {
    auto sink = std::make_shared<detailSink>(std::move(publish), interval, std::move(now));
    return [sink, product = std::move(product)](const installers::DownloadProgress& progress) {
        const bool final = progress.BytesTotal && progress.BytesDone >= *progress.BytesTotal;
        sink->Offer(downloadProgressDetail(product, progress), final);
    };
}

}  // namespace kelvo::app
