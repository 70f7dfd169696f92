// The application core under concurrency, meant for ThreadSanitizer (the tsan preset): many sign-in
// attempts started, superseded and cancelled against the members site stand-in while other threads read
// snapshots, reopen the browser and watch the events; then the window closed in each sign-in state.
// Whatever the interleaving, no attempt ends in an error, every task has ended when shut-down returns
// and nothing reaches the page after that.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_internals.h"
#include "app/signin_internals.h"
#include "core/url.h"
#include "platform/http.h"
#include "support/dev_stack_server.h"
#include "support/test_host.h"

namespace kelvo::app {
namespace {

using namespace std::chrono_literals;
namespace http = platform::http;

constexpr auto kPatience = 60s;  // bound of every wait (ThreadSanitizer slows everything down)

nlohmann::json testMember() {
    std::ifstream in(std::filesystem::path(KELVO_TEST_SOURCE_DIR) / "tools" / "devstack" / "test-member.json");
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

// A desktop shell that keeps the state of every event and can tell when one state has been shown.
class WatchingHost final : public shell::Host {
public:
    void Emit(std::string_view, const shell::PageJson& payload) override {
        std::lock_guard lock(mu_);
        states_.push_back(payload.value("state", ""));
        changed_.notify_all();
    }
    void Quit() override {}
    void UnminimiseWindow() override {}
    void ShowWindow() override {}
    Result<std::string> SelectFolder(std::string_view, std::string_view) override { return std::string(); }

    std::vector<std::string> States() const {
        std::lock_guard lock(mu_);
        return states_;
    }
    // Waits until the latest event shows one of states (or any event since `since` does when `anySince`).
    bool WaitForStateSince(size_t since, const std::vector<std::string>& wanted) {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, kPatience, [&] {
            for (size_t i = since; i < states_.size(); ++i)
                for (const std::string& state : wanted)
                    if (states_[i] == state) return true;
            return false;
        });
    }

private:
    mutable std::mutex mu_;
    std::condition_variable changed_;
    std::vector<std::string> states_;
};

// What the member's browser does with a sign-in page: sign in on the stand-in's form and follow its
// redirect to the loopback callback, or leave the page alone. Runs on threads of its own.
class Browser {
public:
    explicit Browser(std::string siteURL) : site_(std::move(siteURL)), member_(testMember()) {}
    ~Browser() { JoinAll(); }

    void SetSignsIn(bool signsIn) { signsIn_ = signsIn; }

    Error Open(std::string_view address) {
        opened_.fetch_add(1);
        if (!signsIn_) return Error();
        std::lock_guard lock(mu_);
        threads_.emplace_back([this, page = std::string(address)] { signIn(page); });
        return Error();
    }
    void JoinAll() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mu_);
            threads.swap(threads_);
        }
        for (std::thread& thread : threads) thread.join();
    }
    int Opened() const { return opened_.load(); }

private:
    void signIn(const std::string& page) {
        auto parsed = url::Parse(page);
        if (!parsed) return;
        url::Values form = parsed->Query();
        form.Set("email", member_["member"]["email"]);
        form.Set("password", member_["member"]["password"]);
        auto reply = http::Do(Context::Background(),
                              {.method = "POST", .url = site_ + "/auth/check",
                               .headers = {{"Content-Type", "application/x-www-form-urlencoded"}}, .body = form.Encode()},
                              {.timeout = kPatience});
        if (!reply || reply->statusCode != 302) return;
        // The listener may be gone already (a superseded or cancelled attempt): that is the point.
        (void)http::Do(Context::Background(), {.url = reply->Header("Location").value_or("")}, {.timeout = kPatience});
    }

    const std::string site_;
    const nlohmann::json member_;
    std::atomic<bool> signsIn_{true};
    std::atomic<int> opened_{0};
    std::mutex mu_;
    std::vector<std::thread> threads_;
};

