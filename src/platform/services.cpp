#include "platform/services.h"

#include "platform/winerror.h"

namespace kelvo::platform::services {

std::string_view StateName(State state) {
    switch (state) {
        case State::Stopped: return "stopped";
        case State::StartPending: return "start pending";
        case State::StopPending: return "stop pending";
        case State::Running: return "running";
        case State::ContinuePending: return "continue pending";
        case State::PausePending: return "pause pending";
        case State::Paused: return "paused";
    }
    return "unknown";
}

Error WaitForState(const Context& ctx, const Service& service, State wanted, Duration timeout, Duration pollInterval) {
    auto [waitCtx, cancel] = WithTimeout(ctx, timeout);
    struct CancelOnExit {
        CancelFunc cancel;
        ~CancelOnExit() { cancel(); }
    } releaseTimer{cancel};
    while (true) {
        if (Error err = ctx.Err()) return err;
        Status status = TRY(service.Query());
        if (status.state == wanted) return Error();
        if (waitCtx.WaitFor(pollInterval)) {
            if (Error err = ctx.Err()) return err;
            // One last look: the state may have been reached right at the deadline.
            Status last = TRY(service.Query());
            if (last.state == wanted) return Error();
            return errors::Wrap(WinError(kErrorServiceRequestTimeout), "service {} did not reach state {} within {}s: %w",
                                service.Name(), static_cast<uint32_t>(wanted),
                                std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
        }
    }
}

}  // namespace kelvo::platform::services
