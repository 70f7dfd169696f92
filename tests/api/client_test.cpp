// The members-site client against real loopback servers that misbehave in the ways a web site can.
#include <atomic>
#include <chrono>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/client.h"
#include "core/context.h"
#include "core/error.h"
#include "platform/http.h"
#include "support/loopback_http_server.h"
#include "support/test_host.h"

namespace kelvo::api {
namespace {

using test::CapturedRequest;
using test::LoopbackHttpServer;
using test::Reply;
using namespace std::chrono_literals;

constexpr std::string_view kValidCredentials =
    R"({"svn_username":"ada.test","svn_password":"pw","headscale_key":"hs-key"})";

system::DeviceInfo fixedDevice() {
    return {.OperatingSystem = "Windows", .OperatingSystemVersion = "Windows 11 Pro 23H2 build 22631.3007",
            .SystemArchitecture = "amd64"};
}

class ClientTest : public test::HostTest {
protected:
    Client client(ClientOptions options = {}) {
        if (!options.collectDeviceInfo) options.collectDeviceInfo = fixedDevice;
        return Client(logsafe::Logger(), std::move(options));
    }
};

Reply json(int status, std::string body) {
    return Reply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

ProvisionRequest sampleRequest() {
    return {.ConnRef = "ref-1", .CodeVerifier = "verifier-abc", .System = {.OperatingSystem = "Windows", .SystemArchitecture = "amd64"}};
}

TEST_F(ClientTest, ProvisioningRepliesOfMisbehavingSitesGiveTheirTexts) {
    std::string oversized = R"({"svn_username":"a","svn_password":"b","headscale_key":"c","pad":")" +
                            std::string(kMaxResponseBytes, 'x') + "\"}";
    struct Case {
        std::string_view name;
        Reply reply;
        std::string wantError;  // prefix of the error text; empty for success
        ProvisionResponse want{};
    } cases[] = {
        {"302 with Location and JSON body",
         {.status = 302, .headers = {{"Location", "/login"}, {"Content-Type", "application/json"}}, .body = R"({"error":"Sign in first"})"},
         "The provisioning server returned HTTP 302: Sign in first API redirects are not followed by the desktop app."},
        {"302 with Location and empty body", {.status = 302, .headers = {{"Location", "/login"}}},
         "The provisioning server returned HTTP 302."},
        {"HTML 500 page",
         {.status = 500, .headers = {{"Content-Type", "text/html"}}, .body = "\n  <html><body><h1>Internal Server Error</h1></body></html>\n"},
         "The provisioning server returned HTTP 500: <html><body><h1>Internal Server Error</h1></body></html>"},
        {"503 with detail", json(503, R"({"error":"  ","detail":"Kelvo provisioning is not configured"})"),
         "The provisioning server returned HTTP 503: Kelvo provisioning is not configured"},
        {"400 with errors list", json(400, R"({"errors":["conn_ref expired","try again"]})"),
         "The provisioning server returned HTTP 400: conn_ref expired; try again"},
        {"success false with credentials",
         json(200, R"({"success":false,"error":" Member suspended ","svn_username":"u","svn_password":"p","headscale_key":"k"})"),
         "Member suspended"},
        {"success false with message only", json(200, R"({"success":false,"error":"","message":"Try later"})"), "Try later"},
        {"success false without text", json(200, R"({"success":false})"),
         "The provisioning server reported an unsuccessful response."},
        {"success of the wrong type", json(200, R"({"success":"yes"})"), "The provisioning server returned malformed data: "},
        {"not JSON", {.status = 200, .body = "<html>welcome</html>"}, "The provisioning server returned malformed data: "},
        {"empty 200", {.status = 200}, "The provisioning server returned malformed data: "},
        {"body over 1 MiB", json(200, oversized), "The provisioning server returned malformed data: "},
        {"key missing", json(200, R"({"svn_username":"u","svn_password":"p"})"),
         "The provisioning server response was missing required credentials."},
        {"blank password", json(200, R"({"svn_username":"u","svn_password":"","headscale_key":"k"})"),
         "The provisioning server response was missing required credentials."},
        {"credentials only under result",
         json(200, R"({"success":true,"result":{"svn_username":" ada ","svn_password":" p w ","headscale_key":"k1"}})"), "",
         {.SVNUsername = "ada", .SVNPassword = " p w ", .HeadscaleKey = "k1"}},
        {"only headscale_login_key",
         json(200, R"({"svn_username":"ada","svn_password":"pw","headscale_login_key":" login-key "})"), "",
         {.SVNUsername = "ada", .SVNPassword = "pw", .HeadscaleKey = "login-key", .HeadscaleLoginKey = "login-key"}},
        {"trailing garbage after the JSON",
         json(200, std::string(kValidCredentials) + "\n<!-- debug footer --> {not json"), "",
         {.SVNUsername = "ada.test", .SVNPassword = "pw", .HeadscaleKey = "hs-key"}},
        {"success null and nested data under top-level name",
         json(200, R"({"success":null,"svn_username":"top","data":{"svn_username":"nested","svn_password":"pw","headscale_key":"k","svn_repository_url":" http://svn/x "}})"),
         "", {.SVNUsername = "top", .SVNPassword = "pw", .HeadscaleKey = "k", .SVNRepositoryURL = "http://svn/x"}},
        {"member names in other letter case", json(200, R"({"SVN_Username":"ada","Svn_Password":"pw","HEADSCALE_KEY":"k"})"), "",
         {.SVNUsername = "ada", .SVNPassword = "pw", .HeadscaleKey = "k"}},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server([&](const CapturedRequest&) { return c.reply; });
        Client api = client();
        api.SetProvisioningURL(server.Url("/connect_app/"));
        auto got = api.ExchangeProvisioning(Context::Background(), sampleRequest());
        EXPECT_EQ(server.Requests().size(), 1u) << c.name;  // never retried, redirects never followed
        if (c.wantError.empty()) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
            EXPECT_EQ(*got, c.want) << c.name;
            continue;
        }
        ASSERT_FALSE(got) << c.name;
        EXPECT_TRUE(got.error().Message().starts_with(c.wantError)) << c.name << ": " << got.error().Message();
        if (c.wantError.ends_with(": ")) {
            EXPECT_GT(got.error().Message().size(), c.wantError.size()) << c.name;
        }
    }
}

// A JSON object of exactly `size` bytes: prefix, a padding string, "}.
std::string paddedTo(std::string_view prefix, size_t size) {
    const std::string open = std::string(prefix) + R"(,"pad":")";
    const std::string close = R"("})";
    return open + std::string(size - open.size() - close.size(), 'x') + close;
}

