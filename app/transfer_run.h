// One transfer seen from the main window: the flow it runs on the request
// worker, and what its reports do to the window (app/run_reports.h carries
// them, as it does a DNC run's).
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "app/Unit1.h"
#include "app/request_worker.h"
#include "app/run_reports.h"
#include "app/transfer_flow.h"

class TForm1::TransferRun final : public TransferView, public RunReports {
public:
    using Job = std::function<TransferOutcome(TransferFlow &flow)>;
    using Finished = std::function<void(const TransferOutcome &outcome)>;

    // `what` names the transfer in the close question; `listingRequest` is
    // the folder read again after a write.
    TransferRun(TForm1 &form, QString what, QString listingRequest, Finished finished);
    ~TransferRun() override;

    // Runs the job on the request worker; false when a request runs.
    bool Start(TransferTarget target, Job job);

    // Called on the worker thread; each posts its effect to the window,
    // except the listing request, which the worker makes itself.
    void TransferStarting() override;
    void Progress(uint64_t done, uint64_t total) override;
    void ProgressFull() override;
    void ProgressEnded() override;
    void ShowStatus(const QString &text) override;
    void ShowResultCode(uint8_t code) override;
    void ShowEndNote(const QString &note) override;
    void AddLogLine(const QString &line) override;
    void ShowFileError() override;
    void DownloadStarting(const QString &remotePath) override;
    void DownloadText(const QString &text) override;
    void DownloadEnded(const QString &remotePath, DownloadEnd end) override;
    uint8_t RefreshListing() override;
    void Journal(const TransferJournalLine &line) override;
    bool AbortRequested() override;
    void SettleLine() override;

    const QString what;
    // Window thread, once the worker has ended: what the flow returned,
    // and what the handler that started it does with that.
    TransferOutcome outcome;
    Finished finished;
private:
    const QString listingRequest_;
    uint8_t deviceId_ = 0;
    RequestWorker *worker_ = nullptr;  // the window's, which runs this transfer
    // Worker: the listing's bytes, kept for the run.
    std::vector<uint8_t> listing_;
    // Window thread.
    bool memoWasReadOnly_ = false;
};
