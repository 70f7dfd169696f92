// Measures how long the window's thread stays busy between two waits of its main loop, so that a stall
// of the window (nothing painted, no input handled) shows up as a number. Off unless the environment
// names a report file; the gtk shell attaches it to the default main context for the run and writes
// the report when the run ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "core/error.h"

namespace kelvo::shell::gtk {

// Names the report file. "%p" in it stands for the process id, so that a process and the copy it starts
// (same environment) each write their own report.
inline constexpr const char* kMainLoopProbeEnv = "KELVO_MAIN_LOOP_PROBE";

class MainLoopProbe {
public:
    // Busy-time buckets of the report, upper bounds in microseconds (the last bucket has none).
    static constexpr std::int64_t kBucketBoundsMicros[] = {1'000, 5'000, 10'000, 20'000, 50'000, 100'000};
    static constexpr const char* kBucketNames[] = {"<1 ms", "1-5 ms", "5-10 ms", "10-20 ms", "20-50 ms", "50-100 ms", ">100 ms"};
    static constexpr size_t kBucketCount = std::size(kBucketNames);
    static constexpr size_t kLongestKept = 8;

    struct Busy {
        std::int64_t wallMicros = 0;
        std::int64_t cpuMicros = 0;     // this thread's processor time in the same span
        // Context switches of this thread in the span: a wait (a lock, a synchronous message, the disk)
        // or being put off the processor for another program. They tell a slow task from a busy machine.
        std::int64_t waits = 0;
        std::int64_t preemptions = 0;
        std::int64_t startedMicros = 0; // since the probe was attached
        std::string running;            // what the shell noted during the span, or empty
    };

    // The report file named by the environment ("%p" replaced), or empty when the probe is off.
    static std::string ReportPathFromEnvironment();

    explicit MainLoopProbe(std::string reportPath) : reportPath_(std::move(reportPath)) {}
    MainLoopProbe(const MainLoopProbe&) = delete;
    MainLoopProbe& operator=(const MainLoopProbe&) = delete;
    ~MainLoopProbe() { Detach(); }

    // Wraps the context's poll function; every span between the return of one poll and the start of the
    // next is one busy span. One probe per context at a time; call from the thread that runs the loop.
    void Attach(GMainContext* context);
    // Puts the context's own poll function back; spans from then on are not counted.
    void Detach();

    // Says what the shell is doing in the current busy span (shown for the longest spans). Loop thread only.
    void Note(std::string_view running);

    // Counts one busy span. Public so that the bucketing can be checked without a main loop.
    void Record(Busy busy);

    size_t BucketOf(std::int64_t wallMicros) const;
    const std::vector<Busy>& Longest() const { return longest_; }
    std::uint64_t Count(size_t bucket) const { return buckets_[bucket]; }

    nlohmann::ordered_json Report() const;
    // Writes Report() to the report file (replaced whole).
    [[nodiscard]] Error Write() const;

private:
    static gint pollThrough(GPollFD* fds, guint count, gint timeout);
    void leavingPoll();
    void enteringPoll();

    std::string reportPath_;
    GMainContext* context_ = nullptr;
    GPollFunc original_ = nullptr;
    std::int64_t attachedMicros_ = 0;
    std::int64_t spanStartWall_ = -1;  // -1 before the first poll returned
    std::int64_t spanStartCpu_ = 0;
    std::int64_t spanStartWaits_ = 0;
    std::int64_t spanStartPreemptions_ = 0;
    std::string running_;
    size_t notesInSpan_ = 0;

    std::uint64_t buckets_[kBucketCount] = {};
    std::uint64_t spans_ = 0;
    std::int64_t totalBusyMicros_ = 0;
    std::int64_t maxMicros_ = 0;
    std::int64_t maxCpuMicros_ = 0;
    std::vector<Busy> longest_;  // longest first, at most kLongestKept
};

}  // namespace kelvo::shell::gtk
