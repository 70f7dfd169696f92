// The main-loop probe: busy spans land in their bucket, the longest are kept with what was running, and
// the gtk shell writes the report named by the environment when its run ends (a deliberately blocking
// idle callback on the window's thread shows up as the longest span).
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/main_loop_probe.h"
#include "shell/shell.h"

namespace kelvo::shell::gtk {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

constexpr std::chrono::milliseconds kBlock{120};

json ReadJson(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return json::parse(in, nullptr, false);
}

stdfs::path FreshFolder(const std::string& name) {
    stdfs::path folder = stdfs::path(KELVO_SMOKE_OUTPUT_DIR) / name;
    stdfs::remove_all(folder);
    stdfs::create_directories(folder);
    return folder;
}

// The count of the bucket named range in a written report.
uint64_t BucketCount(const json& report, std::string_view range) {
    for (const json& bucket : report.at("buckets"))
        if (bucket.at("range") == range) return bucket.at("count").get<uint64_t>();
    ADD_FAILURE() << "no bucket " << range;
    return 0;
}

TEST(MainLoopProbe, PutsEachSpanInTheBucketOfItsLength) {
    struct Case {
        std::int64_t micros;
        std::string_view bucket;
    } cases[] = {
        {0, "<1 ms"},           {999, "<1 ms"},         {1'000, "1-5 ms"},     {4'999, "1-5 ms"},
        {5'000, "5-10 ms"},     {10'000, "10-20 ms"},   {20'000, "20-50 ms"},  {49'999, "20-50 ms"},
        {50'000, "50-100 ms"},  {99'999, "50-100 ms"},  {100'000, ">100 ms"},  {60'000'000, ">100 ms"},
    };
    MainLoopProbe probe("unused");
    for (auto [micros, bucket] : cases) EXPECT_EQ(MainLoopProbe::kBucketNames[probe.BucketOf(micros)], bucket) << micros;
}

TEST(MainLoopProbe, KeepsTheLongestSpansLongestFirstAndCountsEveryOne) {
    MainLoopProbe probe("unused");
    for (std::int64_t micros : {300, 70'000, 2'000, 130'000, 900, 45'000, 8'000, 12'000, 51'000, 3'000, 600})
        probe.Record({.wallMicros = micros, .cpuMicros = micros / 2, .startedMicros = 0, .running = std::to_string(micros)});
    json report = json::parse(probe.Report().dump());
    EXPECT_EQ(report.at("spans"), 11);
    EXPECT_DOUBLE_EQ(report.at("max_ms").get<double>(), 130.0);
    EXPECT_DOUBLE_EQ(report.at("max_cpu_ms").get<double>(), 65.0);
    std::vector<uint64_t> counts;
    for (const json& bucket : report.at("buckets")) counts.push_back(bucket.at("count").get<uint64_t>());
    EXPECT_EQ(counts, (std::vector<uint64_t>{3, 2, 1, 1, 1, 2, 1}));
    std::vector<std::string> longest;
    for (const json& span : report.at("longest")) longest.push_back(span.at("running").get<std::string>());
    EXPECT_EQ(longest, (std::vector<std::string>{"130000", "70000", "51000", "45000", "12000", "8000", "3000", "2000"}));
}

TEST(MainLoopProbe, ReportFileNamedByTheEnvironmentHasTheProcessId) {
    struct Case {
        const char* value;
        std::string want;
    } cases[] = {
        {nullptr, ""},
        {"", ""},
        {"/tmp/probe.json", "/tmp/probe.json"},
        {"/tmp/probe-%p.json", "/tmp/probe-" + std::to_string(::getpid()) + ".json"},
        {"/tmp/%p/%p", "/tmp/" + std::to_string(::getpid()) + "/" + std::to_string(::getpid())},
    };
    for (const Case& c : cases) {
        if (c.value)
            ::setenv(kMainLoopProbeEnv, c.value, 1);
        else
            ::unsetenv(kMainLoopProbeEnv);
        EXPECT_EQ(MainLoopProbe::ReportPathFromEnvironment(), c.want) << (c.value ? c.value : "(unset)");
    }
    ::unsetenv(kMainLoopProbeEnv);
}

// A loop of its own: the blocking callback's span is measured between two polls and carries its note.
TEST(MainLoopProbe, MeasuresABlockingCallbackOfAnyLoopOnItsContext) {
    stdfs::path report = FreshFolder("main-loop-probe-loop") / "report.json";
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    MainLoopProbe probe(report.string());
    probe.Attach(context);
    struct State {
        MainLoopProbe* probe;
        GMainLoop* loop;
    } state{&probe, loop};
    GSource* block = g_idle_source_new();
    g_source_set_callback(block, +[](gpointer data) -> gboolean {
        auto* s = static_cast<State*>(data);
        s->probe->Note("blocking test callback");
        std::this_thread::sleep_for(kBlock);
        return G_SOURCE_REMOVE;
    }, &state, nullptr);
    g_source_attach(block, context);
    g_source_unref(block);
    GSource* quit = g_timeout_source_new(30);
    g_source_set_callback(quit, +[](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<State*>(data)->loop);
        return G_SOURCE_REMOVE;
    }, &state, nullptr);
    g_source_attach(quit, context);
    g_source_unref(quit);
    g_main_loop_run(loop);
    probe.Detach();
    g_main_loop_unref(loop);
    g_main_context_unref(context);

    ASSERT_FALSE(probe.Write());
    json written = ReadJson(report);
    ASSERT_TRUE(written.is_object()) << report;
    EXPECT_EQ(BucketCount(written, ">100 ms"), 1u);
    EXPECT_GE(written.at("max_ms").get<double>(), 120.0);
    const json& top = written.at("longest").at(0);
    EXPECT_EQ(top.at("running"), "blocking test callback");
    // The callback slept: the thread gave the processor up, which the span shows as a wait.
    EXPECT_GE(top.at("waits").get<int64_t>(), 1);
    EXPECT_DOUBLE_EQ(top.at("ms").get<double>(), written.at("max_ms").get<double>());
    EXPECT_FALSE(stdfs::exists(report.string() + ".tmp"));
}

// Blocks the window's thread once from an idle callback, then ends the run.
class BlockingApp final : public Application {
public:
    void Startup(const Context&, Host& host) override {
        host_ = &host;
        // Start-up runs on the window's thread: the callbacks run inside the shell's main loop.
        g_idle_add(+[](gpointer self) -> gboolean {
            std::this_thread::sleep_for(kBlock);
            static_cast<BlockingApp*>(self)->blocked = true;
            g_timeout_add(50, +[](gpointer self) -> gboolean {
                static_cast<BlockingApp*>(self)->host_->Quit();
                return G_SOURCE_REMOVE;
            }, self);
            return G_SOURCE_REMOVE;
        }, this);
    }
    void Shutdown(const Context&) override {}
    std::map<std::string, BoundMethod, std::less<>> Bindings() override { return {}; }