// The limit is written out here rather than taken from the client, so that a changed limit shows.
TEST_F(ClientTest, RepliesUpToOneMebibyteAreReadAndOneByteMoreIsRefused) {
    constexpr size_t kLargestRead = 1048576;
    constexpr size_t kSmallestRefused = 1048577;
    const std::string credentials = R"({"svn_username":"ada","svn_password":"pw","headscale_key":"k")";
    const std::string folders = R"({"revision":7,"folders":[{"name":"Docs","size_bytes":1}])";
    for (size_t size : {kLargestRead, kSmallestRefused}) {
        const std::string provisioning = paddedTo(credentials, size);
        const std::string manifest = paddedTo(folders, size);
        ASSERT_EQ(provisioning.size(), size);
        ASSERT_EQ(manifest.size(), size);
        LoopbackHttpServer server([&](const CapturedRequest& request) {
            return json(200, request.target == "/connect_app/" ? provisioning : manifest);
        });
        Client api = client({.svnFoldersInfoURL = server.Url("/api/svn_folders/get")});
        api.SetProvisioningURL(server.Url("/connect_app/"));

        auto exchanged = api.ExchangeProvisioning(Context::Background(), sampleRequest());
        auto listed = api.GetSVNFolders(Context::Background());
        if (size == kLargestRead) {
            ASSERT_TRUE(exchanged) << size << ": " << exchanged.error().Message();
            EXPECT_EQ(*exchanged, (ProvisionResponse{.SVNUsername = "ada", .SVNPassword = "pw", .HeadscaleKey = "k"}));
            ASSERT_TRUE(listed) << size << ": " << listed.error().Message();
            EXPECT_EQ(listed->Revision, 7);
        } else {
            ASSERT_FALSE(exchanged) << size;
            EXPECT_TRUE(exchanged.error().Message().starts_with("The provisioning server returned malformed data: "))
                << exchanged.error().Message();
            ASSERT_FALSE(listed) << size;
            EXPECT_TRUE(listed.error().Message().starts_with("the SVN folder server returned malformed data: "))
                << listed.error().Message();
        }
    }
}

TEST_F(ClientTest, NonSuccessStatusIsAnHTTPErrorWithTheProvisioningURL) {
    LoopbackHttpServer server([](const CapturedRequest&) {
        return Reply{.status = 302, .headers = {{"Location", "https://members.test/login"}}, .body = R"({"message":"moved"})"};
    });
    Client api = client();
    api.SetProvisioningURL("  " + server.Url("/connect_app/") + "  ");
    auto got = api.ExchangeProvisioning(Context::Background(), sampleRequest());
    ASSERT_FALSE(got);
    const auto* httpError = errors::As<HTTPError>(got.error());
    ASSERT_NE(httpError, nullptr);
    EXPECT_EQ(httpError->URL, server.Url("/connect_app/"));
    EXPECT_EQ(httpError->StatusCode, 302);
    EXPECT_EQ(httpError->ServerMessage, "moved");
    EXPECT_TRUE(httpError->Redirected);
}

