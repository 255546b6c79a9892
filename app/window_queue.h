// Carries a request's actions on the window to the window thread, in
// the order the worker performs them. The worker never waits for the window
// except when it asks a question, and the window can cut the worker off at
// any time: once detached, actions are dropped and questions answered
// "gone", so a closing window never waits for a worker that waits for it.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class WindowQueue : public std::enable_shared_from_this<WindowQueue> {
public:
    // `window` lives on the window thread and receives the drain calls; it
    // must outlive the queue's attachment (Detach before it goes).
    static std::shared_ptr<WindowQueue> Create(QObject *window);

    // Worker side. A batched action is one whose effect may be shown later
    // together with its neighbours (memo text, progress): the flush hook
    // shows them before the next unbatched action runs. While a worker
    // keeps posting, the window takes batched actions once per pace
    // interval instead of being woken for each; an unbatched action wakes
    // it at once.
    void Post(std::function<void()> action, bool batched = false);
    // Worker side: text for the window's text sink, batched. While the last
    // item posted is text, more text joins it: a run of blocks costs the
    // window one action and the worker no allocation per block.
    void PostText(const QString &text);
    // Runs `question` on the window thread and waits for its answer; empty
    // when the window went away first.
    std::optional<QString> Ask(std::function<QString()> question);
    // The worker's last step: it touches nothing of the queue's users after.
    void MarkFinished();

    // Window side.
    void SetFlush(std::function<void()> flush);
    // Where posted text goes, on the window thread.
    void SetTextSink(std::function<void(const QString &)> sink);
    // Runs now what the worker has posted so far, for window code about to
    // read what those actions show (the close question's progress): a turn
    // waits behind the window's timers, so it may not have run yet.
    void RunPending();
    // True once the worker has marked itself finished, waiting up to `limit`.
    bool WaitFinished(std::chrono::milliseconds limit);
    // Drops what is pending and everything posted later; wakes a worker
    // waiting for an answer. Also forgets the flush hook.
    void Detach();

    // How often the window takes what a busy worker posts: well within a
    // screen refresh, and far apart for a worker that posts every few
    // microseconds.
    static constexpr int kPaceMs = 8;

private:
    explicit WindowQueue(QObject *window) : window_(window) {}
    void Drain();
    void PacedDrain();
    void Push(std::function<void()> action, bool batched, const QString &text);
    void SchedulePacedDrain();
    // Runs what was posted up to now; true when there was something.
    bool RunTurn();

    struct Item {
        std::function<void()> action;  // empty for text
        bool batched;
        QString text;
    };

    QObject *window_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> items_;
    bool drainPosted_ = false;  // a drain is in the window's event queue
    bool pacing_ = false;       // a paced drain will come within kPaceMs
    bool unbatchedWaiting_ = false;  // items_ holds an unbatched action
    bool detached_ = false;
    bool finished_ = false;
    // Window thread only.
    bool detachedHere_ = false;
    std::function<void()> flush_;
    std::function<void(const QString &)> textSink_;
};
