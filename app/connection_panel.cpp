/*
 * Lays out the window's top row from named controls and turns their Qt signals into the panel's
 * own signals, so the window never reads the combos directly. The order of CB1's list carries
 * meaning: the first entries are COM1..COM11, named by their position, and any later entry carries
 * its device path as item data. Setters that must not wake the window's handlers block CB3's
 * signals while they work.
 */
#include "app/connection_panel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>

#include "app/named_controls.h"
#include "app/serial_ports.h"
#include "link/serial_link.h"
#include "nccmd/session.h"

namespace {

// SerialPortName names the entries below this index by position, so any other device must be
// appended after them.
constexpr int kComPortCount = 11;   // "COM1".."COM11" come first in CB1
constexpr int kDesignComIndex = 2;  // "COM3"

}  // namespace

ConnectionPanel::ConnectionPanel(const QString &extraDevice, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ConnectionPanel"));
    // Design captions; the set-up gives some of them their English text.
    Label2 = NewLabel(this, "Label2", QStringLiteral("设备ID号："));
    Label3 = NewLabel(this, "Label3", QStringLiteral("串口号："));
    Label4 = NewLabel(this, "Label4", QStringLiteral("串口波特率："));
    Label7 = NewLabel(this, "Label7", QStringLiteral("NCDeviceIP："));

    CB3 = NewCombo(this, "CB3", true);
    CB3->setEditText(QStringLiteral("1"));
    CB3->setMinimumContentsLength(4);
    CB4 = NewCombo(this, "CB4", true);
    // CB4 only shows the address: it stays disabled, and ShowAddress sets its text.
    CB4->setEnabled(false);
    CB4->setMinimumContentsLength(15);
    CB1 = NewCombo(this, "CB1", false);
    CB1->setMinimumContentsLength(8);
    CB2 = NewCombo(this, "CB2", false);
    for (const dnclink::BaudRateEntry &rate : dnclink::BaudRateTable) CB2->addItem(QString::fromLatin1(rate.listText));
    // CB2's items are added in table order, so its index is also the index into BaudRateTable,
    // which BaudIndex relies on.
    CB2->setCurrentIndex(nccmd::kDefaultBaudIndex);

    RB1 = Named(new QRadioButton(QStringLiteral("Com"), this), "RB1");
    RB1->setChecked(true);
    RB2 = Named(new QRadioButton(QStringLiteral("Net"), this), "RB2");
    BitBtn9 = NewButton(this, "BitBtn9", QStringLiteral("SetIPaddr"), QStyle::SP_DriveNetIcon);
    // Off at the start because RB1, the serial link, is checked; EnableChanges turns it on only
    // for the network link.
    BitBtn9->setEnabled(false);

    for (int port = 1; port <= kComPortCount; ++port) CB1->addItem(QStringLiteral("COM%1").arg(port));
    QStringList devices = ExtraSerialDevices();
    // Appended only when missing, so a device that was found and also given explicitly shows up
    // once.
    if (!extraDevice.isEmpty() && !devices.contains(extraDevice)) devices.append(extraDevice);
    for (const QString &device : devices) CB1->addItem(device, device);
    // When a device is given, it is in the list by now, so findText finds it; for example
    // "/dev/pts/5" after the eleven COM entries has an index of at least 11.
    CB1->setCurrentIndex(extraDevice.isEmpty() ? kDesignComIndex : CB1->findText(extraDevice));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(Label2);
    row->addWidget(CB3);
    row->addSpacing(12);
    row->addWidget(Label7);
    row->addWidget(CB4);
    row->addSpacing(12);
    row->addWidget(Label3);
    row->addWidget(CB1);
    row->addSpacing(12);
    row->addWidget(Label4);
    row->addWidget(CB2);
    row->addSpacing(12);
    row->addWidget(RB1);
    row->addWidget(RB2);
    row->addWidget(BitBtn9);
    row->addStretch();

    connect(CB3, &QComboBox::editTextChanged, this, &ConnectionPanel::deviceTextChanged);
    connect(CB1, &QComboBox::currentIndexChanged, this, &ConnectionPanel::portChanged);
    connect(CB2, &QComboBox::currentIndexChanged, this, &ConnectionPanel::rateChanged);
    // Switching links toggles both buttons, and only the one turned on emits, so each switch gives
    // one signal.
    connect(RB1, &QRadioButton::toggled, this, [this](bool on) { if (on) emit serialChosen(); });
    connect(RB2, &QRadioButton::toggled, this, [this](bool on) { if (on) emit networkChosen(); });
    connect(BitBtn9, &QPushButton::clicked, this, &ConnectionPanel::addressBookRequested);
}

QString ConnectionPanel::SerialPortName() const {
    const int index = CB1->currentIndex();
    // Index 2 gives "COM3"; index 11 or later gives the path stored as item data, whether it came
    // from the constructor or from SelectPort.
    return index < kComPortCount ? QStringLiteral("COM%1").arg(index + 1) : CB1->itemData(index).toString();
}

int ConnectionPanel::BaudIndex() const { return CB2->currentIndex(); }

QString ConnectionPanel::PortText() const { return CB1->currentText(); }

QString ConnectionPanel::BaudText() const { return CB2->currentText(); }

void ConnectionPanel::SelectPort(const QString &device) {
    int index = CB1->findText(device);
    // Only names that start with '/' are added; an unlisted name such as "COM20" leaves index at
    // -1, and CB1 stays as it is.
    if (index < 0 && device.startsWith(QChar('/'))) {
        // Offered anyway: the next start with the adapter in place finds it
        // selected; opening it tells why not.
        CB1->addItem(device, device);
        index = CB1->count() - 1;
    }
    if (index >= 0) CB1->setCurrentIndex(index);
}

bool ConnectionPanel::SelectBaud(const QString &text) {
    const int index = CB2->findText(text);
    if (index < 0) return false;
    CB2->setCurrentIndex(index);
    return true;
}

QString ConnectionPanel::DeviceText() const { return CB3->currentText(); }

void ConnectionPanel::ShowDevice(const QString &text) { CB3->setEditText(text); }

void ConnectionPanel::ShowDeviceQuietly(const QString &text) {
    const QSignalBlocker block(CB3);
    CB3->setEditText(text);
}

void ConnectionPanel::OfferDeviceIds(int first, int last) {
    // A non-empty list means the IDs were already offered, so nothing is added twice.
    if (CB3->count() != 0) return;
    // Inserting the first item into an empty editable combo makes it current and replaces the edit
    // text, so the text is kept, then restored while signals are blocked.
    const QString text = CB3->currentText();
    const QSignalBlocker block(CB3);
    for (int id = first; id <= last; ++id) CB3->addItem(QString::number(id));
    CB3->setEditText(text);
}

void ConnectionPanel::ShowAddress(const QString &ip) { CB4->setEditText(ip); }

void ConnectionPanel::ShowLink(nccmd::LinkType link) {
    (link == nccmd::LinkType::kUdp ? RB2 : RB1)->setChecked(true);
}

void ConnectionPanel::EnableChanges(bool enabled, bool network) {
    CB3->setEnabled(enabled);
    CB1->setEnabled(enabled);
    CB2->setEnabled(enabled);
    RB1->setEnabled(enabled);
    RB2->setEnabled(enabled);
    EnableAddressBook(enabled && network);
}

void ConnectionPanel::EnableAddressBook(bool enabled) { BitBtn9->setEnabled(enabled); }
