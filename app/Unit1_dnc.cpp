// The DNC run from the window's side: Start, Restart from a line, and Stop,
// the worker's effects on the controls, and the run's end, also when the
// window closes under it.
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QVariantMap>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <cstring>

#include "app/Unit1.h"
#include "app/dialogs.h"
#include "app/app_settings.h"
#include "app/dnc_run.h"
#include "app/memo_feed.h"
#include "app/progress_bar.h"
#include "app/text_pane.h"
#include "app/status_view.h"
#include "app/file_program.h"
#include "journal/journal.h"
#include "app/restart_dialog.h"
#include "nccmd/result_texts.h"
#include "journal/sha256.h"

namespace {

// Past this many characters the memo is emptied before the next block, which
// bounds the memory a long program's display takes.
constexpr qsizetype kMemoLimit = 1048576;

}  // namespace

QString DncRunningRefusalText() {
    return QStringLiteral("Busy: a DNC run is streaming; stop it (停止DNC加工) before anything else");
}

DncRun::DncRun(TForm1 &form) : RunReports(form) {}

bool DncRun::Start(RequestWorker &worker, uint8_t address, std::shared_ptr<const DncRestartJob> job) {
    restart = std::move(job);
    return worker.Start(
        queue,
        [this, &session = worker.Session(), address, job = restart] { DncWorker(*this, session, address, job.get()); },
        [form = &form_] { form->DncEnded(); });
}

QString DncRun::ChooseProgram() {
    const std::optional<QString> chosen = queue->Ask([this] {
        if (closingBeforeChoice) return QString();
        const QString file = AppDialogs().OpenFileName(&form_, form_.OpenDialog1.FileName, form_.OpenDialog1.Filter);
        if (!file.isEmpty()) {
            form_.OpenDialog1.FileName = file;  // shared with the upload
            programChosen = true;
            chosenProgram = file;
            // Only now does the memo give way to the run. Clearing a memo
            // that holds a mebibyte takes the window tens of milliseconds:
            // the worker has its answer and streams meanwhile. Posted now,
            // this goes before anything the run posts.
            queue->Post([this, file] {
                form_.RememberLocalFile(file);
                form_.ShowDncView(file);
            });
        } else {
            // Nothing else changes: the memo, its title and the status stay.
            form_.AddLogLine(QStringLiteral("启动DNC加工 cancelled: no program was chosen; nothing was sent"));
        }
        return file;
    });
    return chosen.value_or(QString());
}

void DncRun::SetStatus(const QString &text) {
    queue->Post([this, text] { form_.status_->ShowOperation(text); });
}

void DncRun::ShowResultCode(uint8_t code) {
    queue->Post([this, code] {
        // A run whose file dialog was cancelled asked the controller nothing
        // and leaves the status as it was.
        if (programChosen) form_.ShowResultCode(code);
    });
}

void DncRun::ShowFileError() {
    queue->Post([this] {
        form_.status_->ShowOperation(QString());
        AppDialogs().Inform(&form_, QStringLiteral("文件操作错误"), QStringLiteral("此文件不存在!!!!"));
    });
}

void DncRun::SetProgress(uint64_t done, uint64_t total) { PostProgress(done, total); }

void DncRun::SetProgressFull() {
    queue->Post([this] { form_.ProgressBar1->setValue(form_.ProgressBar1->maximum()); });
}

// The worker only copies the block: decoding it is the window's work, off
// the processor that runs the link. Blocks that come before the window
// takes them go with one report.
void DncRun::ShowBlock(const uint8_t *data, size_t length) {
    const auto textLength = static_cast<qsizetype>(strnlen(reinterpret_cast<const char *>(data), length));
    {
        const std::lock_guard lock(blocksMutex_);
        blocks_.append(reinterpret_cast<const char *>(data), textLength);
        blockEnds_.push_back(blocks_.size());
        if (blocksPosted_) return;
        blocksPosted_ = true;
    }
    queue->Post([this] { TakeBlocks(); }, true);
}

