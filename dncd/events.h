// Hands every change of a job or a machine to each open event stream. A
// stream that reads too slowly loses its oldest events rather than holding
// the publisher or growing without bound; the page reloads the lists when
// it reconnects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace dncd {

struct Event {
    std::string type;  // "job" or "machine"
    std::string data;  // one line of JSON
};

class EventHub {
public:
    // Events a subscriber may have waiting before the oldest are dropped.
    static constexpr size_t kBacklog = 1024;
    // Open streams at most: each holds one of the server's threads.
    static constexpr size_t kMaxSubscribers = 32;

    class Subscription {
    public:
        // The next event, or none when `wait` passed or the hub closed.
        std::optional<Event> Next(std::chrono::milliseconds wait);
        bool Closed();

    private:
        friend class EventHub;
        std::mutex mutex_;
        std::condition_variable ready_;
        std::deque<Event> events_;
        bool closed_ = false;
    };

    // Null when kMaxSubscribers are open.
    std::shared_ptr<Subscription> Subscribe();
    void Unsubscribe(const std::shared_ptr<Subscription> &subscription);
    void Publish(const Event &event);
    // Ends every stream (the service stops).
    void Close();

private:
    std::mutex mutex_;
    std::set<std::shared_ptr<Subscription>> subscribers_;
    bool closed_ = false;
};

}  // namespace dncd
