#include "app/window_queue.h"

#include <QMetaObject>
#include <QTimer>

#include "app/handed_call.h"

std::shared_ptr<WindowQueue> WindowQueue::Create(QObject *window) {
    return std::shared_ptr<WindowQueue>(new WindowQueue(window));
}

void WindowQueue::PostText(const QString &text) {
    if (text.isEmpty()) return;
    {
        const std::lock_guard lock(mutex_);
        if (detached_) return;
        if (!items_.empty() && !items_.back().action) {
            items_.back().text += text;
            return;
        }
    }
    Push({}, true, text);
}

void WindowQueue::Post(std::function<void()> action, bool batched) { Push(std::move(action), batched, {}); }

void WindowQueue::Push(std::function<void()> action, bool batched, const QString &text) {
    const std::lock_guard lock(mutex_);
    if (detached_) return;
    items_.push_back({std::move(action), batched, text});
    unbatchedWaiting_ = unbatchedWaiting_ || !batched;
    // Waking the window costs the worker a system call and the window a
    // turn: a batched action waits for the paced drain when one is coming.
    if (drainPosted_ || (batched && pacing_)) return;
    drainPosted_ = true;
    // Posted under the lock: Detach, which comes before the window goes,
    // cannot slip in between the check and the post.
    std::weak_ptr<WindowQueue> weak = weak_from_this();
    QMetaObject::invokeMethod(
        window_, HandOver([weak] { if (const auto queue = weak.lock()) queue->Drain(); }), Qt::QueuedConnection);
}

std::optional<QString> WindowQueue::Ask(std::function<QString()> question) {
    struct Answer {
        bool given = false;
        QString value;
    };
    auto answer = std::make_shared<Answer>();
    Post([this, answer, question = std::move(question)] {
        QString value = question();
        {
            const std::lock_guard lock(mutex_);
            answer->value = std::move(value);
            answer->given = true;
        }
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return answer->given || detached_; });
    if (!answer->given) return std::nullopt;
    return answer->value;
}

void WindowQueue::MarkFinished() {
    {
        const std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

void WindowQueue::SetFlush(std::function<void()> flush) { flush_ = std::move(flush); }

void WindowQueue::SetTextSink(std::function<void(const QString &)> sink) { textSink_ = std::move(sink); }

bool WindowQueue::WaitFinished(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return finished_; });
}

void WindowQueue::Detach() {
    {
        const std::lock_guard lock(mutex_);
        detached_ = true;
        items_.clear();
    }
    detachedHere_ = true;
    flush_ = nullptr;
    textSink_ = nullptr;
    changed_.notify_all();
}

bool WindowQueue::RunTurn() {
    const auto keepAlive = shared_from_this();  // an action may release the last owner
    // One turn takes what is there now; what the worker posts meanwhile
    // waits for the next turn. A worker that posts faster than the window
    // runs actions would otherwise hold the window in here, and it would
    // neither paint nor see a key until the worker stopped.
    std::deque<Item> batch;
    {
        const std::lock_guard lock(mutex_);
        batch.swap(items_);
        unbatchedWaiting_ = false;
    }
    for (Item &item : batch) {
        // An action may have detached the queue (the run ended, the
        // window closed): what follows it no longer has a window.
        if (detachedHere_) break;
        if (!item.batched && flush_) flush_();
        if (item.action) item.action();
        else if (textSink_) textSink_(item.text);
    }
    if (!detachedHere_ && flush_) flush_();
    return !batch.empty();
}

void WindowQueue::RunPending() { RunTurn(); }

void WindowQueue::Drain() {
    // drainPosted_ stays set while this turn runs, so an action that opens
    // a modal box (a nested event loop) is never overtaken by another
    // posted turn.
    const auto keepAlive = shared_from_this();  // an action may release the last owner
    RunTurn();
    if (detachedHere_) return;
    const std::lock_guard lock(mutex_);
    drainPosted_ = false;
    if (unbatchedWaiting_) {
        // Posted during this turn and not to wait for the pace; the next
        // turn still goes behind the window's timers and paints.
        drainPosted_ = true;
        std::weak_ptr<WindowQueue> weak = weak_from_this();
        QTimer::singleShot(0, window_, [weak] {
            if (const auto queue = weak.lock()) queue->Drain();
        });
        return;
    }
    // A worker that posted once is likely to post again soon: its next
    // batched actions wait for the paced drain. What arrived during this
    // turn is taken by that drain too, behind the window's paints and keys.
    SchedulePacedDrain();
}

void WindowQueue::SchedulePacedDrain() {
    if (pacing_) return;
    pacing_ = true;
    std::weak_ptr<WindowQueue> weak = weak_from_this();
    QTimer::singleShot(kPaceMs, window_, [weak] {
        if (const auto queue = weak.lock()) queue->PacedDrain();
    });
}

void WindowQueue::PacedDrain() {
    const auto keepAlive = shared_from_this();
    {
        const std::lock_guard lock(mutex_);
        pacing_ = false;
        // A posted drain is on its way; it takes over.
        if (drainPosted_) return;
        // Nothing came within the interval: the worker went quiet, and
        // its next action wakes the window again.
        if (items_.empty()) return;
        drainPosted_ = true;  // keeps other turns out while this one runs
    }
    Drain();
}
