#include <gtest/gtest.h>

#include "shell/event_hub.h"

namespace kelvo::shell {
namespace {

std::vector<std::string> Names(const std::vector<EventMessage>& events) {
    std::vector<std::string> out;
    for (const EventMessage& event : events) out.push_back(event.name + "=" + event.json);
    return out;
}

TEST(EventHub, NewSubscriberGetsTheLatestValueOfEachEventInPublicationOrder) {
    EventHub hub;
    hub.Publish("a", 1);
    hub.Publish("b", 1);
    hub.Publish("a", 2);
    hub.Publish("bad\nname", 1);
    auto subscription = hub.Subscribe({});
    EXPECT_EQ(Names(subscription->Take()), (std::vector<std::string>{"b=1", "a=2"}));
    hub.Publish("b", 2);
    hub.Publish("b", 3);
    EXPECT_EQ(Names(subscription->Take()), (std::vector<std::string>{"b=2", "b=3"}));
    EXPECT_TRUE(subscription->Take().empty());
}

TEST(EventHub, WakesOnlyWhenTheQueueBecomesNonEmptyAndStopsAfterClose) {
    EventHub hub;
    int wakes = 0;
    auto subscription = hub.Subscribe([&] { ++wakes; });
    hub.Publish("a", 1);
    hub.Publish("a", 2);
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(subscription->Take().size(), 2u);
    hub.Publish("a", 3);
    EXPECT_EQ(wakes, 2);
    subscription->Close();
    hub.Publish("a", 4);
    EXPECT_EQ(wakes, 2);
    EXPECT_TRUE(subscription->Take().empty());
}

TEST(EventHub, InvalidUtf8IsReplacedNotThrown) {
    EventHub hub;
    auto subscription = hub.Subscribe({});
    hub.Publish("a", nlohmann::json(std::string("bad \xff byte")));
    auto events = subscription->Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].json, "\"bad \xEF\xBF\xBD byte\"");
}

TEST(EventHub, KeysReachThePageInTheOrderTheyWereWritten) {
    EventHub hub;
    auto subscription = hub.Subscribe({});
    PageJson snapshot;
    snapshot["state"] = "READY_FOR_AUTH";
    snapshot["message"] = "Sign in";
    snapshot["data_folder"] = "C:\\Kelvorn";
    hub.Publish("kelvo:snapshot", snapshot);
    auto events = subscription->Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].json, R"({"state":"READY_FOR_AUTH","message":"Sign in","data_folder":"C:\\Kelvorn"})");
}

}  // namespace
}  // namespace kelvo::shell
