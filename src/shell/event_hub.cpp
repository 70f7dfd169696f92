#include "shell/event_hub.h"

#include <algorithm>

namespace kelvo::shell {

std::string ToJsonText(const PageJson& value) {
    return value.dump(-1, ' ', false, PageJson::error_handler_t::replace);
}

void EventHub::Publish(std::string_view name, const PageJson& payload) {
    if (name.find_first_of("\r\n") != std::string_view::npos) return;
    EventMessage message{std::string(name), ToJsonText(payload)};
    // One lock around recording and queueing: every subscriber sees the same global order, so events
    // from one thread arrive in the order they were published.
    std::lock_guard lock(mu_);
    ++sequence_;
    auto it = latest_.find(name);
    if (it == latest_.end()) it = latest_.emplace(message.name, Latest{}).first;
    it->second = Latest{sequence_, message};
    for (Subscription* subscriber : subscribers_) subscriber->push(message);
}

std::shared_ptr<EventHub::Subscription> EventHub::Subscribe(std::function<void()> wake) {
    std::shared_ptr<Subscription> subscription(new Subscription(this, std::move(wake)));
    std::lock_guard lock(mu_);
    std::vector<const Latest*> replay;
    for (const auto& [name, latest] : latest_) replay.push_back(&latest);
    std::ranges::sort(replay, {}, &Latest::sequence);
    for (const Latest* latest : replay) subscription->push(latest->message);
    subscribers_.push_back(subscription.get());
    return subscription;
}

void EventHub::remove(Subscription* subscription) {
    std::lock_guard lock(mu_);
    std::erase(subscribers_, subscription);
}

void EventHub::Subscription::push(const EventMessage& message) {
    bool wasEmpty = false;
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        wasEmpty = queue_.empty();
        queue_.push_back(message);
    }
    if (wasEmpty && wake_) wake_();
}

std::vector<EventMessage> EventHub::Subscription::Take() {
    std::lock_guard lock(mu_);
    std::vector<EventMessage> taken(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    return taken;
}

void EventHub::Subscription::Close() {
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        closed_ = true;
        queue_.clear();
    }
    // The hub's lock is taken after ours is released: Publish holds the hub's lock while it takes ours.
    hub_->remove(this);
}

EventHub::Subscription::~Subscription() { Close(); }

}  // namespace kelvo::shell
