// The moving details of the long pipeline steps: the working copy's synchronisation and the installer
// downloads, shown in the step's detail while they run so that a first checkout of several GiB never
// looks hung. The pipeline passes the receivers made here to Sync and Install; what they publish is
// only the step's intermediate detail, never its first or last text.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "installers/download_progress.h"
#include "tortoisesvn/service.h"

namespace kelvo::app {

// The snapshot changes at most about four times a second, whatever the pace of svn or the network.
inline constexpr std::chrono::milliseconds kLiveDetailInterval{250};

// "Synchronizing Common: 1,234 of 3,000 files (41%)"; "Synchronizing Common: 1,234 files" while the
// total is unknown; "the repository" stands for the folder until svn names one.
[[nodiscard]] std::string syncProgressDetail(const tortoisesvn::SyncProgress& progress);

// "Downloading Tailscale: 12.3 of 45.0 MB (27%)"; "Downloading Tailscale: 12.3 MB" without a known
// size. Sizes below 1 MB count in KB, from 1 GB in GB.
[[nodiscard]] std::string downloadProgressDetail(std::string_view product, const installers::DownloadProgress& progress);

// Lets at most one update through per interval: the first always, a final one always. Safe to call
// from several threads.
class progressThrottle {
public:
    using Now = std::function<Clock::time_point()>;
    explicit progressThrottle(Duration interval = kLiveDetailInterval, Now now = Clock::now);

    // Whether this update may be published now.
    [[nodiscard]] bool Admit(bool final);

private:
    Duration interval_;
    Now now_;
    std::mutex mutex_;
    std::optional<Clock::time_point> last_;
};

// Publishes one detail text (the pipeline reports it as the running step's detail).
using detailPublisher = std::function<void(const std::string& detail)>;

// Receivers that turn the records into detail texts and publish them through a throttle; a text equal
// to the last one published is not published again. The final record (100%, or every announced byte)
// always gets through.
[[nodiscard]] tortoisesvn::SyncProgressReceiver syncDetailReceiver(detailPublisher publish,
                                                                   Duration interval = kLiveDetailInterval,
                                                                   progressThrottle::Now now = Clock::now);
[[nodiscard]] installers::DownloadProgressReceiver downloadDetailReceiver(std::string product, detailPublisher publish,
                                                                          Duration interval = kLiveDetailInterval,
                                                                          progressThrottle::Now now = Clock::now);

}  // namespace kelvo::app
