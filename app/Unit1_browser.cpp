// The remote directory browser: one directory of the controller at a time
// in the remote browser, the path of that directory, and the file last clicked. The
// listing is read on the request worker and shown when it has arrived.
#include <QTreeWidget>
#include <algorithm>
#include <vector>

#include "app/Unit1.h"
#include "app/dialogs.h"
#include "app/progress_bar.h"
#include "app/remote_browser.h"
#include "app/window_queue.h"
#include "app/gbk_text.h"

// The checks run in a fixed order and only the first failure is shown: a character GBK cannot
// encode, then a path over the limit, then an empty path. The limit is compared with the size of
// the GBK encoding, not with the QString's length.
bool TForm1::CheckRemotePath(const QString &path, int limit, const QString &what) {
    QString problem;
    if (const QString character = FirstNonGbkCharacter(path); !character.isEmpty())
        problem = NonGbkRefusal(QStringLiteral("remote %1 path").arg(what), character);
    else if (ToGbk(path).size() > limit)
        problem = QStringLiteral("The remote %1 path is too long (at most %2 characters):\n%3").arg(what).arg(limit).arg(path);
    else if (path.isEmpty())
        problem = QStringLiteral("The remote %1 path must not be empty.").arg(what);
    if (problem.isEmpty()) return true;
    AppDialogs().Error(this, QStringLiteral("Error"), problem);
    return false;
}

// Runs on the request worker. FetchListing reports the byte count in shown, and only a zero code
// copies that many bytes out of the buffer, so a failed read carries empty bytes.
TForm1::ListingRead TForm1::ReadListing(uint8_t deviceId, const QString &request) {
    // Filled once per listing; the window gets only what arrived.
    std::vector<uint8_t> buffer(kListingBufferSize);
    uint32_t shown = 0;
    auto settle = [this] { session_.SettleLine(); };
    ListingRead read;
    read.code = FetchListing(session_, deviceId, ToGbk(request), buffer.data(), buffer.size(), &shown,
                             nccmd::ProofFor(session_.Selected() == nccmd::LinkType::kSerial), settle);
    if (read.code == 0) read.bytes = QByteArray(reinterpret_cast<const char *>(buffer.data()), qsizetype(shown));
    return read;
}

// Runs on the window. A failed read leaves the listing and the progress bar as they were, and
// returns the code so the caller can undo a path change.
uint8_t TForm1::ShowListingRead(const ListingRead &read) {
    if (read.code != 0) {
        ShowResultCode(read.code);
        return read.code;
    }
    browser_->ShowEntries(ImageList1, read.bytes);
    ProgressBar1->setValue(ProgressBar1->maximum());
    ShowResultCode(0);
    return 0;
}

void TForm1::ReadNcDirectory(uint8_t deviceId, const QString &request, std::function<void(uint8_t)> then) {
    RunRequest([this, deviceId, request, then = std::move(then)](WindowQueue &window) {
        // The init-capture calls ReadListing while the closure is built on the worker; only its
        // result is posted to the window, and then receives the same code that was shown.
        window.Post([this, read = ReadListing(deviceId, request), then] {
            const uint8_t code = ShowListingRead(read);
            if (then) then(code);
        });
    });
}

void TForm1::BitBtn7Click() {
    if (!BeginRequest()) return;
    // A single backslash stands for the root, and it is the value BitBtn8Click stops at.
    CurrentNcPath = QStringLiteral("\\");
    ShowPath();
    ReadNcDirectory(DeviceId, ListingRequest());
}

// F5: the folder read again.
void TForm1::RefreshListing() {
    if (!BeginRequest()) return;
    ReadNcDirectory(DeviceId, ListingRequest());
}

void TForm1::BitBtn8Click() {
    if (CurrentNcPath == QStringLiteral("\\")) return;
    if (!BeginRequest()) return;
    // Example: "\\A\\B\\" loses its trailing backslash to give "\\A\\B", then is cut after the
    // last backslash (index 2) to give "\\A\\". From "\\A\\", the index is 0 and the result is
    // "\\".
    QString parent = CurrentNcPath;
    if (parent.endsWith(QChar('\\'))) parent.chop(1);
    parent.truncate(parent.lastIndexOf(QChar('\\')) + 1);
    // A path with no backslash at all would truncate to empty, so it falls back to the root.
    if (parent.isEmpty()) parent = QStringLiteral("\\");
    CurrentNcPath = parent;
    // The path stays at the parent whatever the listing's result.
    ReadNcDirectory(DeviceId, ListingRequest(), [this](uint8_t) { ShowPath(); });
}

void TForm1::ListView1Click() {
    const QTreeWidgetItem *item = browser_->Selected();
    if (!item) return;
    // Clicking a folder clears SelectedFileName, so no file stays selected while a folder is.
    SelectedFileName = ItemType(item) == nccmd::kAttributeFile ? item->text(kColumnFile) : QString();
}

void TForm1::ListView1DblClick() {
    const QTreeWidgetItem *item = browser_->Selected();
    if (!item) return;
    const int type = ItemType(item);
    const QString caption = item->text(kColumnFile);
    if (type == nccmd::kAttributeDirectory) {
        // Folder paths keep a trailing backslash, which the parent computation in BitBtn8Click
        // relies on.
        const QString entered = CurrentNcPath + caption + QChar('\\');
        if (!BeginRequest()) return;
        if (!CheckRemotePath(entered, kMaxNcPathLength, QStringLiteral("directory"))) return;
        const QString parent = CurrentNcPath;
        CurrentNcPath = entered;
        ReadNcDirectory(DeviceId, ListingRequest(), [this, parent](uint8_t code) {
            // A failed listing puts the path back to the folder that was being shown.
            if (code != 0) CurrentNcPath = parent;
            ShowPath();
        });
    } else if (type == nccmd::kAttributeFile) {
        const QString path = CurrentNcPath + caption;
        if (!BeginRequest()) return;
        if (!CheckRemotePath(path, kMaxRemotePathLength, QStringLiteral("file"))) return;
        if (!AppDialogs().Confirm(this, QStringLiteral("读远程文件？"), QStringLiteral("确定读取远程文件吗？：%1").arg(path)))
            return;
        // The program read replaces the memo's text.
        if (!ConfirmDiscardMemo()) return;
        if (!BeginRequest()) return;  // a request may have started while the box was open
        ReadNcFile(DeviceId, path);
    }
}
