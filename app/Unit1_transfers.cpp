// The window's side of the download into the memo, the upload of a local
// file and the save-as of the memo: each handler asks the user, then hands
// the transfer to the flow (app/transfer_flow.h), which runs on the request
// worker and sees the window through TransferRun.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextCursor>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <climits>

#include "app/Unit1.h"
#include "app/memo_feed.h"
#include "app/text_pane.h"
#include "app/status_view.h"
#include "app/Unit2.h"
#include "app/dialogs.h"
#include "app/escape_key.h"
#include "app/gbk_text.h"
#include "app/remote_browser.h"
#include "app/transfer_run.h"
#include "nccmd/system_names.h"

namespace {

QString LocalFileName(const QString &fullName) {
    const qsizetype cut = std::max(fullName.lastIndexOf(QChar('/')), fullName.lastIndexOf(QChar('\\')));
    return fullName.mid(cut + 1);
}

}  // namespace

TransferTarget TForm1::CurrentTransferTarget() {
    TransferTarget target;
    target.session = &session_;
    target.deviceId = DeviceId;
    target.verify = CheckVerify->isChecked();
    target.serialLine = session_.Selected() == nccmd::LinkType::kSerial;
    return target;
}

bool TForm1::StartTransfer(const QString &what, TransferTarget target, TransferRun::Job job,
                           TransferRun::Finished finished) {
    busy_ = true;
    SetRequestControlsEnabled(false);
    transfer_ = std::make_unique<TransferRun>(*this, what, ListingRequest(), std::move(finished));
    if (transfer_->Start(target, std::move(job))) return true;
    transfer_.reset();
    busy_ = false;
    SetRequestControlsEnabled(true);
    status_->ShowOperation(QStringLiteral("Busy: wait until the running operation ends (Esc aborts a transfer)"));
    return false;
}

void TForm1::TransferEnded() {
    if (!transfer_) return;
    transfer_->queue->Detach();
    memoFeed_->CompleteIfShort();
    lastTransfer_ = transfer_->outcome;
    const TransferRun::Finished finished = std::move(transfer_->finished);
    transfer_.reset();
    // A close asked for during the transfer happens now: it has ended and
    // been journalled. What would have followed it (the next dropped file)
    // does not.
    if (!RequestEnded()) return;
    if (finished) finished(lastTransfer_);
}

QString TForm1::TransferCloseQuestion() const {
    const uint64_t done = transfer_ ? transfer_->Done() : 0;
    const uint64_t total = transfer_ ? transfer_->Total() : 0;
    return QStringLiteral("%1 with device %2 (%3) is running: %4 of %5 bytes moved.\n"
                          "Stop it as Esc does, and close the window?")
        .arg(transfer_ ? transfer_->what : QString(), QString::number(DeviceId), LinkAddressText())
        .arg(done)
        .arg(total);
}

void TForm1::ReadNcFile(uint8_t deviceId, const QString &remotePath) {
    TransferTarget target = CurrentTransferTarget();
    target.deviceId = deviceId;
    StartTransfer(QStringLiteral("The download of %1").arg(remotePath), target,
                  [remotePath](TransferFlow &flow) { return flow.Download(remotePath); }, {});
}

void TForm1::BitBtn4Click() {
    if (!BeginRequest()) return;
    const QString localFile = AppDialogs().OpenFileName(this, OpenDialog1.FileName, OpenDialog1.Filter);
    if (localFile.isEmpty()) {
        AddLogLine(QStringLiteral("Upload cancelled: no local file was chosen; nothing was sent"));
        return;
    }
    UploadLocalFile(localFile, {});
}

bool TForm1::UploadLocalFile(const QString &localFile, TransferRun::Finished finished) {
    // Like a file dialog's own file name: the next upload starts where the
    // user found this file.
    OpenDialog1.FileName = localFile;
    RememberLocalFile(localFile);

    Form2->Propose(CurrentNcPath + LocalFileName(localFile), false);
    if (AppDialogs().ExecModal(Form2) != TForm2::kResultOk) {
        AddLogLine(QStringLiteral("Upload of %1 cancelled in the path dialog; nothing was sent").arg(localFile));
        return false;
    }
    const QString remotePath = Form2->ChosenPath();
    if (!CheckRemotePath(remotePath, kMaxRemotePathLength, QStringLiteral("file"))) return false;
    if (RefusedSystemName(remotePath)) return false;
    if (!BeginRequest()) return false;
    return StartTransfer(QStringLiteral("The upload of %1 to %2").arg(localFile, remotePath), CurrentTransferTarget(),
                         [localFile, remotePath](TransferFlow &flow) { return flow.Upload(localFile, remotePath); },
                         std::move(finished));
}

