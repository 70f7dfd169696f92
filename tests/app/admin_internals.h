// White-box access to the administrator panel's parts of App for the tests.
#pragma once

#include <optional>

#include "app/app.h"

namespace kelvo::app {

struct AdminInternals {
    static void setActionTimeout(App& app, Duration limit) { app.adminActionTimeout_ = limit; }
    static void setTailscaleSettings(App& app, tailscale::Settings settings) { app.tailscaleSettings_ = std::move(settings); }
    static void setTortoiseSVNSettings(App& app, tortoisesvn::Settings settings) {
        app.tortoiseSVNSettings_ = std::move(settings);
    }
    static void setConnectionWait(App& app, Duration limit) { app.connectionWaitTimeout_ = limit; }
    static void setElevated(App& app, bool elevated) { app.isElevated_ = [elevated] { return elevated; }; }
    static void setCredentials(App& app, api::ProvisionResponse credentials) {
        std::lock_guard lock(app.mu_);
        app.credentials_ = std::move(credentials);
    }
    static api::ProvisionResponse credentials(const App& app) { return app.currentCredentials(); }
};

}  // namespace kelvo::app
