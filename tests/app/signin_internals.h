// White-box access to the sign-in parts of App for the tests.
#pragma once

#include <functional>
#include <mutex>
#include <string_view>

#include "app/app.h"

namespace kelvo::app {

struct SignInInternals {
    static void setClientOptions(App& app, api::ClientOptions options) { app.clientOptions_ = std::move(options); }
    static void setAuthTimeout(App& app, Duration timeout) { app.authTimeout_ = timeout; }
    static void setOpenBrowser(App& app, std::function<Error(const Context&, std::string_view)> open) {
        app.openBrowser_ = std::move(open);
    }
    static api::ProvisionResponse credentials(const App& app) {
        std::lock_guard lock(app.mu_);
        return app.credentials_;
    }
    static bool attemptRunning(const App& app) {
        std::lock_guard lock(app.mu_);
        return app.authCancel_.has_value();
    }
};

}  // namespace kelvo::app
