// Progress of long SVN commands: updates for whoever shows the data folder's configuration, and the
// output observer that turns svn.exe's output into short messages.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tortoisesvn/runner.h"

namespace kelvo::tortoisesvn {

using progressStatus = std::string;

struct progressUpdate {
    std::string State;
    std::string StepID;
    progressStatus Status;
    std::string Message;
    bool operator==(const progressUpdate&) const = default;
};

using progressCallback = std::function<void(const progressUpdate&)>;

inline constexpr std::string_view kSyncProgressState = "SVN_SYNC";
inline constexpr std::string_view kSyncProgressStepID = "svn_sync";
inline constexpr std::string_view kProgressRunning = "running";

// A running update of the synchronisation step carrying message.
[[nodiscard]] progressUpdate syncProgress(std::string message);

// The message one line of output gives, or "" when the line says nothing about progress.
[[nodiscard]] std::string progressMessageForLine(std::string_view line);
// The messages of one output chunk, in order (NUL bytes dropped, "\r" taken as a line end).
[[nodiscard]] std::vector<std::string> progressMessagesForChunk(std::string_view chunk);

// Sends the messages of one command's output to a callback, never the same message twice in a row.
// Both reader threads of the command call it; one instance per command.
class progressOutputObserver {
public:
    explicit progressOutputObserver(progressCallback callback) : callback_(std::move(callback)) {}
    void operator()(std::string_view chunk);

private:
    progressCallback callback_;
    std::mutex mutex_;  // guards last_ and keeps updates in the order they were decided
    std::string last_;
};

// An observer for runCommandWithProgress feeding callback; an empty callback gives an empty observer.
[[nodiscard]] outputObserver newProgressObserver(progressCallback callback);

}  // namespace kelvo::tortoisesvn
