// Deleting files, creating and deleting directories on the controller, from
// the listing's popup menu. The controller's own system file and folders are
// never deleted from here.
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QTreeWidget>

#include "app/Unit1.h"
#include "app/status_view.h"
#include "nccmd/exact_read.h"
#include "app/Unit2.h"
#include "app/dialogs.h"
#include "app/remote_browser.h"
#include "app/gbk_text.h"
#include "journal/journal.h"
#include "nccmd/nc_commands.h"
#include "nccmd/remote_lookup.h"
#include "nccmd/result_explained.h"
#include "nccmd/result_texts.h"
#include "app/window_queue.h"
#include "nccmd/system_names.h"

namespace {

// Compared with the item's caption exactly, case included, in any directory:
// the same rule as dncctl's.
bool IsProtectedFile(const QString &caption) {
    const QByteArray name = ToGbk(caption);
    return nccmd::IsSystemFile(std::string_view(name.constData(), static_cast<size_t>(name.size())));
}

bool IsProtectedDirectory(const QString &caption) {
    const QByteArray name = ToGbk(caption);
    return nccmd::IsSystemDir(std::string_view(name.constData(), static_cast<size_t>(name.size())));
}

// A listing entry's name field holds 8 bytes: a longer name shows cut.
constexpr int kListedNameBytes = 8;

// The question's own text, then what it is about.
QString Naming(const QString &question, const QString &path) { return question + QStringLiteral("\n") + path; }

QString Word(std::string_view word) { return QString::fromLatin1(word.data(), static_cast<qsizetype>(word.size())); }

}  // namespace

bool TForm1::CheckCommandText(const QString &text) {
    QString problem;
    if (const QString character = FirstNonGbkCharacter(text); !character.isEmpty())
        problem = NonGbkRefusal(QStringLiteral("command text"), character);
    else if (ToGbk(text).size() > kMaxRemotePathLength)
        problem = QStringLiteral("The command text is too long (at most %1 characters):\n%2")
                      .arg(kMaxRemotePathLength)
                      .arg(text);
    if (problem.isEmpty()) return true;
    AppDialogs().Error(this, QStringLiteral("Error"), problem);
    return false;
}

QString TForm1::ListingContradiction(const QString &name, int type, bool shouldExist) const {
    const QByteArray wanted = ToGbk(name);
    bool listed = false;
    for (int i = 0; i < browser_->Count() && !listed; ++i) {
        const QTreeWidgetItem *item = browser_->Item(i);
        if (ItemType(item) != type) continue;
        const QString caption = item->text(kColumnFile);
        // The controller may list names in its own case, and cuts a long
        // folder name to what its entry holds.
        listed = caption.compare(name, Qt::CaseInsensitive) == 0 ||
                 (type == nccmd::kAttributeDirectory && wanted.size() > kListedNameBytes &&
                  ToGbk(caption).compare(wanted.left(kListedNameBytes), Qt::CaseInsensitive) == 0);
    }
    const QString what = type == nccmd::kAttributeDirectory ? QStringLiteral("folder") : QStringLiteral("file");
    if (!shouldExist && listed)
        return QStringLiteral("Error: device %1 answered Operation Successful, but its listing of %2 still shows the "
                              "%3 %4")
            .arg(QString::number(DeviceId), CurrentNcPath, what, name);
    // A full listing may hold more than it shows.
    if (shouldExist && !listed && browser_->Count() < kListingMaxEntries)
        return QStringLiteral("Error: device %1 answered Operation Successful, but its listing of %2 does not show "
                              "the %3 %4")
            .arg(QString::number(DeviceId), CurrentNcPath, what, name);
    return {};
}

