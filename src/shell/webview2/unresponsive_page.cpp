#include "shell/webview2/unresponsive_page.h"

namespace kelvo::shell::webview2 {

bool UnresponsivePage::Reported(Clock::time_point now) {
    if (!lastReport_ || now - *lastReport_ > patience_.sameHang) hangStarted_ = now;
    lastReport_ = now;
    if (now - *hangStarted_ < patience_.wait) return false;
    if (lastReload_ && now - *lastReload_ < patience_.interval) return false;
    lastReload_ = now;
    return true;
}

}  // namespace kelvo::shell::webview2
