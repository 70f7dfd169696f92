// The wire records on their own: normalisation, merging of nested credentials, report limits and the
// message of an error body.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/models.h"
#include "core/json_util.h"

namespace kelvo::api {
namespace {

provisioningEnvelope envelopeOf(std::string_view text) {
    auto value = jsonutil::ParseStrict(text);
    EXPECT_TRUE(value) << text;
    auto envelope = DecodeProvisioningEnvelope(value ? *value : nlohmann::json());
    EXPECT_TRUE(envelope) << text << ": " << (envelope ? "" : envelope.error().Message());
    return envelope ? *envelope : provisioningEnvelope{};
}

TEST(Flatten, TakesEachFieldFromTheFirstCandidateThatHasIt) {
    struct Case { std::string_view body; ProvisionResponse want; } cases[] = {
        {R"({"svn_username":"top","data":{"svn_username":"nested","svn_password":"pw","headscale_key":"k"}})",
         {.SVNUsername = "top", .SVNPassword = "pw", .HeadscaleKey = "k"}},
        {R"({"data":null,"credentials":{"svn_password":"p1"},"provisioning":{"svn_password":"p2","headscale_login_key":"login"},"user":{"svn_username":"u"}})",
         {.SVNUsername = "u", .SVNPassword = "p1", .HeadscaleKey = "login", .HeadscaleLoginKey = "login"}},
        // A candidate's login key stands in for its own blank key before an earlier candidate's login key is looked at.
        {R"({"headscale_login_key":" top-login ","result":{"headscale_key":"result-key"}})",
         {.HeadscaleKey = "top-login", .HeadscaleLoginKey = "top-login"}},
        {R"({"svn_username":"   ","result":{"svn_username":" res ","svn_repository_url":" http://r/ "}})",
         {.SVNUsername = "res", .SVNRepositoryURL = "http://r/"}},
    };
    for (const auto& c : cases) EXPECT_EQ(envelopeOf(c.body).Flatten(), c.want) << c.body;
}

TEST(ProvisionResponse, NormalizeTrimsAllButThePassword) {
    ProvisionResponse response{.SVNUsername = " ada\t", .SVNPassword = "  p w  ", .HeadscaleKey = " ",
                               .HeadscaleLoginKey = "\nlogin ", .SVNRepositoryURL = " http://svn/x\n"};
    response.Normalize();
    EXPECT_EQ(response, (ProvisionResponse{.SVNUsername = "ada", .SVNPassword = "  p w  ", .HeadscaleKey = "login",
                                           .HeadscaleLoginKey = "login", .SVNRepositoryURL = "http://svn/x"}));
}

TEST(ProvisionResponse, WrittenJSONLeavesOutEmptyOptionalMembersAndReadsBack) {
    ProvisionResponse response{.SVNUsername = "ada", .SVNPassword = "pw", .HeadscaleKey = "k"};
    nlohmann::ordered_json written = response;
    EXPECT_EQ(jsonutil::Marshal(written), R"({"svn_username":"ada","svn_password":"pw","headscale_key":"k"})");
    response.HeadscaleLoginKey = "login";
    response.SVNRepositoryURL = "http://svn";
    written = response;
    EXPECT_EQ(jsonutil::Marshal(written),
              R"({"svn_username":"ada","svn_password":"pw","headscale_key":"k","headscale_login_key":"login","svn_repository_url":"http://svn"})");
    auto read = DecodeProvisionResponse(nlohmann::json::parse(written.dump()));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, response);
    EXPECT_FALSE(DecodeProvisionResponse(nlohmann::json::parse(R"({"svn_password":5})")));
}

TEST(ProvisionRequest, WritesMembersInOrderWithTheDeviceRecord) {
    ProvisionRequest request{.ConnRef = "ref", .CodeVerifier = "v",
                             .System = {.Username = "ana", .OperatingSystem = "Windows", .SystemArchitecture = "amd64"}};
    nlohmann::ordered_json written = request;
    EXPECT_EQ(jsonutil::Marshal(written),
              R"({"conn_ref":"ref","code_verifier":"v","system":{"username":"ana","operating_system":"Windows","system_architecture":"amd64"}})");
}

TEST(ErrorReport, ClampTrimsAndCutsEachFieldInCodePoints) {
    auto repeat = [](std::string_view piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += piece;
        return out;
    };
    ErrorReport report{.Error = "  " + repeat("ü", 2000) + "  ", .SVNUsername = repeat("a", 121), .Stage = " sync_svn ",
                       .AppVersion = repeat("v", 61), .OS = repeat("€", 81), .OSVersion = repeat("9", 120),
                       .TailscaleVersion = repeat("1", 500)};
    report.Clamp();
    EXPECT_EQ(report.Error, repeat("ü", 1800));
    EXPECT_EQ(report.SVNUsername, repeat("a", 120));
    EXPECT_EQ(report.Stage, "sync_svn");
    EXPECT_EQ(report.AppVersion, repeat("v", 60));
    EXPECT_EQ(report.OS, repeat("€", 80));
    EXPECT_EQ(report.OSVersion, repeat("9", 120));
    EXPECT_EQ(report.TailscaleVersion, repeat("1", 120));
}

TEST(ReadServerError, PicksTheFirstNonBlankMessage) {
    struct Case { std::string_view body, want; } cases[] = {
        {"", ""},
        {R"({"error":" e ","message":"m"})", "e"},
        {R"({"error":"","message":" m "})", "m"},
        {R"({"detail":"d","error_description":"x"})", "d"},
        {R"({"error_description":"desc"})", "desc"},
        {R"({"errors":["a","b"]})", "a; b"},
        {R"({"other":1})", R"({"other":1})"},
        {"  <h1>Bad Gateway</h1>\n", "<h1>Bad Gateway</h1>"},
        {R"(["error"])", R"(["error"])"},
    };
    for (auto c : cases) EXPECT_EQ(readServerError(c.body), c.want) << c.body;
}

TEST(SVNFoldersResponse, DecodesEntriesAndRefusesWrongTypes) {
    auto manifest = DecodeSVNFoldersResponse(nlohmann::json::parse(
        R"({"Revision":9,"folders":[{"NAME":"Docs","size_bytes":9007199254740993,"required":true}],"extra":[1]})"));
    ASSERT_TRUE(manifest);
    EXPECT_EQ(*manifest, (SVNFoldersResponse{.Revision = 9, .Folders = {{"Docs", 9007199254740993LL, true}}}));
    for (std::string_view bad : {R"({"folders":{}})", R"({"folders":[1]})", R"({"revision":"9"})", R"([])"})
        EXPECT_FALSE(DecodeSVNFoldersResponse(nlohmann::json::parse(bad))) << bad;
}

}  // namespace
}  // namespace kelvo::api
