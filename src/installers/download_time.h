// Wall time this process has spent fetching installers (download pages, packages, checksums), summed
// over every request. The provisioning log reports it beside the time of the programs the run started:
// on loopback it is mostly this process copying and hashing, on a member's network mostly waiting.
#pragma once

#include <chrono>

#include "core/context.h"

namespace kelvo::installers {

[[nodiscard]] Duration TimeInDownloads();

// Adds its own life to TimeInDownloads; each installer request holds one.
class DownloadTimer {
public:
    DownloadTimer() : started_(Clock::now()) {}
    ~DownloadTimer();
    DownloadTimer(const DownloadTimer&) = delete;
    DownloadTimer& operator=(const DownloadTimer&) = delete;

private:
    Clock::time_point started_;
};

}  // namespace kelvo::installers