// Threads that read the snapshot and its page form, and ask for the browser again, until stopped.
class Readers {
public:
    explicit Readers(App& app) {
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this, &app, i] {
                while (!stop_.load()) {
                    Snapshot snapshot = app.GetSnapshot();
                    (void)shell::PageJson(snapshot).dump();
                    if (i == 1) (void)app.OpenBrowserAgain();
                    std::this_thread::sleep_for(1ms);
                }
            });
    }
    ~Readers() {
        stop_.store(true);
        for (std::thread& thread : threads_) thread.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

class SignInStress : public test::HostTest {
protected:
    void SetUp() override {
        site = std::make_unique<test::DevStackServer>("members-site.js", std::vector<std::string>{"--control-url", "none"});
        ASSERT_FALSE(site->Url().empty());
        browser = std::make_unique<Browser>(site->Url());
    }

    std::unique_ptr<App> startedApp(WatchingHost& shell) {
        auto app = NewTestApp();
        SignInInternals::setClientOptions(*app, {.svnFoldersInfoURL = site->Url() + "/api/svn_folders/get"});
        SignInInternals::setOpenBrowser(*app, [this](const Context&, std::string_view address) { return browser->Open(address); });
        app->Startup(Context::Background(), shell);
        AppInternals::applyRuntimeSettings(*app, site->Url(), site->Url() + "/connect_app/", "");
        return app;
    }

    static int count(const std::vector<std::string>& states, std::string_view state) {
        return static_cast<int>(std::count(states.begin(), states.end(), state));
    }

    std::unique_ptr<test::DevStackServer> site;
    std::unique_ptr<Browser> browser;
};

TEST_F(SignInStress, AttemptsStartedSupersededAndCancelledWhileOthersRead) {
    WatchingHost shell;
    auto app = startedApp(shell);
    std::mt19937 random(20261216);
    {
        Readers readers(*app);
        for (int round = 0; round < 150; ++round) {
            browser->SetSignsIn(random() % 3 != 0);
            switch (random() % 4) {
                case 0:
                case 1: ASSERT_FALSE(app->StartAuthentication()); break;
                case 2: app->CancelAuthentication(); break;
                case 3: (void)app->OpenBrowserAgain(); break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 25));
        }
        // The last attempt is signed in and must finish as if nothing had happened before it.
        browser->SetSignsIn(true);
        const size_t mark = shell.States().size();
        ASSERT_FALSE(app->StartAuthentication());
        ASSERT_TRUE(shell.WaitForStateSince(mark, {"READY_TO_UPDATE", "READY_TO_CONNECT"}))
            << testing::PrintToString(shell.States());
    }
    browser->JoinAll();
    app->Shutdown(Context::Background());
    EXPECT_FALSE(SignInInternals::attemptRunning(*app));
    std::vector<std::string> states = shell.States();
    EXPECT_EQ(count(states, "ERROR"), 0) << testing::PrintToString(states);
    // The run did what it set out to do: attempts were superseded, cancelled and completed.
    EXPECT_GT(count(states, "AUTH_STARTING"), 20);
    EXPECT_GT(count(states, "READY_FOR_AUTH"), 5);
    EXPECT_GT(browser->Opened(), 20);
}

TEST_F(SignInStress, ClosingTheWindowInEachSignInStateEndsEveryTask) {
    const std::vector<std::string> signInStates{"AUTH_STARTING", "AUTH_WAITING", "AUTH_EXCHANGING", "SYSTEM_CHECK",
                                                "READY_TO_UPDATE"};
    for (int repeat = 0; repeat < 4; ++repeat) {
        for (const std::string& closeAt : signInStates) {
            WatchingHost shell;
            auto app = startedApp(shell);
            {
                Readers readers(*app);
                const size_t mark = shell.States().size();
                ASSERT_FALSE(app->StartAuthentication());
                ASSERT_TRUE(shell.WaitForStateSince(mark, {closeAt})) << closeAt << ": " << testing::PrintToString(shell.States());
                app->Shutdown(Context::Background());
            }
            const std::vector<std::string> atShutdown = shell.States();
            browser->JoinAll();
            EXPECT_FALSE(SignInInternals::attemptRunning(*app)) << closeAt;
            EXPECT_EQ(shell.States(), atShutdown) << closeAt << ": nothing reaches the page after shut-down";
            EXPECT_EQ(count(atShutdown, "ERROR"), 0) << closeAt << ": " << testing::PrintToString(atShutdown);
            const std::string last = atShutdown.back();
            EXPECT_TRUE(last == "READY_FOR_AUTH" || last == "READY_TO_UPDATE" || last == "READY_TO_CONNECT")
                << closeAt << ": " << testing::PrintToString(atShutdown);
        }
    }
}

}  // namespace
}  // namespace kelvo::app
