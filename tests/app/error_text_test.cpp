#include <gtest/gtest.h>

#include "api/http_error.h"
#include "app/error_report.h"
#include "app/error_text.h"

namespace kelvo::app {
namespace {

TEST(UserMessage, TrimsAndCutsLongTextsAtByteLimits) {
    std::string exactly220(220, 'a');
    std::string longer = std::string(216, 'b') + "  cdef";  // 222 bytes; byte 217 is a space
    struct Case {
        Error err;
        std::string want;
    } cases[] = {
        {Error(), ""},
        {errors::New("  disk full \n"), "disk full"},
        {errors::New(" \t "), "Something went wrong."},
        {errors::New(exactly220), exactly220},
        {errors::New(std::string(221, 'x')), std::string(217, 'x') + "..."},
        {errors::New(longer), std::string(216, 'b') + "..."},  // trailing white space of the cut removed
    };
    for (const auto& c : cases) EXPECT_EQ(userMessage(c.err), c.want) << c.err.Message();
}

TEST(ErrorDetail, NamesTheEndpointOfAMembersSiteFailureAnywhereInTheChain) {
    const std::string url = "https://members.test/connect_app/";
    struct Case {
        Error err;
        std::string want;
    } cases[] = {
        {Error(), ""},
        {errors::New("connection refused"), ""},
        {api::NewHTTPError(url, 500, "provisioning is not configured", false), "Endpoint: " + url},
        {api::NewHTTPError(url, 503, "maintenance", false), "Endpoint: " + url},
        {api::NewHTTPError(url, 503, "Kelvo PROVISIONING disabled", false),
         "Endpoint: " + url + ". This server replied that Kelvo Vedivov provisioning is not configured."},
        {errors::Wrap(api::NewHTTPError(url, 503, "provisioning off", false), "exchange: %w"),
         "Endpoint: " + url + ". This server replied that Kelvo Vedivov provisioning is not configured."},
    };
    for (const auto& c : cases) EXPECT_EQ(errorDetail(c.err), c.want) << c.err.Message();
}

TEST(VerboseErrorText, CombinesMessageAndErrorWithoutRepeating) {
    const std::string message = "Unable to open your default browser.";
    struct Case {
        std::string message;
        Error err;
        std::string want;
    } cases[] = {
        {message, errors::New("exec: rundll32.exe not found"), message + " | detail: exec: rundll32.exe not found"},
        {message, errors::New(" UNABLE to open your default browser. "), message},
        {"  " + message + " ", Error(), message},
        {"", errors::New(" boom "), "boom"},
        {message, errors::New("   "), message},
        {"", Error(), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(verboseErrorText(c.message, c.err), c.want);
}

TEST(ReportedTailscaleVersion, SaysWhyThereIsNoVersion) {
    struct Case {
        TailscaleSummary summary;
        std::string want;
    } cases[] = {
        {{.Installed = false, .Version = "1.80.0"}, "NotInstalled"},
        {{.Installed = true, .Version = "  "}, "Unknown"},
        {{.Installed = true, .Version = " 1.80.0\n"}, "1.80.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(reportedTailscaleVersion(c.summary), c.want);
}

TEST(HTTPError, ReadsAsTheProvisioningServerSentence) {
    EXPECT_EQ(api::NewHTTPError("u", 502, "", true).Message(), "The provisioning server returned HTTP 502.");
    EXPECT_EQ(api::NewHTTPError("u", 404, "not here", false).Message(),
              "The provisioning server returned HTTP 404: not here");
    EXPECT_EQ(api::NewHTTPError("u", 302, "moved", true).Message(),
              "The provisioning server returned HTTP 302: moved API redirects are not followed by the desktop app.");
}

}  // namespace
}  // namespace kelvo::app
