// What the diagnostic log shows of members-site exchanges, and what it must never show.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/client.h"
#include "api/http_diagnostics.h"
#include "core/context.h"
#include "core/text.h"
#include "platform/fs.h"
#include "support/loopback_http_server.h"
#include "support/test_host.h"

namespace kelvo::api {
namespace {

using test::CapturedRequest;
using test::LoopbackHttpServer;
using test::Reply;
namespace http = platform::http;

constexpr std::string_view kVerifier = "pkce-verifier-Zq3xW9vB2nT7kL4mR8sD1fG6hJ0aP5cE";
constexpr std::string_view kSVNPassword = "svn-secret-O'Brien";
constexpr std::string_view kHeadscaleKey = "hskey-7f3a9c1e5b2d4f6a";

class DiagnosticsTest : public test::HostTest {
protected:
    void SetUp() override {
        auto opened = logsafe::Logger::OpenIn(host.ScratchDir() + "\\AppData\\Local");
        ASSERT_TRUE(opened) << opened.error().Message();
        logger = *opened;
    }
    std::string log() const {
        auto content = platform::fs::ReadFile(logger.Path());
        EXPECT_TRUE(content);
        return content ? *content : std::string();
    }
    std::vector<std::string> lines(std::string_view containing) const {
        std::vector<std::string> found;
        for (auto& line : text::Split(log(), "\n"))
            if (line.find(containing) != std::string::npos) found.push_back(line);
        return found;
    }
    Client client(std::string manifestURL = {}) {
        return Client(logger, {.requestTimeout = std::chrono::seconds(5), .svnFoldersInfoURL = std::move(manifestURL),
                               .collectDeviceInfo = [] { return system::DeviceInfo{.OperatingSystem = "Windows"}; }});
    }
    logsafe::Logger logger;
};

std::string credentialsBody() {
    return R"({"svn_username":"ada.test","svn_password":")" + std::string("svn-secret-O'Brien") +
           R"(","headscale_key":")" + std::string(kHeadscaleKey) + R"("})";
}

