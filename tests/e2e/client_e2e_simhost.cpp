// The built client on a fresh simulated computer, driven through the web shell's bridge exactly as the
// page and outside tools drive it: start-up to "READY_FOR_AUTH", the start-up log line, "Done", the
// exit, the clean-up process removing the web view profile, and nothing left running. The twin built
// without configuration must refuse to run.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <utility>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>
#include <sstream>
#include <mutex>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_host.h"

// Declared so the child can inherit the test's full environment plus two added variables.
extern char** environ;

namespace kelvo {
namespace {

namespace stdfs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

// Each wait polls and returns as soon as its condition holds, so the bound matters only on
// failure.
constexpr auto kPatience = 30s;  // upper bound of every wait; each ends as soon as its condition holds

std::string buildDir() {
    const char* dir = std::getenv("KELVO_BUILD_DIR");
    // An empty string when the variable is unset.
    return dir ? dir : "";
}

// Polls condition every 20 ms until it holds or the patience runs out.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = kPatience) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last check after the deadline, so a condition that became true during the final sleep
    // still counts.
    return condition();
}

struct Reply {
    int status = 0;
    std::string body;
};

// One request on a fresh connection.
Reply request(int port, http::verb method, const std::string& target, const std::string& body,
              const std::vector<std::pair<std::string, std::string>>& headers, std::string hostHeader = {}) {
    // A fresh io_context and socket for each call; the connection closes when they go out of
    // scope.
    net::io_context io;
    tcp::socket socket(io);
    socket.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    // 11 selects HTTP/1.1.
    http::request<http::string_body> req{method, target, 11};
    // Unless a test passes another one, Host carries the address the client announced; tests pass
    // a different one to see it refused.
    req.set(http::field::host, hostHeader.empty() ? "127.0.0.1:" + std::to_string(port) : hostHeader);
    for (const auto& [name, value] : headers) req.set(name, value);
    req.body() = body;
    // Sets Content-Length from the body.
    req.prepare_payload();
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return {static_cast<int>(res.result_int()), res.body()};
}

// A running client process and its bridge.
class Client {
public:
    // Starts the executable with the web shell selected and told where to write its page URL. pid_
    // stays -1 when spawning fails, and tests check this through Pid() > 0.
    Client(const stdfs::path& executable, const stdfs::path& urlFile) : urlFile_(urlFile) {
        std::vector<std::string> environment;
        // The strings in environment stay alive until posix_spawn returns, because envp only
        // points into them.
        for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
        environment.push_back("KELVO_SHELL=web");
        environment.push_back("KELVO_SHELL_URL_FILE=" + urlFile.string());
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = executable.string();
        char* argv[] = {program.data(), nullptr};
        if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid_ = -1;
    }
    // Kills and reaps a client the test did not see exit, so no process outlives the test.
    ~Client() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t Pid() const { return pid_; }