TEST_F(ClientTest, ProvisioningRequestCarriesTheBodyAndHeadersInOrder) {
    LoopbackHttpServer server([](const CapturedRequest&) { return json(200, std::string(kValidCredentials)); });
    Client api = client();
    api.SetProvisioningURL(server.Url("/connect_app/"));
    ProvisionRequest request{.ConnRef = "ref-1", .CodeVerifier = "verifier-abc"};
    ASSERT_TRUE(api.ExchangeProvisioning(Context::Background(), request));

    auto captured = server.Requests().at(0);
    EXPECT_EQ(captured.method, "POST");
    EXPECT_EQ(captured.target, "/connect_app/");
    EXPECT_EQ(captured.body, R"({"conn_ref":"ref-1","code_verifier":"verifier-abc","system":{}})");
    std::vector<std::pair<std::string, std::string>> own;
    for (const auto& [name, value] : captured.headers)
        if (name != "Host" && name != "Content-Length" && name != "Accept-Encoding" && name != "Connection")
            own.emplace_back(name, value);
    std::vector<std::pair<std::string, std::string>> want = {
        {"Content-Type", "application/json"},
        {"Accept", "application/json"},
        {"Cache-Control", "no-store"},
        {"User-Agent", "Orvale-Kelvo-Vedivov/v0.12.11"},
        {"X-Kelvo-Vedivov-Version", "v0.12.11"},
    };
    EXPECT_EQ(own, want);
    EXPECT_EQ(captured.Header("Cookie"), "");
    EXPECT_EQ(captured.Header("Authorization"), "");
}

TEST_F(ClientTest, ServerThatNeverAnswersEndsAtTheRequestTimeOut) {
    LoopbackHttpServer server([](const CapturedRequest&) { return Reply{.neverAnswer = true}; });
    Client api = client({.requestTimeout = 300ms, .svnFoldersInfoURL = server.Url("/api/svn_folders/get")});
    api.SetProvisioningURL(server.Url("/connect_app/"));

    auto provisioning = api.ExchangeProvisioning(Context::Background(), sampleRequest());
    ASSERT_FALSE(provisioning);
    EXPECT_TRUE(provisioning.error().Message().starts_with("Orvale Kelvo Vedivov could not reach the provisioning server: "))
        << provisioning.error().Message();
    EXPECT_TRUE(errors::Is(provisioning.error(), context::DeadlineExceeded()));

    auto folders = api.GetSVNFolders(Context::Background());
    ASSERT_FALSE(folders);
    EXPECT_TRUE(folders.error().Message().starts_with("Orvale Kelvo Vedivov could not load the SVN folder list: "))
        << folders.error().Message();

    api.SetMembersBaseURL(server.Url(""));
    api.ReportError(Context::Background(), {.Error = "boom"});  // returns; nothing to assert but that it ends
    EXPECT_EQ(server.Requests().size(), 3u);
}

TEST_F(ClientTest, ReplyThatStallsInsideItsBodyIsAReadFailure) {
    // The head and a first chunk arrive, then nothing until the request's time limit ends the read.
    LoopbackHttpServer server([](const CapturedRequest&) {
        return Reply{.status = 200, .streamBytes = 4 * 1024 * 1024, .chunkBytes = 1024, .chunkDelay = 30s};
    });
    // Long enough for the head to arrive on a loaded machine; the stall outlasts it by far.
    Client api = client({.requestTimeout = 1500ms, .svnFoldersInfoURL = server.Url("/api/svn_folders/get")});
    api.SetProvisioningURL(server.Url("/connect_app/"));

    auto provisioning = api.ExchangeProvisioning(Context::Background(), sampleRequest());
    ASSERT_FALSE(provisioning);
    EXPECT_TRUE(provisioning.error().Message().starts_with("The provisioning server response could not be read: "))
        << provisioning.error().Message();
    auto folders = api.GetSVNFolders(Context::Background());
    ASSERT_FALSE(folders);
    EXPECT_TRUE(folders.error().Message().starts_with("the SVN folder response could not be read: ")) << folders.error().Message();
}