void DncRun::TakeBlocks() {
    {
        const std::lock_guard lock(blocksMutex_);
        blocksPosted_ = false;
        std::swap(blocks_, takenBlocks_);
        std::swap(blockEnds_, takenEnds_);
        // Emptied, not released: the worker appends into the room the last
        // batch had, without growing a buffer again for every batch.
        blocks_.resize(0);
        blockEnds_.clear();
    }
    // A decoded block has no more characters than bytes (and one more for a
    // CR the block before held back): a batch that cannot reach the limit
    // is decoded in one call, which is the same text and spares the
    // decoder a call and a string per block.
    if (memoChars_ + takenBlocks_.size() + 1 <= kMemoLimit) {
        const QString text = decoder_.Decode(takenBlocks_.constData(), takenBlocks_.size());
        memoChars_ += text.size();
        AppendText(text);
        return;
    }
    QString text;
    qsizetype start = 0;
    for (const qsizetype end : takenEnds_) {
        // The rule applies block by block, as if each block were inserted
        // on its own: text in the memo's feed counts as in the memo.
        if (memoChars_ > kMemoLimit) {
            text.clear();
            ClearMemo();
            memoChars_ = 0;
        }
        const QString blockText = decoder_.Decode(takenBlocks_.constData() + start, end - start);
        memoChars_ += blockText.size();
        text += blockText;
        start = end;
    }
    AppendText(text);
}

void DncRun::ProgramStreamed(const QString &path, uint64_t bytes, const std::string &sha256) {
    queue->Post([this, path, bytes, sha256] {
        streamed = true;
        programPath = path;
        programBytes = bytes;
        programSha256 = sha256;
    });
}

void DncRun::RunStopped(const QString &note, uint64_t programByte) {
    queue->Post([this, note, programByte] {
        stopNote = note;
        stoppedAt = programByte;
        form_.ShowEndNote(QStringLiteral("DNC run %1").arg(note));
    });
}

// The request worker posts the run's end (DncEnded) behind this call.
// What the decoder still held (a trailing CR) goes into the memo too.
void DncRun::RunEnded() {
    queue->Post([this] { AppendText(decoder_.Finish()); }, true);
}

void DncRun::ClearMemo() {
    form_.memoFeed_->Drop();
    form_.textPane_->Clear();
    form_.textPane_->MarkUnmodified();
}

void DncRun::DrawLast() { Flush(); }

// Every block taken is an answer from the controller.
void DncRun::ProgressDrawn() {
    if (Done() > 0) form_.NoteResult(0);
}

void TForm1::BitBtn11Click() {
    // Never a second worker beside the first, also while a stopped run is
    // still ending.
    if (dnc_) {
        status_->ShowOperation(DncRunningRefusalText());
        return;
    }
    if (!BeginRequest()) return;
    // The run shows its program in the memo, in place of what it held.
    if (!ConfirmDiscardMemo()) return;
    if (!BeginRequest()) return;
    StartDncRun({});
}