    // Reads the announced page URL "http://127.0.0.1:PORT/#token=TOKEN".
    bool Connect() {
        std::smatch match;
        // Captures the port and the token; trailing whitespace is allowed, so a final newline
        // still matches.
        std::regex pattern(R"(^http://127\.0\.0\.1:(\d+)/#token=([A-Za-z0-9_\-]+)\s*$)");
        // The file may not exist yet or may be partly written; the match fails until the whole URL
        // is there.
        return eventually([&] {
            std::ifstream in(urlFile_);
            std::string url((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!std::regex_match(url, match, pattern)) return false;
            port_ = std::stoi(match[1]);
            token_ = match[2];
            return true;
        });
    }

    Reply Call(const std::string& method, const json& args = json::array(), std::optional<std::string> token = {},
               std::string hostHeader = {}) {
        std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
        // No token argument sends the announced token; an empty string sends no token header at
        // all.
        std::string sent = token.value_or(token_);
        if (!sent.empty()) headers.push_back({"X-Kelvo-Token", sent});
        // Each bridge call is a POST to /__kelvo/call/<method> whose body is the arguments as a
        // JSON array.
        return request(port_, http::verb::post, "/__kelvo/call/" + method, args.dump(), headers, hostHeader);
    }
    json Snapshot() {
        Reply reply = Call("GetSnapshot");
        EXPECT_EQ(reply.status, 200) << reply.body;
        // Parses without exceptions; a body that is not an object, or one without "result", gives
        // null.
        json parsed = json::parse(reply.body, nullptr, false);
        return parsed.is_object() ? parsed.value("result", json()) : json();
    }

    // Waits for the process to end; true when it did within the patience.
    bool WaitExit() {
        return eventually([&] {
            if (exited_) return true;
            int status = 0;
            // WNOHANG lets the poll go on; the child is reaped once, and after that exited_
            // answers.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                // A death by signal becomes 128 plus the signal number, as shells report it;
                // SIGKILL, for example, gives 137.
                exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            return exited_;
        });
    }
    int ExitStatus() const { return exitStatus_; }
    int Port() const { return port_; }
    const std::string& Token() const { return token_; }

private:
    stdfs::path urlFile_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int exitStatus_ = -1;
    int port_ = 0;
    std::string token_;
};

// Reads the event stream and collects the state of each snapshot event.
class EventStream {
public:
    // Returns only after the response header has arrived, so Status() can be read at once; the
    // body is left to the reader thread.
    EventStream(int port, const std::string& token) : socket_(io_) {
        socket_.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        http::request<http::empty_body> req{http::verb::get, "/__kelvo/events?token=" + token, 11};
        req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        req.set(http::field::accept, "text/event-stream");
        http::write(socket_, req);
        // An event stream has no end, so the body gets no size limit.
        parser_.body_limit(boost::none);
        http::read_header(socket_, buffer_, parser_);
        reader_ = std::thread([this] { readLoop(); });
    }
    ~EventStream() {
        beast::error_code ignored;
        // Shutting the socket down makes the blocked read fail, so readLoop returns and join
        // cannot hang.
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        reader_.join();
        socket_.close(ignored);
    }
    int Status() { return static_cast<int>(parser_.get().result_int()); }
    std::vector<std::string> States() {
        // states_ is shared with the reader thread, so reads and writes take the same lock.
        std::lock_guard lock(mu_);
        return states_;
    }

private:
    void readLoop() {
        char chunk[4096];
        std::string pending;
        while (!parser_.is_done()) {
            // buffer_body reads into chunk; after each read, size holds the room still left.
            parser_.get().body().data = chunk;
            parser_.get().body().size = sizeof chunk;
            beast::error_code ec;
            http::read(socket_, buffer_, parser_, ec);
            // need_buffer only means the chunk is full; any other error ends the loop.
            if (ec && ec != http::error::need_buffer) return;
            // Bytes received are the chunk size minus the room left: with 100 bytes left, 3996
            // arrived.
            pending.append(chunk, sizeof chunk - parser_.get().body().size);
            // Each event ends with a blank line; an incomplete event stays in pending until the
            // next read.
            for (size_t end; (end = pending.find("\n\n")) != std::string::npos; pending.erase(0, end + 2)) {
                std::string event = pending.substr(0, end);
                std::string name, data;
                std::istringstream lines(event);
                for (std::string line; std::getline(lines, line);) {
                    if (line.starts_with("event: ")) name = line.substr(7);
                    if (line.starts_with("data: ")) data += line.substr(6);
                }
                // Only snapshot events are recorded; any other event is skipped.
                if (name != "kelvo:snapshot") continue;
                json snapshot = json::parse(data, nullptr, false);
                std::lock_guard lock(mu_);
                // Records "?" when the data is not a JSON object or has no state.
                states_.push_back(snapshot.is_object() ? snapshot.value("state", "?") : "?");
            }
        }
    }

