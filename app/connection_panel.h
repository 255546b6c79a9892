// The connection panel, the window's top row: the device addressed (CB3)
// and its IP address (CB4), the serial port and its rate (CB1, CB2), the
// link that carries the frames (RB1 serial, RB2 network) and the address
// book's button (BitBtn9).
#pragma once

#include <QWidget>

#include "nccmd/session.h"

class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;

class ConnectionPanel final : public QWidget {
    Q_OBJECT
public:
    // CB1 offers "COM1" to "COM11", the serial devices this computer has,
    // and `extraDevice` (selected when given; else "COM3").
    ConnectionPanel(const QString &extraDevice, QWidget *parent);

    // The port CB1 names: "COM3", or a device path.
    QString SerialPortName() const;
    // CB1's text as the list shows it, for remembering.
    QString PortText() const;
    // CB2's position: the index into the baud rate table.
    int BaudIndex() const;
    // CB2's text ("115200"), for remembering and the journal.
    QString BaudText() const;

    // Selects the port CB1 lists as `device`; a device path it does not
    // list (an adapter unplugged since) is offered first. Other unknown
    // names leave CB1 as it is.
    void SelectPort(const QString &device);
    // Selects the rate whose text is `text`; false when none is.
    bool SelectBaud(const QString &text);

    // CB3's text, as typed or chosen.
    QString DeviceText() const;
    // CB3 shows `text`, as a user's edit would: deviceTextChanged follows.
    void ShowDevice(const QString &text);
    // CB3 shows `text` without deviceTextChanged: the window already
    // addresses that device.
    void ShowDeviceQuietly(const QString &text);
    // CB3's list holds the IDs `first` to `last`, filled once and silently;
    // its text stays.
    void OfferDeviceIds(int first, int last);
    // CB4: the addressed device's IP text.
    void ShowAddress(const QString &ip);

    // Checks the button of `link`; serialChosen or networkChosen follows
    // when it was not checked.
    void ShowLink(nccmd::LinkType link);
    // While a request runs the device, port, rate and link stay as they
    // are; the address book's button belongs to the network link.
    void EnableChanges(bool enabled, bool network);
    void EnableAddressBook(bool enabled);

signals:
    void deviceTextChanged();  // at each edit of CB3's text and each choice
    void portChanged();        // CB1
    void rateChanged();        // CB2
    // Checking a radio button that was not checked, also by the set-up.
    void serialChosen();
    void networkChosen();
    void addressBookRequested();  // BitBtn9

private:
    QLabel *Label2, *Label3, *Label4, *Label7;
    QComboBox *CB1, *CB2, *CB3, *CB4;
    QRadioButton *RB1, *RB2;
    QPushButton *BitBtn9;
};
