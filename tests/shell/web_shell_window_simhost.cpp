// The window the web shell opens is given the one-use launch address, never the page token, and the
// page works in it on the session the launch hands out. The browser is a script that records what it
// was started with and waits to be closed, as a browser window does.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "shell/web_shell.h"

namespace kelvo::shell {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using nlohmann::json;

class QuitOnCall final : public Application {
public:
    void Startup(const Context&, Host& host) override { host_ = &host; }
    void Shutdown(const Context&) override {}
    std::map<std::string, BoundMethod, std::less<>> Bindings() override {
        return {{"Done", [this](const json&) -> Result<json> {
                     host_->Quit();
                     return "done";
                 }}};
    }

private:
    Host* host_ = nullptr;
};

http::response<http::string_body> Get(uint16_t port, const std::string& target, http::verb verb = http::verb::get,
                                      const std::string& cookie = {}) {
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    std::string origin = "http://127.0.0.1:" + std::to_string(port);
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, origin.substr(7));
    if (!cookie.empty()) req.set(http::field::cookie, cookie);
    if (verb == http::verb::post) {
        req.set(http::field::origin, origin);
        req.body() = "[]";
        req.prepare_payload();
    }
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    return res;
}

std::vector<std::string> ReadLines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(WebShellWindow, IsOpenedOnTheLaunchAddressAndThePageWorksOnItsSession) {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kelvo-window-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::path browser = folder / "browser";
    std::filesystem::path args = folder / "args";
    std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << args.string() << ".tmp\"\nmv \""
                           << args.string() << ".tmp\" \"" << args.string() << "\"\nexec sleep 600\n";
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    ::setenv("KELVO_SHELL_BROWSER", browser.c_str(), 1);

    QuitOnCall app;
    AssetMap assets{{"index.html", Asset{"text/html; charset=utf-8", "<!doctype html><title>t</title>"}}};
    RunOptions options{.assets = &assets};
    std::promise<std::string> ready;
    web::Options webOptions{.onReady = [&ready](const std::string& url) { ready.set_value(url); }};
    auto run = std::async(std::launch::async, [&] { return web::Run(app, options, webOptions); });
    ASSERT_EQ(ready.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(args) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<std::string> started = ReadLines(args);

    std::string app_url;
    for (const std::string& arg : started)
        if (arg.starts_with("--app=")) app_url = arg.substr(6);
    ASSERT_TRUE(app_url.starts_with("http://127.0.0.1:")) << "the browser was started without its page: " << started.size();
    EXPECT_EQ(app_url.find("token"), std::string::npos) << "the window's address names the page token";
    std::string afterHost = app_url.substr(std::string("http://127.0.0.1:").size());
    uint16_t port = static_cast<uint16_t>(std::stoi(afterHost.substr(0, afterHost.find('/'))));
    std::string target = afterHost.substr(afterHost.find('/'));
    EXPECT_TRUE(target.starts_with("/__kelvo/launch?code=")) << target;

    auto launched = Get(port, target);
    ASSERT_EQ(launched.result_int(), 303u);
    std::string cookie(launched[http::field::set_cookie]);
    cookie = cookie.substr(0, cookie.find(';'));
    EXPECT_EQ(Get(port, "/", http::verb::get, cookie).result_int(), 200u);
    auto done = Get(port, "/__kelvo/call/Done", http::verb::post, cookie);
    EXPECT_EQ(json::parse(done.body(), nullptr, false), (json{{"result", "done"}}));

    ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    Error err = run.get();
    EXPECT_FALSE(err) << err.Message();
    ::unsetenv("KELVO_SHELL_BROWSER");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kelvo::shell
