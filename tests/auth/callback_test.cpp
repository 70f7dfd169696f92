#include <gtest/gtest.h>

#include "auth/callback_handler.h"
#include "auth/callback_reply.h"
#include "platform/fs.h"
#include "support/test_host.h"

namespace kelvo::auth {
namespace {

TEST(CallbackPage, EscapesTitleAndMessage) {
    CallbackReply page = writeHTML("<T&\"'>", "a < b & c", 0);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.headers, (std::vector<std::pair<std::string, std::string>>{
                                {"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}}));
    EXPECT_NE(page.body.find("<title>&lt;T&amp;&#34;&#39;&gt;</title>"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("<h1>&lt;T&amp;&#34;&#39;&gt;</h1>"), std::string::npos);
    EXPECT_NE(page.body.find("<p>a &lt; b &amp; c</p>"), std::string::npos);
    EXPECT_EQ(page.body.find("<script"), std::string::npos);  // no countdown, no script
    EXPECT_NE(page.body.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(page.body.find("background:#11141a"), std::string::npos);
}

TEST(CallbackPage, CountdownWrapsTheNumberAndClosesTheWindow) {
    CallbackReply page = writeHTML("Done", "Closing in 3 seconds. Really, 3 seconds. Not 30 seconds.", 3);
    EXPECT_NE(page.body.find("Closing in <span id=\"countdown\">3</span> seconds. Really, "
                             "<span id=\"countdown\">3</span> seconds. Not 30 seconds."),
              std::string::npos)
        << page.body;
    EXPECT_NE(page.body.find("var remaining=3;"), std::string::npos);
    EXPECT_NE(page.body.find("window.close()"), std::string::npos);
    EXPECT_LT(page.body.find("</main>"), page.body.find("<script>"));
}

TEST(CallbackPage, PlainTextErrorsLookLikeTheServersOwn) {
    CallbackReply reply = plainTextError(405, "Method not allowed.");
    EXPECT_EQ(reply.status, 405);
    EXPECT_EQ(reply.body, "Method not allowed.\n");
    EXPECT_EQ(reply.headers, (std::vector<std::pair<std::string, std::string>>{
                                 {"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}}));
}

class CallbackHandlerTest : public ::testing::Test {
protected:
    std::shared_ptr<QueueSignal> signal = std::make_shared<QueueSignal>();
    OneSlotQueue<CallbackResult> results{signal};
    OneSlotQueue<Error> errors{signal};
    int stops = 0;
    CallbackHandler handler{"good-state", logsafe::Logger(), results, errors, [this] { ++stops; }};

    CallbackReply get(std::string target, std::string method = "GET") {
        return handler.Serve({.method = std::move(method), .target = std::move(target), .remote = "127.0.0.1:1"});
    }
};

TEST_F(CallbackHandlerTest, RefusesWhatIsNotAValidCallbackAndKeepsListening) {
    struct Case { std::string method, target; int status; std::string body; } cases[] = {
        {"GET", "/kelvo_connect/extra?state=good-state&conn_ref=r", 404, "404 page not found\n"},
        {"GET", "/elsewhere", 404, "404 page not found\n"},
        {"GET", "/kelvo_connect", 404, "404 page not found\n"},
        {"POST", "/kelvo_connect/?state=good-state&conn_ref=r", 405, "Method not allowed.\n"},
        {"HEAD", "/kelvo_connect/?state=good-state&conn_ref=r", 405, "Method not allowed.\n"},
        {"GET", "/kelvo_connect/", 400, "Missing authentication state.\n"},
        {"GET", "/kelvo_connect/?conn_ref=r", 400, "Missing authentication state.\n"},
        {"GET", "/kelvo_connect/?state=bad&conn_ref=r", 400, "Authentication state did not match.\n"},
        {"GET", "/kelvo_connect/?state=GOOD-STATE&conn_ref=r", 400, "Authentication state did not match.\n"},
        {"GET", "/kelvo_connect/?state=bad&state=good-state&conn_ref=r", 400, "Authentication state did not match.\n"},
        // Only the whole state counts: one that merely begins with it, or stops short of it, is refused.
        {"GET", "/kelvo_connect/?state=good-stateX&conn_ref=r", 400, "Authentication state did not match.\n"},
        {"GET", "/kelvo_connect/?state=good-state%20&conn_ref=r", 400, "Authentication state did not match.\n"},
        {"GET", "/kelvo_connect/?state=good-stat&conn_ref=r", 400, "Authentication state did not match.\n"},
        {"GET", "/kelvo_connect/?state=g&conn_ref=r", 400, "Authentication state did not match.\n"},
        {"GET", "/kelvo_connect/?state=good-state%00&conn_ref=r", 400, "Authentication state did not match.\n"},
    };
    for (const auto& c : cases) {
        CallbackReply reply = get(c.target, c.method);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(reply.body, c.body) << c.method << " " << c.target;
    }
    EXPECT_EQ(stops, 0);
    EXPECT_FALSE(results.TryReceive());
    EXPECT_FALSE(errors.TryReceive());
}

TEST_F(CallbackHandlerTest, MissingConnectionReferenceIsAnErrorAndStops) {
    CallbackReply reply = get("/kelvo_connect/?state=good-state&conn_ref=");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "The authentication response did not include a connection reference.\n");
    auto err = errors.TryReceive();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Message(), "The authentication response did not include a connection reference.");
    EXPECT_EQ(stops, 1);
    // Not completed: a later valid callback still counts (the attempt is stopping anyway).
    EXPECT_EQ(get("/kelvo_connect/?state=good-state&conn_ref=r").status, 200);
}

TEST_F(CallbackHandlerTest, FirstValidCallbackCompletesLaterOnesSeeAlreadyComplete) {
    CallbackReply reply = get("/kelvo_connect/?state=good-state&conn_ref=+ref%20one+&conn_ref=second");
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find("<h1>Authentication Complete</h1>"), std::string::npos);
    EXPECT_NE(reply.body.find("close automatically in <span id=\"countdown\">10</span> seconds"), std::string::npos);
    EXPECT_NE(reply.body.find("return to Orvale Kelvo Vedivov."), std::string::npos);
    EXPECT_EQ(stops, 1);

    CallbackReply again = get("/kelvo_connect/?state=good-state&conn_ref=other");
    EXPECT_EQ(again.status, 200);
    EXPECT_NE(again.body.find("<h1>Already complete</h1>"), std::string::npos);
    EXPECT_NE(again.body.find("Authentication has already completed. You may close this window."), std::string::npos);
    EXPECT_EQ(again.body.find("countdown"), std::string::npos);
    EXPECT_EQ(get("/kelvo_connect/?state=good-state&conn_ref=r", "POST").status, 405);
    EXPECT_EQ(stops, 1);

    auto result = results.TryReceive();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ConnRef, " ref one ");  // exactly as received, only the first value
    EXPECT_FALSE(results.TryReceive());       // nothing posted by the later callbacks
    EXPECT_FALSE(errors.TryReceive());
}

TEST(CallbackLog, VerboseLogShowsEachCallbackRequest) {
    test::TestHost host;
    auto logger = logsafe::Logger::OpenIn(host.ScratchDir());
    ASSERT_TRUE(logger) << logger.error().Message();
    auto signal = std::make_shared<QueueSignal>();
    OneSlotQueue<CallbackResult> results(signal);
    OneSlotQueue<Error> errors(signal);
    CallbackHandler handler("s", *logger, results, errors, [] {});
    CallbackRequest request{.method = "GET", .target = "/kelvo_connect/?state=x&conn_ref=r", .remote = "127.0.0.1:5"};

    (void)handler.Serve(request);
    std::string quiet = platform::fs::ReadFile(logger->Path()).value_or("");
    EXPECT_EQ(quiet.find("http callback received"), std::string::npos) << quiet;

    logger->SetVerbose(true);
    (void)handler.Serve(request);
    std::string verbose = platform::fs::ReadFile(logger->Path()).value_or("");
    EXPECT_NE(verbose.find(" DEBUG http callback received method=GET url=/kelvo_connect/?state=x&conn_ref=r "
                           "path=/kelvo_connect/?state=x&conn_ref=r content_type=\"\" content_length=0 "
                           "query=\"state=x&conn_ref=r\" remote=127.0.0.1:5\n"),
              std::string::npos)
        << verbose;
}

TEST(OneSlotQueue, DropsWhatDoesNotFit) {
    auto signal = std::make_shared<QueueSignal>();
    OneSlotQueue<int> queue(signal);
    EXPECT_TRUE(queue.TryPost(1));
    EXPECT_FALSE(queue.TryPost(2));
    EXPECT_EQ(queue.TryReceive(), 1);
    EXPECT_EQ(queue.TryReceive(), std::nullopt);
    EXPECT_TRUE(queue.TryPost(3));
}

}  // namespace
}  // namespace kelvo::auth
