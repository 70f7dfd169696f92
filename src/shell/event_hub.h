// Fans the application's events out to the pages that listen, in emission order, and remembers the
// latest payload of each event so that a page that subscribes late (opened or reloaded after start-up)
// is brought up to date at once. Used by every shell; all members are thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace kelvo::shell {

struct EventMessage {
    std::string name;
    std::string json;  // the payload, serialised once for every subscriber
};

class EventHub {
public:
    class Subscription;

    // Queues the event for every subscriber and records it as the event's latest value. Names with a
    // line break are dropped: they could not be framed as Server-Sent Events.
    void Publish(std::string_view name, const PageJson& payload);

    // A new subscriber whose queue starts with the latest value of every event seen so far (in the
    // order those values were published). wake runs, possibly on the publishing thread and under the
    // hub's lock, each time the queue goes from empty to non-empty; it must only schedule work.
    std::shared_ptr<Subscription> Subscribe(std::function<void()> wake);

    class Subscription {
    public:
        // Everything queued so far, oldest first; the queue is left empty.
        std::vector<EventMessage> Take();
        // Stops delivery; safe to call more than once and from any thread.
        void Close();
        ~Subscription();

    private:
        friend class EventHub;
        Subscription(EventHub* hub, std::function<void()> wake) : hub_(hub), wake_(std::move(wake)) {}
        void push(const EventMessage& message);

        EventHub* hub_;
        std::function<void()> wake_;
        std::mutex mu_;
        std::deque<EventMessage> queue_;
        bool closed_ = false;
    };

    // The hub must outlive its subscriptions.
    EventHub() = default;
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;

private:
    void remove(Subscription* subscription);

    struct Latest {
        uint64_t sequence = 0;
        EventMessage message;
    };

    std::mutex mu_;
    uint64_t sequence_ = 0;
    std::map<std::string, Latest, std::less<>> latest_;
    std::vector<Subscription*> subscribers_;
};

// The payload as compact JSON on one line; text that is not valid UTF-8 is replaced, never thrown on.
std::string ToJsonText(const PageJson& value);

}  // namespace kelvo::shell
