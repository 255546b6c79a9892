#include "app/request_worker.h"

#include <QMetaObject>

#include "app/escape_key.h"
#include "app/handed_call.h"

RequestWorker::RequestWorker() : context_(new QObject) {
    thread_.setObjectName(QStringLiteral("RequestWorker"));
    context_->moveToThread(&thread_);
    thread_.start();
}

RequestWorker::~RequestWorker() {
    thread_.quit();
    thread_.wait();
    delete context_;
}

bool RequestWorker::Start(std::shared_ptr<WindowQueue> queue, std::function<void()> job, std::function<void()> ended) {
    if (queue_) return false;
    queue_ = queue;
    abort_.store(false);
    QMetaObject::invokeMethod(
        context_,
        HandOver([this, queue, job = std::move(job), ended = std::move(ended)] {
            job();
            // The end goes behind everything the job posted.
            queue->Post([this, ended] {
                queue_.reset();
                if (ended) ended();
            });
            queue->MarkFinished();
        }),
        Qt::QueuedConnection);
    return true;
}

void RequestWorker::RunPending() {
    // The request's end may be among what runs: hold its queue meanwhile.
    if (const std::shared_ptr<WindowQueue> queue = queue_) queue->RunPending();
}

bool RequestWorker::AbortRequested() const { return abort_.load() || EscapeHeld(); }

bool RequestWorker::EndForClose(const std::function<void()> &stop, std::chrono::milliseconds stopWait,
                                std::chrono::milliseconds cutWait) {
    if (!queue_) return true;
    const std::shared_ptr<WindowQueue> queue = std::move(queue_);
    RequestAbort();
    if (stop) stop();
    // From here on nothing the job does reaches the window, and a question
    // it still waits for counts as unanswered.
    queue->Detach();
    bool finished = queue->WaitFinished(stopWait);
    if (!finished) {
        // A controller that never answers holds the request for the engine's
        // tries; a cut link ends them at once.
        session_.Link().Cut(true);
        finished = queue->WaitFinished(cutWait);
    }
    if (finished) session_.Link().Cut(false);
    return finished;
}
