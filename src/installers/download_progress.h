// How far the download of an installer has come, for a live progress display while the elevated copy
// fetches a package of up to a few hundred MiB. Both installers report through it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace kelvo::installers {

struct DownloadProgress {
    uint64_t BytesDone = 0;
    // What the server announced (Content-Length, capped at the download limit); nullopt when unknown.
    std::optional<uint64_t> BytesTotal;
    bool operator==(const DownloadProgress&) const = default;
};

// Called on the download's thread after each chunk written to disk, in order; it must return quickly.
// It is never called once Install has returned.
using DownloadProgressReceiver = std::function<void(const DownloadProgress&)>;

}  // namespace kelvo::installers
