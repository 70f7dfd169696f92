// When the shell reloads a page whose renderer stopped responding. The runtime reports such a page again
// every few seconds for as long as it stays unresponsive; a busy page may recover by itself, and a reload
// on every report would restart a slow page in a loop. So the page is given some time first, and is
// reloaded at most once per interval however many reports arrive.
#pragma once

#include <chrono>
#include <optional>

namespace kelvo::shell::webview2 {

struct UnresponsivePatience {
    // How long a page may stay unresponsive before it is reloaded.
    std::chrono::milliseconds wait{10'000};
    // The least time between two reloads.
    std::chrono::milliseconds interval{60'000};
    // Reports further apart than this belong to two separate hangs (the page recovered in between).
    std::chrono::milliseconds sameHang{20'000};
};

class UnresponsivePage {
public:
    using Clock = std::chrono::steady_clock;
    explicit UnresponsivePage(UnresponsivePatience patience) : patience_(patience) {}

    // The runtime reported the page unresponsive at now: true when the page is to be reloaded now.
    [[nodiscard]] bool Reported(Clock::time_point now);

private:
    UnresponsivePatience patience_;
    std::optional<Clock::time_point> hangStarted_;
    std::optional<Clock::time_point> lastReport_;
    std::optional<Clock::time_point> lastReload_;
};

}  // namespace kelvo::shell::webview2
