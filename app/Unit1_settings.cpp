// What the window remembers between starts, and the transfer journal it
// shares with dncctl.
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QSpinBox>

#include "app/Unit1.h"
#include "app/app_settings.h"
#include "app/connection_panel.h"
#include "app/dialogs.h"
#include "journal/journal.h"
#include "app/journal_view.h"
#include "link/serial_link.h"
#include "link/udp_link.h"

namespace {

// The UDP port the link sends to unless the window was told another.
constexpr uint16_t kControllerPort = 2232;

}  // namespace

// Restores the connection panel, the network wait, the local folder, the window geometry and the
// journal view from the stored settings, in that order.
void TForm1::RestoreSettings() {
    QSettings &s = *settings_;
    // A device given on the command line wins over the remembered one.
    const QString device = s.value(settings_keys::kSerialDevice).toString();
    if (options_.serialDevice.isEmpty() && !device.isEmpty()) {
        // An adapter unplugged since is still offered and selected.
        connection_->SelectPort(device);
    }
    // The stored baud text is offered to the panel whatever it holds; unlike the port, no
    // command-line option overrides it here.
    connection_->SelectBaud(s.value(settings_keys::kBaudRate).toString());
    int id = 0;
    // Only an ID from 1 to 100 reaches the panel: a stored "0" or "101" is ignored and the panel
    // keeps what it showed.
    if (ParseDeviceIdText(s.value(settings_keys::kDeviceId).toString(), &id) && id >= 1 && id <= 100)
        connection_->ShowDevice(QString::number(id));
    const int wait = StoredNetWait(s);
    // The wait goes both to the spin box and to the session, so the first UDP request uses it
    // before any change to the box.
    NetWait->setValue(wait);
    session_.SetUdpWait(wait);
    SetDialogFolder(LocalFolder());
    restoreGeometry(s.value(settings_keys::kGeometry).toByteArray());
    // A journal that cannot be read is reported in the log, not in a dialog, and does not stop the
    // start.
    if (const QString error = JournalView1->Reload(JournalFile()); !error.isEmpty()) AddLogLine(error);
}

// Each panel change is written to the settings at once, so a later start sees it even if the
// window never closes normally.
void TForm1::ConnectSettings() {
    connect(connection_, &ConnectionPanel::portChanged, this,
            [this] { settings_->setValue(settings_keys::kSerialDevice, connection_->PortText()); });
    connect(connection_, &ConnectionPanel::rateChanged, this,
            [this] { settings_->setValue(settings_keys::kBaudRate, connection_->BaudText()); });
    // Only a device ID the set-up accepted is remembered.
    connect(connection_, &ConnectionPanel::deviceTextChanged, this, [this] {
        int id = 0;
        if (ParseDeviceIdText(connection_->DeviceText(), &id) && id >= 1 && id <= 100)
            settings_->setValue(settings_keys::kDeviceId, QString::number(id));
    });
    connect(NetWait, &QSpinBox::valueChanged, this, [this](int ms) {
        session_.SetUdpWait(ms);
        settings_->setValue(settings_keys::kNetWait, ms);
    });
    connect(CheckVerify, &QCheckBox::toggled, this, [this](bool on) {
        const bool serial = session_.Selected() == nccmd::LinkType::kSerial;
        // The verify box is remembered per link: its state on a serial line does not overwrite the
        // one kept for UDP, and the reverse.
        settings_->setValue(serial ? settings_keys::kVerifySerial : settings_keys::kVerify, on);
    });
    connect(LogTabs, &QTabWidget::currentChanged, this, [this] {
        // dncctl may have added lines since.
        if (LogTabs->currentWidget() == JournalView1) JournalView1->Reload(JournalFile());
    });
}

QString TForm1::LocalFolder() const { return settings_->value(settings_keys::kLocalFolder).toString(); }

void TForm1::RememberLocalFile(const QString &file) {
    const QString folder = QFileInfo(file).absolutePath();
    settings_->setValue(settings_keys::kLocalFolder, folder);
    SetDialogFolder(folder);
}

QString TForm1::JournalFile() const { return QString::fromStdString(journal::JournalPath()); }

void TForm1::WriteJournal(const char *operation, const QString &remotePath, const QString &localFile, bool hasData,
                          uint64_t bytes, const std::string &sha256, const QString &result) {
    journal::Entry entry;
    entry.program = "dncpanel";
    entry.operation = operation;
    entry.deviceId = std::to_string(DeviceId);
    if (session_.Selected() == nccmd::LinkType::kUdp) {
        entry.link = "udp";
        // A port of 0 in the options means none was given, so the entry records ip_ followed by
        // ":2232".
        const uint16_t port = options_.udpPort != 0 ? options_.udpPort : kControllerPort;
        entry.address = ip_.toStdString() + ":" + std::to_string(port);
    } else {
        entry.link = "serial";
        // The serial address is the device path, a space, then the baud text the panel shows.
        entry.address = std::string(session_.Link().Serial().SerialDevicePath()) + " " + connection_->BaudText().toStdString();
    }
    entry.remotePath = remotePath.toStdString();
    entry.localFile = localFile.isEmpty() ? std::string() : QFileInfo(localFile).absoluteFilePath().toStdString();
    // Byte count and hash are set only for transfers that moved data; storage commands pass false
    // and leave both fields unset.
    if (hasData) {
        entry.bytes = std::to_string(bytes);
        entry.sha256 = sha256;
    }
    entry.result = result.toStdString();
    entry.time = journal::NowText();
    std::string error;
    // A failed append is only logged and the view is not updated, so the view lists only entries
    // that reached the file.
    if (!journal::Append(entry, &error)) {
        AddLogLine(QStringLiteral("Journal: %1").arg(QString::fromStdString(error)));
        return;
    }
    JournalView1->Add(entry);
}