bool TForm1::Listed(const QString &name, int type) const {
    for (int i = 0; i < browser_->Count(); ++i) {
        const QTreeWidgetItem *item = browser_->Item(i);
        if (ItemType(item) == type && item->text(kColumnFile).compare(name, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

QString TForm1::JudgeLostAnswer(uint8_t code, const QString &text, const QString &name, int type, bool shouldExist,
                                bool before, const ListingRead &read) {
    // The controller acts on a request before it answers: a lost answer
    // does not say the change failed. The listing read after it decides,
    // against the listing the user acted on (a change it showed made
    // already did nothing), and the status says both.
    const QString codeText = QString::fromUtf8(nccmd::ResultCodeText(code));
    QString said;
    bool done = false;
    if (ShowListingRead(read) != 0) {
        said = QStringLiteral("No answer to %1 (%2), and the listing of %3 to check it failed too: it may or may not "
                              "have been done")
                   .arg(text, codeText, CurrentNcPath);
    } else if (before == shouldExist) {
        said = QStringLiteral("No answer to %1 (%2); the listing of %3 %4 %5 already before: nothing was changed")
                   .arg(text, codeText, CurrentNcPath,
                        shouldExist ? QStringLiteral("showed") : QStringLiteral("did not show"), name);
    } else {
        done = ListingContradiction(name, type, shouldExist).isEmpty();
        said = QStringLiteral("No answer to %1 (%2); the listing of %3 %4 %5: %6")
                   .arg(text, codeText, CurrentNcPath,
                        Listed(name, type) ? QStringLiteral("shows") : QStringLiteral("does not show"), name,
                        done ? QStringLiteral("done") : QStringLiteral("not done"));
    }
    status_->ShowOperation(said);
    AddLogLine(said);
    return done ? QStringLiteral("done: ") + said : codeText + QStringLiteral("; ") + said;
}

QString TForm1::RefusalReason(uint8_t deviceId, StorageCommand command, const QString &path) {
    const nccmd::RefusedCommand kind = command == &nccmd::NcCreateDir  ? nccmd::RefusedCommand::kMakeDir
                                       : command == &nccmd::NcDeleteDir ? nccmd::RefusedCommand::kRemoveDir
                                                                        : nccmd::RefusedCommand::kRemoveFile;
    size_t entries = 0;
    auto settle = [this] { session_.SettleLine(); };
    const nccmd::Refusal refusal =
        nccmd::FindRefusal(session_, deviceId, kind, ToGbk(path).toStdString(), &entries,
                           nccmd::ProofFor(session_.Selected() == nccmd::LinkType::kSerial), settle);
    return QString::fromStdString(nccmd::RefusalText(refusal, path.toStdString(), entries, nccmd::Reader::kWindow));
}

void TForm1::SendStorageCommand(StorageCommand command, const QString &text,
                                const char *operation, const QString &name, int type, bool shouldExist) {
    if (!CheckCommandText(text)) return;
    if (!BeginRequest()) return;  // a request may have started while a box was open
    // What the worker needs, taken now: the window may change meanwhile only
    // through what the request itself shows.
    const uint8_t deviceId = DeviceId;
    const QString folder = CurrentNcPath;
    const QString request = ListingRequest();
    const bool before = Listed(name, type);
    RunRequest([=, this](WindowQueue &window) {
        const QByteArray bytes = ToGbk(text);
        const uint8_t code = command(session_, deviceId, bytes.constData());
        // A lost answer and a success are checked against the listing read
        // now; a refusal (0x04) is explained by one.
        ListingRead read;
        QString why;
        if (nccmd::AnswerLost(code) || code == 0) read = ReadListing(deviceId, request);
        else if (code == 0x04) why = RefusalReason(deviceId, command, folder + name);
        window.Post([=, this] {
            ShowResultCode(code);
            // The command's own outcome, unless the listing read after it
            // says otherwise.
            QString outcome = status_->OperationText();
            if (nccmd::AnswerLost(code)) {
                outcome = JudgeLostAnswer(code, text, name, type, shouldExist, before, read);
            } else if (code == 0x04 && !why.isEmpty()) {
                AddLogLine(outcome + QStringLiteral(": ") + why);
                outcome += QStringLiteral(": ") + why;
            }
            if (code == 0 && ShowListingRead(read) == 0) {  // shows its own result
                const QString contradiction = ListingContradiction(name, type, shouldExist);
                if (!contradiction.isEmpty()) {
                    status_->ShowOperation(contradiction);
                    AddLogLine(contradiction + QStringLiteral(" (after %1)").arg(text));
                    outcome = contradiction;
                }
            }
            WriteJournal(operation, folder + name, {}, false, 0, {}, outcome);
        });
    });
}

void TForm1::N5Click() {
    const QTreeWidgetItem *item = browser_->Selected();
    if (!item || ItemType(item) != nccmd::kAttributeFile) return;
    if (!BeginRequest()) return;
    const QString caption = item->text(kColumnFile);
    const QString text = Word(nccmd::kDeleteFileWord) + CurrentNcPath + caption;
    const bool confirmed = AppDialogs().Confirm(this, QStringLiteral("删除远程文件？"),
                                                Naming(QStringLiteral("确定删除该远程文件吗"), CurrentNcPath + caption));
    // Refused whatever the answer was.
    if (IsProtectedFile(caption)) {
        AppDialogs().Error(this, QStringLiteral("Error"), QStringLiteral("该文件为系统文件不能删除!!!"));
        return;
    }
    if (!confirmed) {
        AddLogLine(QStringLiteral("Deleting %1 cancelled; nothing was sent").arg(CurrentNcPath + caption));
        return;
    }
    SendStorageCommand(&nccmd::NcDeleteFile, text, journal::kRemove, caption, nccmd::kAttributeFile, false);
}

void TForm1::NC1Click() {
    // The folder is created in the current folder, whatever is selected,
    // also from an empty area of an empty folder's listing.
    if (!BeginRequest()) return;
    Form2->Propose(QStringLiteral("NewDir"), true);
    // Also the dialog's local save (3) goes on to create the directory.
    if (AppDialogs().ExecModal(Form2) == TForm2::kResultCancel) {
        AddLogLine(QStringLiteral("New folder cancelled in the name dialog; nothing was sent"));
        return;
    }
    const QString name = Form2->ChosenPath();
    if (name.isEmpty()) {
        // The text would name the current directory itself.
        AppDialogs().Error(this, QStringLiteral("Error"), QStringLiteral("The directory name must not be empty."));
        return;
    }
    const QString text = Word(nccmd::kCreateDirWord) + CurrentNcPath + name;
    if (!AppDialogs().Confirm(this, QStringLiteral("Create Dir？"), QStringLiteral("Create NC Dir?"))) {
        AddLogLine(QStringLiteral("Creating the folder %1 cancelled; nothing was sent").arg(CurrentNcPath + name));
        return;
    }
    SendStorageCommand(&nccmd::NcCreateDir, text, journal::kMakeDir, name, nccmd::kAttributeDirectory, true);
}

void TForm1::N7Click() {
    const QTreeWidgetItem *item = browser_->Selected();
    if (!item || ItemType(item) != nccmd::kAttributeDirectory) return;
    if (!BeginRequest()) return;
    const QString caption = item->text(kColumnFile);
    // No final "\": the controller takes the directory's name, not its content.
    const QString text = Word(nccmd::kDeleteDirWord) + CurrentNcPath + caption;
    const bool confirmed = AppDialogs().Confirm(this, QStringLiteral("Delete Dir？"),
                                                Naming(QStringLiteral("Delete NC Dir?"), CurrentNcPath + caption));
    if (IsProtectedDirectory(caption)) {
        AppDialogs().Error(this, QStringLiteral("Error"), QStringLiteral("NC SYSTEM DIR Cannot Delete!!!"));
        return;
    }
    if (!confirmed) {
        AddLogLine(QStringLiteral("Deleting the folder %1 cancelled; nothing was sent").arg(CurrentNcPath + caption));
        return;
    }
    SendStorageCommand(&nccmd::NcDeleteDir, text, journal::kRemoveDir, caption, nccmd::kAttributeDirectory, false);
}
