// The probe wraps the main context's poll function rather than adding a source of its own: GLib calls
// poll exactly once per loop iteration, after prepare and before check and dispatch, and the thread
// waits nowhere else in the loop. So the span from one poll's return to the next poll's start holds
// all the work of one iteration (checking and dispatching every ready source, GTK's painting and
// input, WebKit's messages, our own tasks) and nothing but work, whatever the sources' priorities. A
// source of our own would only see the iterations in which it is itself prepared or checked, in an
// order that depends on priorities.
#include "shell/gtk/main_loop_probe.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "shell/browser_window.h"

namespace kelvo::shell::gtk {

namespace {

// The poll function has no user data: the probe attached in this process.
MainLoopProbe* attached = nullptr;

constexpr size_t kRunningTextLimit = 240;

std::int64_t threadCpuMicros() {
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1'000;
}

struct Switches {
    std::int64_t voluntary = 0;
    std::int64_t involuntary = 0;
};

Switches threadSwitches() {
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return {};
    return {usage.ru_nvcsw, usage.ru_nivcsw};
}

double millis(std::int64_t micros) { return static_cast<double>(micros) / 1000.0; }

}  // namespace

std::string MainLoopProbe::ReportPathFromEnvironment() {
    std::string path = ProcessEnv(kMainLoopProbeEnv);
    if (path.empty()) return path;
    std::string pid = std::to_string(::getpid());
    for (size_t at = path.find("%p"); at != std::string::npos; at = path.find("%p", at + pid.size()))
        path.replace(at, 2, pid);
    return path;
}

void MainLoopProbe::Attach(GMainContext* context) {
    if (context_ || attached) return;
    context_ = context;
    attached = this;
    original_ = g_main_context_get_poll_func(context);
    attachedMicros_ = g_get_monotonic_time();
    spanStartWall_ = -1;
    g_main_context_set_poll_func(context, &MainLoopProbe::pollThrough);
}

void MainLoopProbe::Detach() {
    if (!context_) return;
    // The iteration that ended the loop has not reached a poll again: it is counted here.
    enteringPoll();
    g_main_context_set_poll_func(context_, original_);
    context_ = nullptr;
    attached = nullptr;
    spanStartWall_ = -1;
    running_.clear();
    notesInSpan_ = 0;
}

gint MainLoopProbe::pollThrough(GPollFD* fds, guint count, gint timeout) {
    MainLoopProbe* probe = attached;
    if (!probe) return g_poll(fds, count, timeout);
    probe->enteringPoll();
    gint ready = probe->original_(fds, count, timeout);
    probe->leavingPoll();
    return ready;
}

void MainLoopProbe::enteringPoll() {
    if (spanStartWall_ < 0) return;  // the work before the loop first waited is start-up, not a loop task
    Busy busy;
    busy.wallMicros = g_get_monotonic_time() - spanStartWall_;
    busy.cpuMicros = threadCpuMicros() - spanStartCpu_;
    busy.startedMicros = spanStartWall_ - attachedMicros_;
    Switches switches = threadSwitches();
    busy.waits = switches.voluntary - spanStartWaits_;
    busy.preemptions = switches.involuntary - spanStartPreemptions_;
    if (notesInSpan_ > 0) {
        busy.running = std::move(running_);
        running_.clear();
    }
    notesInSpan_ = 0;
    Record(std::move(busy));
}

void MainLoopProbe::leavingPoll() {
    spanStartWall_ = g_get_monotonic_time();
    spanStartCpu_ = threadCpuMicros();
    Switches switches = threadSwitches();
    spanStartWaits_ = switches.voluntary;
    spanStartPreemptions_ = switches.involuntary;
}

void MainLoopProbe::Note(std::string_view running) {
    if (!context_) return;
    ++notesInSpan_;
    if (running_.size() >= kRunningTextLimit) return;
    if (!running_.empty()) running_ += "; ";
    running_.append(running.substr(0, kRunningTextLimit));
}

size_t MainLoopProbe::BucketOf(std::int64_t wallMicros) const {
    for (size_t i = 0; i < std::size(kBucketBoundsMicros); ++i)
        if (wallMicros < kBucketBoundsMicros[i]) return i;
    return kBucketCount - 1;
}

void MainLoopProbe::Record(Busy busy) {
    ++buckets_[BucketOf(busy.wallMicros)];
    ++spans_;
    totalBusyMicros_ += busy.wallMicros;
    maxMicros_ = std::max(maxMicros_, busy.wallMicros);
    maxCpuMicros_ = std::max(maxCpuMicros_, busy.cpuMicros);
    if (longest_.size() == kLongestKept && busy.wallMicros <= longest_.back().wallMicros) return;
    auto at = std::upper_bound(longest_.begin(), longest_.end(), busy.wallMicros,
                               [](std::int64_t wall, const Busy& kept) { return wall > kept.wallMicros; });
    longest_.insert(at, std::move(busy));
    if (longest_.size() > kLongestKept) longest_.pop_back();
}

nlohmann::ordered_json MainLoopProbe::Report() const {
    nlohmann::ordered_json report;
    report["pid"] = static_cast<long>(::getpid());
    report["spans"] = spans_;
    report["busy_ms_total"] = millis(totalBusyMicros_);
    report["max_ms"] = millis(maxMicros_);
    report["max_cpu_ms"] = millis(maxCpuMicros_);
    nlohmann::ordered_json buckets = nlohmann::ordered_json::array();
    for (size_t i = 0; i < kBucketCount; ++i) buckets.push_back({{"range", kBucketNames[i]}, {"count", buckets_[i]}});
    report["buckets"] = std::move(buckets);
    nlohmann::ordered_json longest = nlohmann::ordered_json::array();
    for (const Busy& busy : longest_)
        longest.push_back({{"ms", millis(busy.wallMicros)},
                           {"cpu_ms", millis(busy.cpuMicros)},
                           {"waits", busy.waits},
                           {"preemptions", busy.preemptions},
                           {"at_s", static_cast<double>(busy.startedMicros) / 1e6},
                           {"running", busy.running.empty() ? "GTK or WebKit work (no shell task)" : busy.running}});
    report["longest"] = std::move(longest);
    return report;
}

Error MainLoopProbe::Write() const {
    std::string text = Report().dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::string temporary = reportPath_ + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            return errors::Errorf("write main-loop probe report {}", temporary);
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, reportPath_, ec);
    if (ec) {
        std::remove(temporary.c_str());
        return errors::Errorf("write main-loop probe report {}: {}", reportPath_, ec.message());
    }
    return {};
}

}  // namespace kelvo::shell::gtk
