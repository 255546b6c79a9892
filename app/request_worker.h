// The window's one request worker: a thread that owns the window's
// connection (nccmd::Session: its link, engine and command buffers) and runs
// every request the window makes on it (listing, file management, device
// search, transfers, the DNC run), one at a time. A request's effects on the window travel back through
// its WindowQueue; its end comes last on that queue, so the window is free
// again only after everything the request showed. The window thread never
// waits for a request, except a closing window, for a bounded time.
#pragma once

#include <QObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "app/window_queue.h"
#include "nccmd/session.h"

class RequestWorker final {
public:
    RequestWorker();
    // Ends the thread; a request that is still running must have been let go
    // first (EndForClose gave false: the worker is then kept, not destroyed).
    ~RequestWorker();
    RequestWorker(const RequestWorker &) = delete;
    RequestWorker &operator=(const RequestWorker &) = delete;

    // The connection. Requests use it on the worker thread; the window sets
    // it up (link, port, device, timing) only while none runs.
    nccmd::Session &Session() { return session_; }

    // Window thread. Runs `job` on the worker thread; then `ended` runs on
    // the window thread, after every action the job posted on `queue`.
    // False while a request is running.
    bool Start(std::shared_ptr<WindowQueue> queue, std::function<void()> job, std::function<void()> ended);
    // Window thread: from Start until its `ended` has run (or the request
    // was let go for a close).
    bool Running() const { return queue_ != nullptr; }
    // Window thread: runs now what the running request has posted so far.
    void RunPending();

    // Any thread: the user wants the running request to stop (a closing
    // window); its loops stop at the next block or ID. Start clears it.
    void RequestAbort() { abort_.store(true); }
    // Worker thread, before each block or ID: an abort was asked for or the
    // Escape key is held.
    bool AbortRequested() const;

    // Window thread, for a closing window: `stop` tells the request to stop,
    // then nothing it does reaches the window any more; it gets `stopWait`
    // to end on its own, then the link is cut under it and it gets
    // `cutWait`. True when it has ended (or none ran); false when it still
    // runs: the worker then keeps the link to itself and must not be
    // destroyed.
    bool EndForClose(const std::function<void()> &stop, std::chrono::milliseconds stopWait,
                     std::chrono::milliseconds cutWait);

private:
    nccmd::Session session_;  // outlives the thread that uses it
    QThread thread_;
    QObject *context_;  // lives on thread_: the jobs' receiver
    std::shared_ptr<WindowQueue> queue_;
    std::atomic<bool> abort_{false};
};