TEST_F(ClientTest, URLsChangeWhileExchangesRun) {
    LoopbackHttpServer first([](const CapturedRequest&) { return json(200, std::string(kValidCredentials)); });
    LoopbackHttpServer second([](const CapturedRequest&) { return json(200, std::string(kValidCredentials)); });
    Client api = client();
    std::vector<std::string> urls = {first.Url("/connect_app/"), second.Url("/connect_app/")};
    api.SetProvisioningURL(urls[0]);
    api.SetMembersBaseURL("https://a.test");
    std::atomic<bool> stop{false};
    std::jthread writer([&] {
        for (size_t i = 0; !stop; ++i) {
            api.SetProvisioningURL(urls[i % 2]);
            api.SetMembersBaseURL(i % 2 == 0 ? "https://a.test/" : "https://b.test");
        }
    });
    for (int i = 0; i < 20; ++i) {
        auto got = api.ExchangeProvisioning(Context::Background(), sampleRequest());
        EXPECT_TRUE(got) << got.error().Message();
        std::string base = api.MembersBaseURL();
        EXPECT_TRUE(base == "https://a.test" || base == "https://b.test") << base;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(first.Requests().size() + second.Requests().size(), 20u);
}

TEST_F(ClientTest, CancellationEndsAnExchangeWithTheContextsError) {
    LoopbackHttpServer server([](const CapturedRequest&) { return Reply{.neverAnswer = true}; });
    Client api = client();
    api.SetProvisioningURL(server.Url("/connect_app/"));
    auto [ctx, cancel] = WithTimeout(Context::Background(), 200ms);
    auto got = api.ExchangeProvisioning(ctx, sampleRequest());
    ASSERT_FALSE(got);
    EXPECT_TRUE(errors::Is(got.error(), context::DeadlineExceeded()));
    cancel();
}

TEST_F(ClientTest, ManifestRepliesGiveTheirTexts) {
    struct Case {
        std::string_view name;
        Reply reply;
        std::string wantError;
        SVNFoldersResponse want{};
    } cases[] = {
        {"valid with padded names",
         json(200, R"( {"revision":42,"folders":[{"name":" Docs ","size_bytes":1024,"required":true},{"name":"CAD","size_bytes":0}]} )"),
         "", {.Revision = 42, .Folders = {{"Docs", 1024, true}, {"CAD", 0, false}}}},
        {"duplicate name in other letter case",
         json(200, R"({"revision":1,"folders":[{"name":"Docs","size_bytes":1},{"name":"DOCS","size_bytes":2}]})"),
         "the SVN folder server returned an invalid folder entry"},
        {"dot dot", json(200, R"({"folders":[{"name":"..","size_bytes":1}]})"), "the SVN folder server returned an invalid folder entry"},
        {"dot", json(200, R"({"folders":[{"name":" . "}]})"), "the SVN folder server returned an invalid folder entry"},
        {"negative size", json(200, R"({"folders":[{"name":"Docs","size_bytes":-5}]})"),
         "the SVN folder server returned an invalid folder entry"},
        {"slash", json(200, R"({"folders":[{"name":"a/b"}]})"), "the SVN folder server returned an invalid folder entry"},
        {"backslash", json(200, R"({"folders":[{"name":"a\\b"}]})"), "the SVN folder server returned an invalid folder entry"},
        {"blank name", json(200, R"({"folders":[{"name":"   "}]})"), "the SVN folder server returned an invalid folder entry"},
        {"empty list", json(200, R"({"revision":3,"folders":[]})"), "the SVN folder server returned no folders"},
        {"no list", json(200, R"({"revision":3})"), "the SVN folder server returned no folders"},
        {"trailing garbage", json(200, R"({"folders":[{"name":"Docs"}]} extra)"), "the SVN folder server returned malformed data: "},
        {"size of the wrong type", json(200, R"({"folders":[{"name":"Docs","size_bytes":"big"}]})"),
         "the SVN folder server returned malformed data: "},
        {"404 page", {.status = 404, .body = "Not Found\n"}, "The provisioning server returned HTTP 404: Not Found"},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server([&](const CapturedRequest&) { return c.reply; });
        Client api = client({.svnFoldersInfoURL = server.Url("/api/svn_folders/get")});
        auto got = api.GetSVNFolders(Context::Background());
        if (c.wantError.empty()) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
            EXPECT_EQ(*got, c.want) << c.name;
            continue;
        }
        ASSERT_FALSE(got) << c.name;
        EXPECT_TRUE(got.error().Message().starts_with(c.wantError)) << c.name << ": " << got.error().Message();
    }
}

