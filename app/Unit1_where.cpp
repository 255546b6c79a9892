// Where am I: the connection line in the status bar, the memo's source over
// the memo and in the window title, the popup menu's states, and Ctrl+S.
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QSettings>
#include <QSignalBlocker>
#include <QTreeWidget>

#include "app/Unit1.h"
#include "app/connection_panel.h"
#include "app/app_settings.h"
#include "app/dialogs.h"
#include "app/remote_browser.h"
#include "app/status_view.h"
#include "app/text_pane.h"
#include "nccmd/nc_protocol.h"
#include "link/serial_link.h"
#include "link/udp_link.h"

namespace {

// The UDP port the link sends to unless the window was told another.
constexpr uint16_t kControllerPort = 2232;

// A device answered unless nothing came (0xFF) or what came was no answer
// (0xA0..0xA9: a frame that failed its checks).
bool DeviceAnswered(uint8_t code) { return code != 0xFF && !(code >= 0xA0 && code <= 0xA9); }

}  // namespace

QString TForm1::LinkAddressText() const {
    if (session_.Selected() == nccmd::LinkType::kUdp) {
        const uint16_t port = options_.udpPort != 0 ? options_.udpPort : kControllerPort;
        return QStringLiteral("%1:%2").arg(ip_.isEmpty() ? QStringLiteral("(no address)") : ip_).arg(port);
    }
    return QStringLiteral("%1 at %2 baud")
        .arg(QString::fromLocal8Bit(session_.Link().Serial().SerialDevicePath()),
             QString::fromLatin1(dnclink::BaudRateTable[connection_->BaudIndex()].text));
}

QString TForm1::ConnectionText() const {
    const bool network = session_.Selected() == nccmd::LinkType::kUdp;
    QString where = LinkAddressText();
    if (!network && !session_.Link().Serial().CurrentSerialConfig().open) where += QStringLiteral(" (not open)");
    QString answer = QStringLiteral("no answer");
    if (lastAnswer_.isValid()) {
        const QString time = lastAnswer_.toString(QStringLiteral("HH:mm:ss"));
        answer = lastRequestUnanswered_ ? QStringLiteral("no answer (last answer %1)").arg(time)
                                        : QStringLiteral("last answer %1").arg(time);
    }
    return QStringLiteral("%1 · device %2 · %3 · %4")
        .arg(network ? QStringLiteral("Net") : QStringLiteral("Com"))
        .arg(DeviceId)
        .arg(where, answer);
}

void TForm1::UpdateConnectionLine() {
    status_->ShowConnection(ConnectionText(), session_.Selected() != nccmd::LinkType::kUdp);
}

void TForm1::NoteResult(uint8_t code) {
    if (DeviceAnswered(code)) {
        lastAnswer_ = QDateTime::currentDateTime();
        lastRequestUnanswered_ = false;
    } else {
        lastRequestUnanswered_ = true;
    }
    UpdateConnectionLine();
}

void TForm1::SetMemoSource(const MemoSource &source) {
    memoSource_ = source;
    textPane_->ShowPartNote(source.partNote);
    ShowMemoSource();
}

void TForm1::ShowMemoSource() {
    const bool modified = textPane_->IsModified();
    QString text;
    switch (memoSource_.kind) {
    case MemoSource::kRemote:
        text = QStringLiteral("Device %1: %2").arg(memoSource_.deviceId).arg(memoSource_.path);
        break;
    case MemoSource::kLocal:
        text = QStringLiteral("Local file: %1").arg(QDir::toNativeSeparators(memoSource_.path));
        break;
    case MemoSource::kDncView:
        text = QStringLiteral("DNC run to device %1").arg(memoSource_.deviceId);
        if (!memoSource_.path.isEmpty()) text += QStringLiteral(": ") + QDir::toNativeSeparators(memoSource_.path);
        break;
    case MemoSource::kNone:
        if (modified || !textPane_->IsEmpty()) text = QStringLiteral("New text, not saved anywhere");
        break;
    }
    textPane_->ShowTitle(text, modified);
    // The title starts with the folder shown, as it always did; the memo's
    // source follows, with the platform's modified mark.
    if (text.isEmpty()) {
        setWindowTitle(CurrentNcPath);
    } else {
        setWindowTitle(CurrentNcPath + QStringLiteral("  —  ") + text + QStringLiteral("[*]"));
        setWindowModified(modified);
    }
}

void TForm1::UpdateMenuStates() {
    browser_->EnableActions(!busy_ && !dnc_, CurrentNcPath == QStringLiteral("\\"));
}

void TForm1::ShowVerifyForLink() {
    // The serial link cannot see most line damage in a request, so its
    // uploads are read back unless the user said otherwise; the network's
    // datagrams carry their own checksum. Each link remembers its choice.
    const bool serial = session_.Selected() == nccmd::LinkType::kSerial;
    const QSignalBlocker block(CheckVerify);
    CheckVerify->setChecked(
        settings_->value(serial ? settings_keys::kVerifySerial : settings_keys::kVerify, serial).toBool());
}

void TForm1::SaveMemo() {
    if (!BeginRequest()) return;
    switch (memoSource_.kind) {
    case MemoSource::kRemote:
        if (memoSource_.deviceId != DeviceId) {
            AppDialogs().Error(this, QStringLiteral("Error"),
                               QStringLiteral("The text came from device %1, but device %2 is addressed now.\n"
                                              "Use Save As to choose where it goes.")
                                   .arg(memoSource_.deviceId)
                                   .arg(DeviceId));
            return;
        }
        if (textPane_->IsEmpty()) {
            AppDialogs().Error(this, QStringLiteral("Error"), QStringLiteral("下载文件不能为空!!!"));
            return;
        }
        SaveMemoToController(memoSource_.path);
        return;
    case MemoSource::kLocal:
        if (!IncompleteWriteConfirmed(*this, this)) return;
        WriteMemoToLocalFile(memoSource_.path, this);
        return;
    case MemoSource::kDncView:
    case MemoSource::kNone:
        // No file to go back to: the user says where.
        BitBtn10Click();
        return;
    }
}
