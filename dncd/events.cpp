/*
 * Fans events out to subscribers: Publish copies each event into every subscription's own queue,
 * and each reader drains its queue with Next. A queue holds at most kBacklog events and drops its
 * oldest when full, so a slow reader loses old events rather than holding memory. Close marks the
 * hub and every subscription closed, wakes waiting readers and forgets them; after that Subscribe
 * returns null.
 */
#include "dncd/events.h"

namespace dncd {

std::optional<Event> EventHub::Subscription::Next(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // Events already queued are still handed out after close; nullopt means the wait timed out or
    // the subscription is closed and empty.
    ready_.wait_for(lock, wait, [&] { return closed_ || !events_.empty(); });
    if (events_.empty()) return std::nullopt;
    Event event = std::move(events_.front());
    events_.pop_front();
    return event;
}

bool EventHub::Subscription::Closed() {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::shared_ptr<EventHub::Subscription> EventHub::Subscribe() {
    std::lock_guard lock(mutex_);
    // Null once closed or when kMaxSubscribers are already subscribed.
    if (closed_ || subscribers_.size() >= kMaxSubscribers) return nullptr;
    auto subscription = std::make_shared<Subscription>();
    subscribers_.insert(subscription);
    return subscription;
}

void EventHub::Unsubscribe(const std::shared_ptr<Subscription> &subscription) {
    std::lock_guard lock(mutex_);
    subscribers_.erase(subscription);
}

void EventHub::Publish(const Event &event) {
    std::lock_guard lock(mutex_);
    for (const auto &s : subscribers_) {
        {
            // The hub's lock is taken before each subscription's lock, and each reader is woken
            // only after its own lock is released.
            std::lock_guard own(s->mutex_);
            if (s->events_.size() >= kBacklog) s->events_.pop_front();
            s->events_.push_back(event);
        }
        s->ready_.notify_one();
    }
}

void EventHub::Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const auto &s : subscribers_) {
        {
            std::lock_guard own(s->mutex_);
            s->closed_ = true;
        }
        s->ready_.notify_all();
    }
    subscribers_.clear();
}

}  // namespace dncd
