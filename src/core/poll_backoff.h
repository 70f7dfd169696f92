// Pauses between the attempts of a wait that polls (a service starting, a client coming online, a server
// answering): the first pause is short and each next one longer by a share of it (half unless the caller
// says otherwise), up to the ceiling the caller chose. What is about to happen is seen soon after it
// happened; what keeps failing is asked no more often than with a fixed pause of the ceiling. The
// overall time limit stays the caller's.
#pragma once

#include <algorithm>

#include "core/context.h"

namespace kelvo {

class PollBackoff {
public:
    // The first pause when the caller names none: short beside any program start or service transition.
    static constexpr Duration kFirstPause = std::chrono::milliseconds(20);

    // growthPercent: how much longer each pause is than the one before (at least one nanosecond).
    explicit PollBackoff(Duration ceiling, Duration first = kFirstPause, int growthPercent = 50)
        : ceiling_(std::max(ceiling, Duration::zero())),
          next_(std::clamp(first, Duration::zero(), ceiling_)),
          growthPercent_(std::max(growthPercent, 0)) {}

    // The pause to take now; the one after it is longer, up to the ceiling.
    Duration Next() {
        const Duration pause = next_;
        next_ = std::min(ceiling_, next_ + std::max(next_ * growthPercent_ / 100, Duration(1)));
        return pause;
    }

private:
    Duration ceiling_;
    Duration next_;
    int growthPercent_;
};

}  // namespace kelvo