void TForm1::RestartDncClick() {
    if (dnc_) {
        status_->ShowOperation(DncRunningRefusalText());
        return;
    }
    if (!BeginRequest()) return;
    if (!ConfirmDiscardMemo()) return;
    // The program is chosen as Start chooses it, from the same file dialog.
    const QString path = AppDialogs().OpenFileName(this, OpenDialog1.FileName, OpenDialog1.Filter);
    if (path.isEmpty()) return;
    OpenDialog1.FileName = path;
    RememberLocalFile(path);
    std::shared_ptr<FileProgram> program = OpenRestartProgram(path);
    if (!program) return;
    RestartDialogInput input;
    input.path = path;
    input.program = program;
    const QFileInfo info(path);
    if (lastDncStop_.path == path && lastDncStop_.size == info.size() && lastDncStop_.modified == info.lastModified())
        input.stoppedAt = lastDncStop_.programByte;
    // The retract is remembered for each folder of programs: one machine's
    // programs usually live in one folder.
    const QString folder = info.absolutePath();
    QVariantMap retracts = Settings().value(settings_keys::kRestartRetracts).toMap();
    nccmd::Retract retract = nccmd::Retract::kMachineZero;
    nccmd::RetractFromName(retracts.value(folder).toString().toStdString(), &retract);
    input.retract = retract;
    RestartDialog dialog(std::move(input), this);
    const int answer = AppDialogs().ExecModal(&dialog);
    if (answer == QDialog::Accepted) {
        retracts.insert(folder, QString::fromLatin1(nccmd::RetractName(dialog.ChosenRetract())));
        Settings().setValue(settings_keys::kRestartRetracts, retracts);
    }
    if (answer != QDialog::Accepted || !dialog.Result().accepted) return;
    auto job = std::make_shared<DncRestartJob>();
    job->path = path;
    job->plan = dialog.Result().plan;
    const std::string_view preamble = job->plan.PreambleText();
    job->preambleSha256 = journal::Sha256Hex(preamble.data(), preamble.size());
    if (!BeginRequest()) return;
    StartDncRun(std::move(job));
}

std::shared_ptr<FileProgram> TForm1::OpenRestartProgram(const QString &path) {
    auto program = std::make_shared<FileProgram>(path);
    // As Start: only a regular file the controller can be told the size of.
    if (!QFileInfo(path).isFile() || !program->Open() || program->Size() > INT32_MAX) {
        AppDialogs().Inform(this, QStringLiteral("文件操作错误"), QStringLiteral("此文件不存在!!!!"));
        return nullptr;
    }
    nccmd::RestartRequest first;
    first.number = 1;
    const nccmd::RestartPlan plan = nccmd::PlanRestart(*program, first);
    if (plan.error == nccmd::RestartError::kReadFailed) {
        AppDialogs().Inform(this, QStringLiteral("文件操作错误"), QStringLiteral("此文件不存在!!!!"));
        return nullptr;
    }
    if (plan.error == nccmd::RestartError::kNotText) {
        AppDialogs().Error(this, QStringLiteral("Restart DNC from..."),
                           QStringLiteral("%1 cannot be restarted: %2. Nothing was sent.")
                               .arg(path, QString::fromStdString(plan.message)));
        return nullptr;
    }
    return program;
}

void TForm1::SetDncStartEnabled(bool enabled) {
    BitBtn11->setEnabled(enabled);
    RestartDncButton->setEnabled(enabled);
}

void TForm1::ShowDncView(const QString &path) {
    memoFeed_->Drop();
    textPane_->Clear();
    textPane_->MarkUnmodified();
    // The memo shows the program as streamed: not a file to save back.
    MemoSource view;
    view.kind = MemoSource::kDncView;
    view.deviceId = DeviceId;
    view.partNote = QStringLiteral("DNC view: the program as it was streamed to device %1 (a leading % shown as "
                                   "CR; past 1 MiB only the end is kept). It is not a whole program file.")
                        .arg(DeviceId);
    view.path = path;
    SetMemoSource(view);
}

void TForm1::StartDncRun(std::shared_ptr<const DncRestartJob> restart) {
    SetDncStartEnabled(false);
    // A run that chooses its program clears the memo once one is chosen.
    if (restart) ShowDncView(restart->path);
    DncStopRequested.store(0);
    auto run = std::make_unique<DncRun>(*this);
    // A restart's program was chosen before its dialog.
    if (restart) {
        run->programChosen = true;
        run->chosenProgram = restart->path;
    }
    // The memo shows the program as it streams; the user's keys would land
    // inside it.
    run->memoWasReadOnly = textPane_->IsReadOnly();
    textPane_->SetReadOnly(true);
    // The device, port and link stay as the run found them.
    SetRequestControlsEnabled(false);
    dnc_ = std::move(run);
    if (!dnc_->Start(*worker_, DeviceId, std::move(restart))) {
        status_->ShowOperation(QStringLiteral("Busy: wait until the running operation ends (Esc aborts a transfer)"));
        FinishDncRun();
    }
}

