// Opens the real WebKitGTK window (under xvfb-run) with the embedded page, lets the page call the
// application, checks the native window's title and size and saves a screenshot for review.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/simhost/host.h"
#include "platform/simhost/host_init.h"
#include "shell/frontend_assets.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/shell.h"

namespace kelvo::shell {
namespace {

using nlohmann::json;
namespace stdfs = std::filesystem;

constexpr const char* kProfileFolder = "C:\\Users\\ana\\AppData\\Roaming\\Orvale-Kelvo-Vedivov.exe";

std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

std::string ReadFile(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SmokeApp final : public Application {
public:
    explicit SmokeApp(stdfs::path screenshot) : screenshot_(std::move(screenshot)) {}

    void Startup(const Context&, Host& host) override {
        host_ = &host;
        host.Emit("kelvo:snapshot", json{{"state", "STARTING"}, {"message", "Starting Orvale Kelvo Vedivov"}});
        host.Emit("kelvo:snapshot", json{{"state", "READY_FOR_AUTH"},
                                         {"message", "Vedivov this computer to the Kelvo private network."},
                                         {"error", "Shown by the smoke test."}});
        // Bounds the test when the page never reports.
        watchdog_ = std::thread([this] {
            std::unique_lock lock(mu_);
            if (!cv_.wait_for(lock, std::chrono::seconds(90), [this] { return reported_; })) {
                timedOut = true;
                host_->Quit();
            }
        });
    }
    void Shutdown(const Context&) override {
        {
            std::lock_guard lock(mu_);
            reported_ = true;
        }
        cv_.notify_all();
        watchdog_.join();
        shutdownRan = true;
    }
    std::map<std::string, BoundMethod, std::less<>> Bindings() override {
        return {
            {"GetSnapshot", [](const json&) -> Result<json> { return json{{"state", "STARTING"}, {"message", "Starting"}}; }},
            {"Ping",
             [this](const json& args) -> Result<json> {
                 // From a worker thread, in order, while the page listens.
                 for (int i = 0; i < 3; ++i) host_->Emit("test:event", i);
                 return json{{"pong", args}};
             }},
            {"Fail", [](const json&) -> Result<json> { return Fail(errors::New("Unable to open your default browser.")); }},
            {"Report",
             [this](const json& args) -> Result<json> {
                 // The window is on screen with the page rendered: look at it from the X server's side.
                 windowInfo = Capture("xwininfo -name 'Orvale Kelvo Vedivov' 2>&1");
                 // The page has reported, but WebKit may paint a moment later (a busy machine): take
                 // shots until one shows the page rather than a blank window.
                 for (int attempt = 0; attempt < 40; ++attempt) {
                     screenshotStatus = std::system(("import -window root '" + screenshot_.string() + "'").c_str());
                     std::string colours = Capture("convert '" + screenshot_.string() + "' -format %k info: 2>/dev/null");
                     if (screenshotStatus == 0 && std::atoi(colours.c_str()) > 500) break;
                     std::this_thread::sleep_for(std::chrono::milliseconds(250));
                 }
                 {
                     std::lock_guard lock(mu_);
                     report = args.at(0);
                     reported_ = true;
                 }
                 cv_.notify_all();
                 host_->Quit();
                 return nullptr;
             }},
        };
    }

    json report;
    std::string windowInfo;
    int screenshotStatus = -1;
    bool timedOut = false;
    bool shutdownRan = false;

private:
    stdfs::path screenshot_;
    Host* host_ = nullptr;
    std::mutex mu_;
    std::condition_variable cv_;
    bool reported_ = false;
    std::thread watchdog_;
};

// The real page with the smoke script added after its own.
AssetMap SmokePage(std::string& indexStorage, std::string& smokeStorage) {
    AssetMap assets = frontend::Assets();
    std::string index(assets.at("index.html").bytes);
    size_t end = index.find("</body>");
    index.insert(end, "  <script src=\"smoke.js\"></script>\n");
    indexStorage = index;
    smokeStorage = ReadFile(stdfs::path(KELVO_SMOKE_PAGE_DIR) / "smoke.js");
    assets["index.html"] = Asset{"text/html; charset=utf-8", indexStorage};
    assets["smoke.js"] = Asset{"text/javascript; charset=utf-8", smokeStorage};
    return assets;
}

TEST(GtkShell, OpensTheWindowRunsCallsFromThePageAndUsesTheProfileFolder) {
    stdfs::path out = stdfs::path(KELVO_SMOKE_OUTPUT_DIR);
    stdfs::create_directories(out);
    stdfs::path hostDir = out / "gtk-smoke-host";
    stdfs::remove_all(hostDir);
    platform::simhost::HostOptions hostOptions;
    hostOptions.fakeDirs = {out / "no-fakes"};
    ASSERT_TRUE(platform::simhost::InitHost(hostDir, hostOptions));
    ::setenv(platform::simhost::kHostEnv, hostDir.c_str(), 1);

    std::string index, smoke;
    AssetMap assets = SmokePage(index, smoke);
    RunOptions options;
    options.window = WindowOptions{"Orvale Kelvo Vedivov", 540, 720, 460, 620, true, Colour{12, 14, 18, 255}, true};
    options.assets = &assets;
    options.profileFolder = kProfileFolder;
    stdfs::path screenshot = out / "shell-gtk-smoke.png";
    stdfs::remove(screenshot);
    SmokeApp app(screenshot);

    Error err = gtk::Run(app, options);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_FALSE(app.timedOut) << "the page never reported back";
    EXPECT_TRUE(app.shutdownRan);

    EXPECT_EQ(app.report.value("pong", json()), (json{{"pong", {"hello", 2}}}));
    EXPECT_EQ(app.report.value("failure", ""), "Unable to open your default browser.");
    EXPECT_EQ(app.report.value("events", json()), (json{0, 1, 2}));
    EXPECT_EQ(app.report.value("title", ""), "Orvale Kelvo Vedivov");
    EXPECT_EQ(app.report.value("message", ""), "Vedivov this computer to the Kelvo private network.");
    EXPECT_EQ(app.report.value("error", ""), "Shown by the smoke test.");
    EXPECT_EQ(app.report.value("width", 0), 540);
    EXPECT_EQ(app.report.value("height", 0), 720);

    EXPECT_NE(app.windowInfo.find("\"Orvale Kelvo Vedivov\""), std::string::npos) << app.windowInfo;
    EXPECT_NE(app.windowInfo.find("Width: 540"), std::string::npos) << app.windowInfo;
    EXPECT_NE(app.windowInfo.find("Height: 720"), std::string::npos) << app.windowInfo;
    EXPECT_EQ(app.screenshotStatus, 0);
    EXPECT_GT(stdfs::exists(screenshot) ? stdfs::file_size(screenshot) : 0, 1000u);

    // WebKit kept its data in the folder the clean-up process will delete.
    Result<stdfs::path> profile = platform::simhost::MapPath(kProfileFolder);
    ASSERT_TRUE(profile);
    bool wroteSomething = stdfs::is_directory(*profile) && !stdfs::is_empty(*profile);
    EXPECT_TRUE(wroteSomething) << profile->string();
    ::unsetenv(platform::simhost::kHostEnv);
}

}  // namespace
}  // namespace kelvo::shell