TEST_F(ClientTest, ManifestRequestIsAPlainGet) {
    LoopbackHttpServer server([](const CapturedRequest&) { return json(200, R"({"folders":[{"name":"Docs"}]})"); });
    Client api = client({.svnFoldersInfoURL = server.Url("/api/svn_folders/get")});
    ASSERT_TRUE(api.GetSVNFolders(Context::Background()));
    auto captured = server.Requests().at(0);
    EXPECT_EQ(captured.method, "GET");
    EXPECT_EQ(captured.target, "/api/svn_folders/get");
    EXPECT_EQ(captured.body, "");
    EXPECT_EQ(captured.Header("Accept"), "application/json");
    EXPECT_EQ(captured.Header("Cache-Control"), "no-store");
    EXPECT_EQ(captured.Header("User-Agent"), "Orvale-Kelvo-Vedivov/v0.12.11");
    EXPECT_EQ(captured.Header("X-Kelvo-Vedivov-Version"), "");
}

TEST_F(ClientTest, ErrorReportFillsDefaultsClampsAndPostsToTheErrorPath) {
    LoopbackHttpServer server([](const CapturedRequest&) { return Reply{.status = 500, .body = "oops"}; });
    Client api = client({.collectDeviceInfo = [] { return system::DeviceInfo{.OperatingSystem = "  "}; }});
    api.SetMembersBaseURL(" " + server.Url("") + "// ");

    std::string longError;
    for (int i = 0; i < 5000; ++i) longError += (i % 2 == 0) ? "é" : "x";
    api.ReportError(Context::Background(), {.Error = longError, .SVNUsername = " ada ", .AppVersion = "v9"});

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/connect/error/");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].Header("Accept"), "application/json");
    EXPECT_EQ(requests[0].Header("User-Agent"), "");
    auto sent = nlohmann::ordered_json::parse(requests[0].body);
    std::vector<std::string> keys;
    for (auto& [key, value] : sent.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"error", "svn_username", "stage", "app_version", "os", "os_version", "tailscale_version"}));
    std::string expectedError;
    for (int i = 0; i < 1800; ++i) expectedError += (i % 2 == 0) ? "é" : "x";
    EXPECT_EQ(sent["error"], expectedError);
    EXPECT_EQ(sent["svn_username"], "ada");
    EXPECT_EQ(sent["stage"], "unknown");
    EXPECT_EQ(sent["app_version"], "v0.12.11");
    EXPECT_EQ(sent["os"], "Windows");
    EXPECT_EQ(sent["os_version"], "Unknown");
    EXPECT_EQ(sent["tailscale_version"], "NotInstalled");
}

TEST_F(ClientTest, ErrorReportKeepsGivenValuesAndSendsNothingWithoutAnError) {
    LoopbackHttpServer server([](const CapturedRequest&) { return Reply{.status = 204}; });
    int collected = 0;
    Client api = client({.collectDeviceInfo = [&] { ++collected; return fixedDevice(); }});
    api.SetMembersBaseURL(server.Url(""));

    api.ReportError(Context::Background(), {.Error = " \n\t "});
    EXPECT_EQ(server.Requests().size(), 0u);

    api.ReportError(Context::Background(), {.Error = "boom", .Stage = "sync_svn", .OS = "Windows", .TailscaleVersion = "1.80.2"});
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(collected, 1);
    EXPECT_EQ(server.Requests()[0].body,
              R"({"error":"boom","svn_username":"","stage":"sync_svn","app_version":"v0.12.11","os":"Windows",)"
              R"("os_version":"Windows 11 Pro 23H2 build 22631.3007","tailscale_version":"1.80.2"})");
}

TEST(ClientURLs, SettersNormaliseAndFallBack) {
    Client api(logsafe::Logger{});
    EXPECT_EQ(api.MembersBaseURL(), "http://127.0.0.1:9090");
    EXPECT_EQ(api.ProvisioningURL(), "http://127.0.0.1:9090/connect_app/");
    struct Case { std::string_view base, wantBase, provisioning, wantProvisioning; } cases[] = {
        {"  https://members.test///  ", "https://members.test", " https://p.test/x/ ", "https://p.test/x/"},
        {" \t ", "http://127.0.0.1:9090", "", "http://127.0.0.1:9090/connect_app/"},
        {"https://m.test/sub/", "https://m.test/sub", "\n", "http://127.0.0.1:9090/connect_app/"},
    };
    for (auto c : cases) {
        api.SetMembersBaseURL(c.base);
        api.SetProvisioningURL(c.provisioning);
        EXPECT_EQ(api.MembersBaseURL(), c.wantBase) << c.base;
        EXPECT_EQ(api.ProvisioningURL(), c.wantProvisioning) << c.provisioning;
    }
}

}  // namespace
}  // namespace kelvo::api
