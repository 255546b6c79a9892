/*
 * Carries a worker's progress and text to the window thread. PostProgress stores the latest
 * figures under the mutex and posts one TakeProgress only while none is waiting. TakeProgress
 * hands the figures to the window-thread fields. Flush, the queue's flush hook, then draws them
 * once per turn.
 */
#include "app/run_reports.h"

#include <algorithm>
#include <climits>

#include "app/Unit1.h"
#include "app/memo_feed.h"
#include "app/progress_bar.h"

RunReports::RunReports(TForm1 &form) : queue(WindowQueue::Create(&form)), form_(form) {
    queue->SetFlush([this] { Flush(); });
    queue->SetTextSink([this](const QString &text) { AppendText(text); });
    rateLater_.setSingleShot(true);
    QObject::connect(&rateLater_, &QTimer::timeout, [this] { ShowRateNow(); });
}

RunReports::~RunReports() { queue->Detach(); }

void RunReports::PostProgress(uint64_t done, uint64_t total) {
    {
        const std::lock_guard lock(progressMutex_);
        latestDone_ = done;
        latestTotal_ = total;
        // Stays true until TakeProgress reads it, so a pass that restarts at 0 is not lost behind
        // later progress posted before the window takes it.
        progressRestarted_ = progressRestarted_ || done == 0;
        if (progressPosted_) return;
        progressPosted_ = true;
    }
    queue->Post([this] { TakeProgress(); }, true);
}

void RunReports::AppendText(const QString &text) { form_.memoFeed_->Append(text); }

void RunReports::TakeProgress() {
    const std::lock_guard lock(progressMutex_);
    progressPosted_ = false;
    progressPending_ = true;
    rateRestart_ = rateRestart_ || progressRestarted_;
    progressRestarted_ = false;
    done_ = latestDone_;
    total_ = latestTotal_;
}

void RunReports::Flush() {
    if (!progressPending_) return;
    progressPending_ = false;
    // An empty file still gets a range of one: a bar whose range is empty
    // turns into an endless "busy" animation that never ends with the run.
    ProgressBar *bar = form_.ProgressBar1;
    // A total of 0 gives a range of 0..1, and a total past INT_MAX is clamped, so neither cast to
    // int wraps.
    const int maximum = static_cast<int>(std::clamp<uint64_t>(total_, 1, INT_MAX));
    if (bar->maximum() != maximum || bar->minimum() != 0) bar->setRange(0, maximum);
    bar->setValue(static_cast<int>(std::min<uint64_t>(done_, static_cast<uint64_t>(maximum))));
    // Otherwise the timer waits out the rest of the interval: shown 30 ms ago, it fires after 70
    // ms.
    if (rateRestart_ || done_ >= total_ || !rateShown_.isValid() || rateShown_.elapsed() >= kRateIntervalMs) {
        ShowRateNow();
    } else if (!rateLater_.isActive()) {
        rateLater_.start(static_cast<int>(kRateIntervalMs - rateShown_.elapsed()));
    }
    ProgressDrawn();
}

void RunReports::ShowHeldRate() {
    if (rateLater_.isActive()) ShowRateNow();
}

void RunReports::ShowRateNow() {
    rateLater_.stop();
    // A restart first shows 0 done, which starts the panel's rate anew before the real figure.
    if (rateRestart_) form_.ShowRate(0, total_);
    rateRestart_ = false;
    form_.ShowRate(done_, total_);
    rateShown_.start();
}