void TForm1::UploadLocalFiles(const QStringList &files) {
    if (files.isEmpty() || !BeginRequest()) return;
    const QStringList rest = files.mid(1);
    // The next file's dialog opens once this upload has ended whole, from
    // the event loop rather than inside the end of this one.
    UploadLocalFile(files.first(), [this, rest](const TransferOutcome &outcome) {
        if (outcome.whole) QTimer::singleShot(0, this, [this, rest] { UploadLocalFiles(rest); });
    });
}

void TForm1::BitBtn10Click() {
    if (!BeginRequest()) return;
    if (MemoText().isEmpty()) {
        AppDialogs().Error(this, QStringLiteral("Error"), QStringLiteral("下载文件不能为空!!!"));
        return;
    }
    if (SelectedFileName.isEmpty()) {
        AppDialogs().Error(this, QStringLiteral("Error"), QStringLiteral("文件名不能为空!!!"));
        return;
    }
    Form2->Propose(CurrentNcPath + SelectedFileName, true);
    // Cancel, or saved to a local file: nothing goes to the controller.
    const int ended = AppDialogs().ExecModal(Form2);
    if (ended == TForm2::kResultCancel) {
        AddLogLine(QStringLiteral("Save as %1 cancelled in the path dialog; nothing was sent").arg(Form2->ChosenPath()));
    }
    if (ended != TForm2::kResultOk) return;
    SaveMemoToController(Form2->ChosenPath());
}

bool TForm1::RefusedSystemName(const QString &remotePath) {
    const QByteArray path = ToGbk(remotePath);
    const std::string_view name(path.constData(), static_cast<size_t>(path.size()));
    if (!nccmd::IsSystemFile(name) && !nccmd::IsSystemDir(name)) return false;
    AppDialogs().Error(this, QStringLiteral("Error"),
                       QStringLiteral("%1 carries a name of the controller's own system files and folders "
                                      "(QVTROM.BIN, QVT, PRG): it is never written from here.")
                           .arg(remotePath));
    return true;
}

bool TForm1::ControllerWriteAllowed(const QString &remotePath, qsizetype bytes) {
    if (RefusedSystemName(remotePath)) return false;
    if (!IncompleteWriteConfirmed(*this, this)) return false;
    // A file the listing shows in that folder is the controller's program
    // of that name: writing over it is asked, with what is there and what
    // would take its place. The controller may not tell case apart.
    const qsizetype cut = remotePath.lastIndexOf(QChar('\\'));
    if (remotePath.left(cut + 1) != CurrentNcPath) return true;
    const QString name = remotePath.mid(cut + 1);
    for (int i = 0; i < browser_->Count(); ++i) {
        const QTreeWidgetItem *item = browser_->Item(i);
        if (ItemType(item) != nccmd::kAttributeFile || item->text(kColumnFile).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        const QString question = QStringLiteral("Device %1 (%2) already holds %3 (%4 bytes).\n"
                                                "Write %5 bytes of this text over it?")
                                     .arg(QString::number(DeviceId), LinkAddressText(),
                                          CurrentNcPath + item->text(kColumnFile))
                                     .arg(ItemSize(item))
                                     .arg(bytes);
        if (AppDialogs().Ask(this, QStringLiteral("Overwrite?"), question)) return true;
        AddLogLine(QStringLiteral("Writing %1 cancelled: %2 was kept as it is on device %3")
                       .arg(remotePath, CurrentNcPath + item->text(kColumnFile), QString::number(DeviceId)));
        return false;
    }
    return true;
}

void TForm1::SaveMemoToController(const QString &remotePath) {
    if (!CheckRemotePath(remotePath, kMaxRemotePathLength, QStringLiteral("file"))) return;
    const QString memoText = MemoText();
    if (const QString character = FirstNonGbkCharacter(memoText); !character.isEmpty()) {
        AppDialogs().Error(this, QStringLiteral("Error"), NonGbkRefusal(QStringLiteral("text"), character));
        return;
    }
    const QByteArray text = MemoTextToGbk(memoText);
    if (text.size() > INT32_MAX) return;
    if (!ControllerWriteAllowed(remotePath, text.size())) return;
    if (!BeginRequest()) return;  // a request may have started while a box was open
    StartTransfer(QStringLiteral("The save-as of %1").arg(remotePath), CurrentTransferTarget(),
                  [remotePath, text](TransferFlow &flow) { return flow.SaveAs(remotePath, text); },
                  [this, remotePath](const TransferOutcome &outcome) {
                      // The edits are on the controller now, unless they did
                      // not all get there; Ctrl+S writes them there next time.
                      const nccmd::TransferResult &result = outcome.transfer;
                      if (result.code != 0 || result.aborted || result.localFailure || !outcome.verifyError.isEmpty())
                          return;
                      textPane_->MarkUnmodified();
                      MemoSource source = memoSource_;
                      source.kind = MemoSource::kRemote;
                      source.deviceId = DeviceId;
                      source.path = remotePath;
                      SetMemoSource(source);
                  });
}