void TForm1::BitBtn12Click() {
    DncStopRequested.store(1);
    // With a run going, Start comes back when its worker has ended.
    if (!dnc_) SetDncStartEnabled(true);
}

void TForm1::DncEnded() {
    if (!dnc_) return;
    dnc_->DrawLast();
    ProgressBar1->ShowHeld();
    dnc_->queue->Detach();
    memoFeed_->CompleteIfShort();
    // Every action the worker posted before this one has run: panel 1 holds
    // the run's final text.
    QString result = status_->OperationText().isEmpty() ? QStringLiteral("此文件不存在!!!!") : status_->OperationText();
    if (!dnc_->stopNote.isEmpty()) {
        result += QStringLiteral("; ") + dnc_->stopNote;
        AddLogLine(QStringLiteral("DNC run of %1 to device %2 (%3) %4: %5")
                       .arg(dnc_->programPath, QString::number(DeviceId), LinkAddressText(), dnc_->stopNote,
                            status_->OperationText()));
    }
    if (dnc_->streamed) {
        // A restart is journalled as dncctl journals one: the stream's bytes
        // and hash, and where it restarted with what preamble.
        if (dnc_->restart) {
            result += QStringLiteral(" (restart from line %1, preamble sha256 %2)")
                          .arg(dnc_->restart->plan.line)
                          .arg(QString::fromStdString(dnc_->restart->preambleSha256));
        }
        WriteJournal(journal::kDnc, {}, dnc_->programPath, true, dnc_->programBytes, dnc_->programSha256, result);
        // The restart dialog offers to go on where this run stopped, while
        // the file stays as it was.
        lastDncStop_ = {};
        if (!dnc_->stopNote.isEmpty()) {
            const QFileInfo info(dnc_->programPath);
            lastDncStop_ = {dnc_->programPath, dnc_->stoppedAt, info.size(), info.lastModified()};
        }
    }
    const bool chosen = dnc_->programChosen;
    FinishDncRun();
    // A cancelled file dialog leaves an empty memo that shows nothing.
    if (!chosen) SetMemoSource({});
    if (dncClosing_) {
        // The user closed the window during the run: it has ended and been
        // journalled, now the window goes.
        dncClosing_ = false;
        session_.Link().Cut(false);
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

QString TForm1::DncCloseQuestion() const {
    const uint64_t done = dnc_ ? dnc_->Done() : 0;
    const uint64_t total = dnc_ ? dnc_->Total() : 0;
    const uint64_t blocks = (total + 511) / 512;
    return QStringLiteral("A DNC run is streaming %1 to device %2 (%3): block %4 of %5, %6 of %7 bytes taken.\n"
                          "Stop the run as 停止DNC加工 does, and close the window?")
        .arg(dnc_ ? dnc_->chosenProgram : QString(), QString::number(DeviceId), LinkAddressText())
        .arg(std::min<uint64_t>(done / 512 + 1, std::max<uint64_t>(blocks, 1)))
        .arg(blocks)
        .arg(done)
        .arg(total);
}

void TForm1::FinishDncRun(bool letGo) {
    const bool wasReadOnly = dnc_->memoWasReadOnly;
    const bool streamed = dnc_->programChosen;
    if (letGo) (void)dnc_.release();
    dnc_.reset();
    SetRequestControlsEnabled(true);
    SetDncStartEnabled(true);
    ClearRate();
    // The memo takes the user's keys again once the streamed text is all in.
    memoFeed_->WhenDone([pane = textPane_, wasReadOnly, streamed] {
        pane->SetReadOnly(wasReadOnly);
        // The streamed program is the file's text, not the user's edits; a
        // run that chose no program left the user's text as it was.
        if (streamed) pane->MarkUnmodified();
    });
}
