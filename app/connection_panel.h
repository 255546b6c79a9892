// The connection panel, the window's top row: the device addressed (CB3)
// and its IP address (CB4), the serial port and its rate (CB1, CB2), the
// link that carries the frames (RB1 serial, RB2 network) and the address
// book's button (BitBtn9).
#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class TForm1;

class ConnectionPanel final : public QWidget {
    Q_OBJECT
public:
    // CB1 offers "COM1" to "COM11", the serial devices this computer has,
    // and `extraDevice` (selected when given; else "COM3").
    ConnectionPanel(const QString &extraDevice, QWidget *parent);

    // The port CB1 names: "COM3", or a device path.
    QString SerialPortName() const;
    // CB2's position: the index into the baud rate table.
    int BaudIndex() const;

signals:
    void deviceTextChanged();  // at each edit of CB3's text and each choice
    void portChanged();        // CB1
    void rateChanged();        // CB2
    // Checking a radio button that was not checked, also by the set-up.
    void serialChosen();
    void networkChosen();
    void addressBookRequested();  // BitBtn9

private:
    friend class TForm1;  // wires the controls under their form names

    QLabel *Label2, *Label3, *Label4, *Label7;
    QComboBox *CB1, *CB2, *CB3, *CB4;
    QRadioButton *RB1, *RB2;
    QPushButton *BitBtn9;
};
