#include "app/transfer_run.h"

#include <QLabel>
#include <QPlainTextEdit>

#include "app/dialogs.h"
#include "app/escape_key.h"
#include "app/gbk_text.h"
#include "app/listing_view.h"
#include "app/memo_feed.h"
#include "app/progress_bar.h"
#include "app/remote_browser.h"
#include "app/text_pane.h"
#include "app/status_view.h"

TForm1::TransferRun::TransferRun(TForm1 &form, QString what, QString listingRequest, Finished finished)
    : RunReports(form), what(std::move(what)), finished(std::move(finished)), listingRequest_(std::move(listingRequest)) {}

TForm1::TransferRun::~TransferRun() { queue->Detach(); }

bool TForm1::TransferRun::Start(TransferTarget target, Job job) {
    deviceId_ = target.deviceId;
    worker_ = form_.worker_.get();
    return worker_->Start(
        queue,
        [this, target, job = std::move(job)] {
            TransferFlow flow(*this, target);
            TransferOutcome result = job(flow);
            queue->Post([this, result = std::move(result)] { outcome = result; });
        },
        [form = &form_] { form->TransferEnded(); });
}

void TForm1::TransferRun::TransferStarting() {
    queue->Post([this] {
        form_.status_->ShowOperation(TransferStatusText());
        // The bar belongs to this transfer from now on: a read the
        // controller refuses at once must not leave the last listing's full
        // bar standing as if it had arrived.
        form_.ProgressBar1->setValue(0);
    });
}

// The read-back is a pass of its own: its rate starts again.
void TForm1::TransferRun::Progress(uint64_t done, uint64_t total) { PostProgress(done, total); }

void TForm1::TransferRun::ProgressFull() {
    queue->Post([this] { form_.ProgressBar1->setValue(form_.ProgressBar1->maximum()); });
}

void TForm1::TransferRun::ProgressEnded() {
    queue->Post([this] { form_.ClearRate(); });
}

void TForm1::TransferRun::ShowStatus(const QString &text) {
    queue->Post([this, text] { form_.status_->ShowOperation(text); });
}

void TForm1::TransferRun::ShowResultCode(uint8_t code) {
    queue->Post([this, code] { form_.ShowResultCode(code); });
}

void TForm1::TransferRun::ShowEndNote(const QString &note) {
    queue->Post([this, note] { form_.ShowEndNote(note); });
}

void TForm1::TransferRun::AddLogLine(const QString &line) {
    queue->Post([this, line] { form_.AddLogLine(line); });
}

void TForm1::TransferRun::ShowFileError() {
    queue->Post([this] {
        AppDialogs().Inform(&form_, QStringLiteral("文件操作错误"), QStringLiteral("此文件不存在!!!!"));
    });
}

void TForm1::TransferRun::DownloadStarting(const QString &remotePath) {
    queue->Post([this, remotePath] {
        // What an earlier download or run still had for the memo goes with
        // the text it belonged to.
        form_.memoFeed_->Drop();
        form_.textPane_->Clear();
        form_.textPane_->MarkUnmodified();
        // The memo refuses the user's edits while blocks are being inserted:
        // a click or a key would otherwise land inside the program text.
        memoWasReadOnly_ = form_.textPane_->IsReadOnly();
        form_.textPane_->SetReadOnly(true);
        MemoSource source;
        source.kind = MemoSource::kRemote;
        source.deviceId = deviceId_;
        source.path = remotePath;
        form_.SetMemoSource(source);
    });
}

// The download never waits for the memo: the memo's feed takes the text
// at the window's pace, after the transfer's end if need be.
void TForm1::TransferRun::DownloadText(const QString &text) { PostText(text); }

void TForm1::TransferRun::DownloadEnded(const QString &remotePath, DownloadEnd end) {
    queue->Post([this, remotePath, end] {
        // The memo takes the user's keys again once the whole text is in.
        form_.memoFeed_->WhenDone([pane = form_.textPane_, readOnly = memoWasReadOnly_] {
            pane->SetReadOnly(readOnly);
            // What arrived is the controller's text, not the user's edits.
            pane->MarkUnmodified();
        });
        // The memo does not hold the program as it is on the controller:
        // marked, so it is not saved back over the whole one unasked.
        if (end == DownloadEnd::kWhole) return;
        MemoSource source = form_.memoSource_;
        source.partNote =
            end == DownloadEnd::kUnproven
                ? QStringLiteral("Not proven: the reads of %1 disagree (line noise); this text may hold damaged "
                                 "bytes.")
                      .arg(remotePath)
                : QStringLiteral("Incomplete: the download of %1 did not finish; this text is only the start of "
                                 "the program.")
                      .arg(remotePath);
        form_.SetMemoSource(source);
    });
}

uint8_t TForm1::TransferRun::RefreshListing() {
    // The request is this thread's; the window only shows its answer. The
    // bar stays where the transfer left it.
    listing_.resize(kListingBufferSize);
    uint32_t shown = 0;
    auto settle = [this] { SettleLine(); };
    const uint8_t code =
        FetchListing(form_.session_, deviceId_, ToGbk(listingRequest_), listing_.data(), listing_.size(), &shown,
                     nccmd::ProofFor(form_.session_.Selected() == nccmd::LinkType::kSerial), settle);
    if (code != 0) {
        ShowResultCode(code);
        return code;
    }
    const QByteArray bytes(reinterpret_cast<const char *>(listing_.data()), static_cast<qsizetype>(shown));
    queue->Post([this, bytes] {
        form_.browser_->ShowEntries(form_.ImageList1, bytes);
        form_.ShowResultCode(0);
    });
    return 0;
}

void TForm1::TransferRun::Journal(const TransferJournalLine &line) {
    queue->Post([this, line] {
        form_.WriteJournal(line.operation, line.remotePath, line.localFile, true, line.bytes, line.sha256,
                           line.result);
    });
}

bool TForm1::TransferRun::AbortRequested() { return worker_->AbortRequested(); }

// The worker owns the connection while it runs.
void TForm1::TransferRun::SettleLine() { form_.session_.SettleLine(); }