TEST_F(DiagnosticsTest, VerboseLogHoldsWireDumpReplayAndResponseButNoSecret) {
    LoopbackHttpServer server([](const CapturedRequest& request) {
        if (request.target == "/api/svn_folders/get")
            return Reply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = "{\n  \"folders\": [ {\"name\": \"Docs\"} ]\n}\n"};
        if (request.target == "/connect/error/") return Reply{.status = 202, .body = R"({"ok":true})"};
        return Reply{.status = 200, .headers = {{"Content-Type", "application/json"}, {"X-Trace", "a'b"}}, .body = credentialsBody()};
    });
    logger.SetVerbose(true);
    Client api = client(server.Url("/api/svn_folders/get"));
    api.SetProvisioningURL(server.Url("/connect_app/?team=1"));
    api.SetMembersBaseURL(server.Url(""));

    auto credentials = api.ExchangeProvisioning(Context::Background(), {.ConnRef = "ref-9", .CodeVerifier = std::string(kVerifier)});
    ASSERT_TRUE(credentials) << credentials.error().Message();
    EXPECT_EQ(credentials->SVNPassword, kSVNPassword);
    ASSERT_TRUE(api.GetSVNFolders(Context::Background()));
    api.ReportError(Context::Background(), {.Error = "sync failed", .SVNUsername = "ada.test", .Stage = "sync_svn"});

    // The request that went out carries the real verifier; the log only "[redacted]".
    EXPECT_NE(server.Requests().at(0).body.find(kVerifier), std::string::npos);

    std::string whole = log();
    EXPECT_EQ(whole.find(kVerifier), std::string::npos);
    EXPECT_EQ(whole.find(kSVNPassword), std::string::npos);
    EXPECT_EQ(whole.find("svn-secret-O''Brien"), std::string::npos);
    EXPECT_EQ(whole.find(kHeadscaleKey), std::string::npos);

    auto wire = lines("http request wire=");
    ASSERT_EQ(wire.size(), 3u);
    // The transport decides where its own headers go (libcurl: Host first; WinHTTP: after the request's).
    EXPECT_NE(wire[0].find(R"(wire="POST /connect_app/?team=1 HTTP/1.1\r\n)"), std::string::npos) << wire[0];
    EXPECT_NE(wire[0].find(R"(\r\nHost: 127.0.0.1:)"), std::string::npos) << wire[0];
    EXPECT_NE(wire[0].find(R"(\"code_verifier\":\"[redacted]\")"), std::string::npos) << wire[0];
    EXPECT_NE(wire[1].find(R"(GET /api/svn_folders/get HTTP/1.1\r\n)"), std::string::npos) << wire[1];

    auto replay = lines("http request replay_powershell=");
    ASSERT_EQ(replay.size(), 3u);
    std::string url = server.Url("/connect_app/?team=1");
    std::string wantReplay =
        "http request replay_powershell=curl.exe --request 'POST' --url '" + url +
        "' --header 'Accept: application/json' --header 'Cache-Control: no-store' --header 'Content-Type: application/json'"
        " --header 'User-Agent: Orvale-Kelvo-Vedivov/v0.12.11' --header 'X-Kelvo-Vedivov-Version: v0.12.11'"
        " --data-raw '{\"conn_ref\":\"ref-9\",\"code_verifier\":\"[redacted]\",\"system\":{}}'";
    EXPECT_TRUE(replay[0].ends_with(wantReplay)) << replay[0];
    EXPECT_EQ(replay[1].find("--data-raw"), std::string::npos) << replay[1];
    EXPECT_NE(replay[2].find("--data-raw '{\"error\":\"sync failed\""), std::string::npos) << replay[2];

    auto responses = lines("http response ");
    ASSERT_EQ(responses.size(), 3u);
    EXPECT_NE(responses[0].find("DEBUG http response method=POST url=" + url + " path=/connect_app/?team=1 status=200 headers=\""),
              std::string::npos) << responses[0];
    EXPECT_NE(responses[0].find(R"(\"X-Trace\":[\"a'b\"])"), std::string::npos) << responses[0];
    EXPECT_NE(responses[0].find(" bytes=" + std::to_string(credentialsBody().size()) +
                                " body=\"[omitted: successful provisioning response contains credentials]\""),
              std::string::npos) << responses[0];
    // A pretty-printed JSON reply is logged compactly.
    EXPECT_NE(responses[1].find(R"(body="{\"folders\":[{\"name\":\"Docs\"}]}")"), std::string::npos) << responses[1];
    EXPECT_NE(responses[2].find("status=202"), std::string::npos) << responses[2];
    EXPECT_NE(lines("INFO provision exchange starting url=" + url).size(), 0u);
    EXPECT_NE(lines("INFO provision exchange completed url=" + url + " status=200").size(), 0u);
}

TEST_F(DiagnosticsTest, FailedProvisioningReplyIsLoggedWithItsBody) {
    LoopbackHttpServer server([](const CapturedRequest&) {
        return Reply{.status = 400, .headers = {{"Content-Type", "application/json"}},
                     .body = "{\n \"error\": \"conn_ref already used\"\n}"};
    });
    logger.SetVerbose(true);
    Client api = client();
    api.SetProvisioningURL(server.Url("/connect_app/"));
    ASSERT_FALSE(api.ExchangeProvisioning(Context::Background(), {.ConnRef = "r", .CodeVerifier = std::string(kVerifier)}));
    auto responses = lines("http response ");
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_NE(responses[0].find(R"(status=400)"), std::string::npos);
    EXPECT_NE(responses[0].find(R"(body="{\"error\":\"conn_ref already used\"}")"), std::string::npos) << responses[0];
    EXPECT_EQ(log().find(kVerifier), std::string::npos);
}

TEST_F(DiagnosticsTest, CredentialsInAFailedReplyAreWithheldFromTheLog) {
    LoopbackHttpServer server([](const CapturedRequest&) {
        return Reply{.status = 403, .headers = {{"Content-Type", "application/json"}},
                     .body = R"({"error":"device blocked","credentials":)" + credentialsBody() + "}"};
    });
    logger.SetVerbose(true);
    Client api = client();
    api.SetProvisioningURL(server.Url("/connect_app/"));
    auto got = api.ExchangeProvisioning(Context::Background(), {.ConnRef = "r", .CodeVerifier = std::string(kVerifier)});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "The provisioning server returned HTTP 403: device blocked");
    auto responses = lines("http response ");
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_NE(responses[0].find(R"(\"svn_username\":\"ada.test\",\"svn_password\":\"[redacted]\",\"headscale_key\":\"[redacted]\")"),
              std::string::npos) << responses[0];
    std::string whole = log();
    EXPECT_EQ(whole.find(kSVNPassword), std::string::npos);
    EXPECT_EQ(whole.find(kHeadscaleKey), std::string::npos);
}

TEST_F(DiagnosticsTest, QuietLogHasNoDebugLinesButTransportFailuresStillShow) {
    uint16_t closedPort;
    {
        LoopbackHttpServer gone([](const CapturedRequest&) { return Reply{}; });
        closedPort = gone.Port();
    }
    LoopbackHttpServer server([](const CapturedRequest&) { return Reply{.status = 200, .body = credentialsBody()}; });
    Client api = client();
    api.SetProvisioningURL(server.Url("/connect_app/"));
    ASSERT_TRUE(api.ExchangeProvisioning(Context::Background(), {.ConnRef = "r", .CodeVerifier = std::string(kVerifier)}));
    api.SetMembersBaseURL("http://127.0.0.1:" + std::to_string(closedPort));
    api.ReportError(Context::Background(), {.Error = "boom", .Stage = "sync_svn"});

    EXPECT_TRUE(lines("DEBUG").empty()) << log();
    std::string errorURL = "http://127.0.0.1:" + std::to_string(closedPort) + "/connect/error/";
    auto connection = lines("ERROR http connection error method=POST url=" + errorURL + " path=/connect/error/ error_type=");
    ASSERT_EQ(connection.size(), 1u) << log();
    EXPECT_NE(connection[0].find("TransportError error=Post \"" + errorURL + "\": "), std::string::npos) << connection[0];
    EXPECT_EQ(lines("ERROR error report failed at stage \"sync_svn\": Post \"" + errorURL + "\": ").size(), 1u) << log();
}

TEST(HTTPDiagnostics, ReplayLineQuotesForPowerShell) {
    http::Request request{.method = "POST", .url = "http://127.0.0.1:1/x?it's=1",
                          .headers = {{"X-B", "2"}, {"X-A", "it's"}, {"X-B", "1"}}};
    EXPECT_EQ(formatPowerShellCurl(request, "{\"note\":\"don't\"}"),
              "curl.exe --request 'POST' --url 'http://127.0.0.1:1/x?it''s=1' --header 'X-A: it''s' --header 'X-B: 2'"
              " --header 'X-B: 1' --data-raw '{\"note\":\"don''t\"}'");
    EXPECT_EQ(formatPowerShellCurl({.url = "http://h/"}, ""), "curl.exe --request 'GET' --url 'http://h/'");
    EXPECT_EQ(quotePowerShell(""), "''");
    EXPECT_EQ(quotePowerShell("''"), "''''''");
}

TEST(HTTPDiagnostics, BodiesAreTrimmedCompactedAndQuoted) {
    struct Case { std::string_view body, contentType, want; } cases[] = {
        {"", "application/json", R"("")"},
        {"  \r\n ", "text/html", R"("")"},
        {"{ \"a\" : [ 1, 2 ],\n \"b\": \"x  y\" }", "application/json; charset=utf-8", R"("{\"a\":[1,2],\"b\":\"x  y\"}")"},
        {"[1, 2]", "text/plain", R"("[1,2]")"},
        {"{ broken", "application/json", R"("{ broken")"},
        {"\n<html>\r\n<body>x</body></html>\n", "text/html", R"("<html>\r\n<body>x</body></html>")"},
        {R"({"s":"\u00e9 \" \\"})", "application/json", R"("{\"s\":\"\\u00e9 \\\" \\\\\"}")"},
    };
    for (auto c : cases) EXPECT_EQ(formatHTTPBody(c.body, c.contentType), c.want) << c.body;
    EXPECT_EQ(formatHTTPResponseBody("{\"svn_password\":\"x\"}", "application/json", true),
              "\"[omitted: successful provisioning response contains credentials]\"");
    EXPECT_EQ(formatHTTPResponseBody("{ }", "application/json", false), R"("{}")");
    EXPECT_EQ(formatHTTPResponseBody(R"({"error":"no","data":{"svn_password":"pw","Headscale_Key":"k","headscale_login_key":""}})",
                                     "application/json", false),
              R"("{\"error\":\"no\",\"data\":{\"svn_password\":\"[redacted]\",\"Headscale_Key\":\"[redacted]\",\"headscale_login_key\":\"\"}}")");
}

TEST(HTTPDiagnostics, HeadersAreSortedJSONWithEveryValue) {
    http::Headers headers = {{"content-type", "application/json"}, {"Set-Cookie", "a=1"}, {"Date", "today"}, {"set-cookie", "b=2"}};
    EXPECT_EQ(formatHTTPHeaders(headers),
              R"("{\"Content-Type\":[\"application/json\"],\"Date\":[\"today\"],\"Set-Cookie\":[\"a=1\",\"b=2\"]}")");
    EXPECT_EQ(formatHTTPHeaders({}), R"("{}")");
}

TEST(HTTPDiagnostics, WireDumpWithholdsTheVerifierOnly) {
    http::Request request{.method = "POST", .url = "http://127.0.0.1:9/connect_app/",
                          .headers = {{"Content-Type", "application/json"}}};
    std::string body = R"({"conn_ref":"ref","code_verifier":"secret-verifier","system":{"username":"ana"}})";
    auto dump = dumpHTTPRequest(request, body);
    ASSERT_TRUE(dump) << dump.error().Message();
    std::string redacted = R"({"conn_ref":"ref","code_verifier":"[redacted]","system":{"username":"ana"}})";
    EXPECT_TRUE(dump->starts_with("POST /connect_app/ HTTP/1.1\r\n")) << *dump;
    EXPECT_NE(dump->find("\r\nHost: 127.0.0.1:9\r\n"), std::string::npos) << *dump;
    EXPECT_NE(dump->find("Content-Length: " + std::to_string(redacted.size()) + "\r\n"), std::string::npos) << *dump;
    EXPECT_TRUE(dump->ends_with("\r\n\r\n" + redacted)) << *dump;
    EXPECT_EQ(dump->find("secret-verifier"), std::string::npos);
    EXPECT_EQ(withholdCodeVerifier("not json code_verifier"), "not json code_verifier");
    EXPECT_FALSE(dumpHTTPRequest({.url = "not a url"}, ""));
}

}  // namespace
}  // namespace kelvo::api