    net::io_context io_;
    tcp::socket socket_;
    beast::flat_buffer buffer_;
    http::response_parser<http::buffer_body> parser_;
    std::thread reader_;
    std::mutex mu_;
    std::vector<std::string> states_;
};

class ClientEndToEnd : public test::HostTest {
protected:
    // Places the built program on the simulated computer, as a member would have downloaded it.
    stdfs::path install(const std::string& built, const std::string& name) {
        // A symlink to the build output, placed in the simulated computer's downloads folder.
        stdfs::path target = host.HostPath("C:\\Users\\ana\\Downloads\\" + name);
        stdfs::create_directories(target.parent_path());
        stdfs::create_symlink(stdfs::path(buildDir()) / built, target);
        return target;
    }
    std::string readHostFile(const std::string& windowsPath) {
        std::ifstream in(host.HostPath(windowsPath));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Processes whose program lies on this test's simulated computer.
    std::vector<pid_t> processesOnHost() {
        std::vector<pid_t> found;
        // Resolved to a canonical path so it compares with the program path each process was
        // started with.
        std::string root = stdfs::canonical(host.Root()).string();
        for (const auto& entry : stdfs::directory_iterator("/proc")) {
            std::error_code ec;
            std::string cmdline;
            std::ifstream in(entry.path() / "cmdline");
            std::getline(in, cmdline, '\0');
            // The first NUL-separated field of cmdline is the program path; entries that are not
            // processes read empty and are skipped.
            if (!cmdline.empty() && cmdline.starts_with(root)) found.push_back(std::stoi(entry.path().filename()));
        }
        return found;
    }
    stdfs::path urlFile() const { return stdfs::path(host.HostPath(host.ScratchDir())) / "client-url"; }
};

TEST_F(ClientEndToEnd, StartsChecksSignsOffAndLeavesNothingBehind) {
    stdfs::path program = install("Orvale-Kelvo-Vedivov", "Orvale-Kelvo-Vedivov.exe");
    const std::string profile = "C:\\Users\\ana\\AppData\\Roaming\\Orvale-Kelvo-Vedivov.exe";
    Client client(program, urlFile());
    ASSERT_GT(client.Pid(), 0);
    ASSERT_TRUE(client.Connect()) << "the client never announced its page URL";

    // Subscribes before the first snapshot is taken, so later changes of state are recorded.
    EventStream events(client.Port(), client.Token());
    ASSERT_EQ(events.Status(), 200);
    json first = client.Snapshot();
    std::vector<std::string> seen{first.value("state", "")};
    // Start-up may already be past its first states by the time the snapshot is read.
    ASSERT_TRUE(seen[0] == "STARTING" || seen[0] == "SYSTEM_CHECK" || seen[0] == "READY_FOR_AUTH") << first.dump();
    EXPECT_TRUE(eventually([&] { return client.Snapshot().value("state", "") == "READY_FOR_AUTH"; }));
    for (const auto& state : events.States()) seen.push_back(state);
    // The states only ever move forward: STARTING, then SYSTEM_CHECK, then READY_FOR_AUTH.
    const std::vector<std::string> order{"STARTING", "SYSTEM_CHECK", "READY_FOR_AUTH"};
    // Each state must be at or after the one before it: STARTING, SYSTEM_CHECK, SYSTEM_CHECK
    // passes, while READY_FOR_AUTH followed by STARTING fails.
    for (size_t i = 1; i < seen.size(); ++i) {
        auto previous = std::find(order.begin(), order.end(), seen[i - 1]);
        auto current = std::find(order.begin(), order.end(), seen[i]);
        ASSERT_TRUE(current != order.end()) << seen[i];
        EXPECT_GE(current - order.begin(), previous - order.begin()) << testing::PrintToString(seen);
    }

    json snapshot = client.Snapshot();
    EXPECT_EQ(snapshot["message"], "Vedivov this computer to the Kelvo private network.");
    EXPECT_EQ(snapshot["data_folder"], "C:\\Kelvorn");
    EXPECT_EQ(snapshot["log_path"], "C:\\Users\\ana\\AppData\\Local\\OrvaleKelvoConnect\\logs\\connect.log");
    // The snapshot's progress list must hold exactly ten entries.
    EXPECT_EQ(snapshot["progress"].size(), 10u);
    std::string log = readHostFile(snapshot.value("log_path", ""));
    EXPECT_NE(log.find(" INFO starting Orvale Kelvo Vedivov version=v0.12.11 configuration=embedded "
                       "members_base_url=http://127.0.0.1:9090 headscale_url=http://127.0.0.1:9092 "
                       "overlay_cidr=100.64.0.0/24\n"),
              std::string::npos)
        << log;

    // Refused calls change nothing: the client keeps running.
    EXPECT_EQ(client.Call("Done", json::array(), std::string("wrong-token")).status, 403);
    // An empty token string sends no token header at all.
    EXPECT_EQ(client.Call("Done", json::array(), std::string()).status, 403);
    EXPECT_EQ(client.Call("Done", json::array(), {}, "localhost:" + std::to_string(client.Port())).status, 403);
    EXPECT_EQ(client.Call("NoSuchOperation").status, 404);
    EXPECT_EQ(client.Snapshot().value("state", ""), "READY_FOR_AUTH");

    // The web view keeps its profile in the derived folder; give it content as a window would.
    stdfs::create_directories(host.HostPath(profile + "\\EBWebView\\Default"));
    // A file inside the profile, so the removal check covers a folder that is not empty.
    std::ofstream(host.HostPath(profile + "\\EBWebView\\Default\\Cookies")) << "session";

    Reply done = client.Call("Done");
    EXPECT_EQ(done.status, 200) << done.body;
    ASSERT_TRUE(client.WaitExit()) << "the client did not exit after Done";
    EXPECT_EQ(client.ExitStatus(), 0);
    EXPECT_TRUE(eventually([&] { return !stdfs::exists(host.HostPath(profile)); }))
        << "the clean-up process did not remove " << profile;
    // Nothing started from the simulated computer may be left running, the clean-up process
    // included.
    EXPECT_TRUE(eventually([&] { return processesOnHost().empty(); }))
        << "still running: " << testing::PrintToString(processesOnHost());
}

TEST_F(ClientEndToEnd, ABuildWithoutConfigurationRefusesToRun) {
    // Same download name as the configured build, so the client uses the same log path.
    stdfs::path program = install("Orvale-Kelvo-Vedivov-unconfigured", "Orvale-Kelvo-Vedivov.exe");
    Client client(program, urlFile());
    ASSERT_GT(client.Pid(), 0);
    ASSERT_TRUE(client.Connect());

    json snapshot = client.Snapshot();
    EXPECT_EQ(snapshot["state"], "ERROR");
    EXPECT_EQ(snapshot["message"], "This Kelvo Vedivov executable is not publication-ready.");
    EXPECT_EQ(snapshot["error"], "This Kelvo Vedivov executable is not publication-ready.");
    std::string log = readHostFile("C:\\Users\\ana\\AppData\\Local\\OrvaleKelvoConnect\\logs\\connect.log");
    EXPECT_NE(log.find(" ERROR stage=startup error=this executable was built without embedded configuration; "
                       "run .compiling\\build-windows.ps1\n"),
              std::string::npos)
        << log;

    // Even in the ERROR state, Done is accepted and ends the process.
    EXPECT_EQ(client.Call("Done").status, 200);
    ASSERT_TRUE(client.WaitExit());
    EXPECT_TRUE(eventually([&] { return processesOnHost().empty(); }));
}

TEST_F(ClientEndToEnd, TheCleanUpInvocationEndsWithoutAWindow) {
    stdfs::path program = install("Orvale-Kelvo-Vedivov", "Orvale-Kelvo-Vedivov.exe");
    struct Case {
        std::vector<std::string> args;
        std::string stderrText;
    } cases[] = {
        {{"--kelvo-connect-cleanup-webview"}, "WebView cleanup error: WebView cleanup invocation has invalid arguments\n"},
        {{"--kelvo-connect-cleanup-webview", "0"},
         "WebView cleanup error: WebView cleanup invocation has an invalid parent process ID\n"},
    };
    for (const auto& c : cases) {
        stdfs::path errFile = stdfs::path(host.HostPath(host.ScratchDir())) / "stderr.txt";
        std::string command = program.string();
        // Each argument is single-quoted for the shell, and stderr goes to a file for comparison.
        for (const auto& arg : c.args) command += " '" + arg + "'";
        command += " 2>'" + errFile.string() + "'";
        // Both invalid invocations must still exit with 0, reporting only on stderr.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(errFile);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, c.stderrText);
    }
}

}  // namespace
}  // namespace kelvo