    bool blocked = false;

private:
    Host* host_ = nullptr;
};

TEST(MainLoopProbe, GtkShellWritesTheReportWhenItsRunEnds) {
    stdfs::path folder = FreshFolder("main-loop-probe-shell");
    ::setenv(kMainLoopProbeEnv, (folder / "probe-%p.json").c_str(), 1);
    RunOptions options;
    options.window = WindowOptions{"Main loop probe test", 320, 240, 0, 0, true, Colour{12, 14, 18, 255}, true};
    BlockingApp app;
    Error err = kelvo::shell::gtk::Run(app, options);
    ::unsetenv(kMainLoopProbeEnv);
    ASSERT_FALSE(err) << err.Message();
    ASSERT_TRUE(app.blocked);

    stdfs::path report = folder / ("probe-" + std::to_string(::getpid()) + ".json");
    json written = ReadJson(report);
    ASSERT_TRUE(written.is_object()) << report << " was not written";
    EXPECT_EQ(written.at("pid"), ::getpid());
    EXPECT_GE(BucketCount(written, ">100 ms"), 1u);
    EXPECT_GE(written.at("max_ms").get<double>(), 120.0);
    EXPECT_GE(written.at("spans").get<uint64_t>(), 2u);
    EXPECT_GE(written.at("longest").at(0).at("ms").get<double>(), 120.0);
}

}  // namespace
}  // namespace kelvo::shell::gtk
