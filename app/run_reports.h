// What a transfer and a DNC run share on the window's side: the queue that
// carries the worker's reports to the window thread in order, the latest
// progress (drawn once per turn of the window, bar and rate panel), and the
// text for the memo (handed to the memo's feed, which puts it in a piece
// per turn). Both run on the window's request worker; they differ only in
// what their reports mean.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <mutex>

#include "app/window_queue.h"

class TForm1;

class RunReports {
public:
    explicit RunReports(TForm1 &form);
    virtual ~RunReports();
    RunReports(const RunReports &) = delete;
    RunReports &operator=(const RunReports &) = delete;

    const std::shared_ptr<WindowQueue> queue;

    // Window thread: the bytes moved and the size, as last drawn.
    uint64_t Done() const { return done_; }
    uint64_t Total() const { return total_; }
    // Window thread: progress the rate panel held back (shown less than an
    // interval ago) is shown now, or forgotten (the panel shows the
    // transfer's end).
    void ShowHeldRate();
    void DropHeldRate() { rateLater_.stop(); }

    // How often the rate panel's text changes at most while progress
    // streams in: each change lays the whole window out again, and a few
    // times a second is as often as anyone reads it.
    static constexpr int kRateIntervalMs = 100;

protected:
    // Worker: the progress of a pass of blocks; only the latest is drawn,
    // and a pass that starts again from 0 starts the rate again. One action
    // carries whatever progress came until the window takes it.
    void PostProgress(uint64_t done, uint64_t total);
    // Worker: text for the end of the memo, in order with the other reports.
    void PostText(const QString &text) { queue->PostText(text); }
    // Window thread: text for the end of the memo.
    void AppendText(const QString &text);
    // Window thread: the progress that came since the window's last turn,
    // drawn now.
    void Flush();

    // After the progress was drawn.
    virtual void ProgressDrawn() {}

    TForm1 &form_;

private:
    void TakeProgress();
    void ShowRateNow();

    // Progress the worker reported and the window has not taken.
    std::mutex progressMutex_;
    bool progressPosted_ = false;
    bool progressRestarted_ = false;
    uint64_t latestDone_ = 0;
    uint64_t latestTotal_ = 0;
    // Window thread.
    QElapsedTimer rateShown_;
    QTimer rateLater_;  // shows progress the interval held back
    bool progressPending_ = false;
    bool rateRestart_ = false;
    uint64_t done_ = 0;
    uint64_t total_ = 0;
};
