// The status bar: the connection line (link, device, address, last
// answer), panel 0 (the serial port's state), panel 1 (the running
// operation and its result) and panel 2 (the rate while data moves, or
// where a transfer or run stopped).
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

class QLabel;
class QStatusBar;
class StatusPanel;
class TransferRate;

class StatusView final {
public:
    // Fills `bar` with the line and the panels.
    explicit StatusView(QStatusBar *bar);
    ~StatusView();
    StatusView(const StatusView &) = delete;
    StatusView &operator=(const StatusView &) = delete;

    // Panel 0: the serial port's state; `detail` (its tool tip) names the
    // device or why it did not open.
    void ShowPortState(const QString &text, const QString &detail);
    QString PortStateText() const;
    // Panel 1: the running operation and its result; empty clears it.
    void ShowOperation(const QString &text);
    QString OperationText() const;
    // The connection line; panel 0 shows only while it speaks of the link
    // in use (`serialInUse`).
    void ShowConnection(const QString &text, bool serialInUse);
    // Panel 2: blocks done of all, rate and time left; done 0 starts the
    // rate anew.
    void ShowRate(uint64_t done, uint64_t total);
    // Panel 2 after a transfer or run that ended before its end; stays
    // until the next one starts.
    void ShowEndNote(const QString &text);
    // The data stopped moving: the rate goes, an end note stays.
    void ClearRate();

private:
    QStatusBar *StatusBar1;
    QLabel *ConnectionLine;
    StatusPanel *StatusPanel0, *StatusPanel1, *StatusPanel2;
    std::unique_ptr<TransferRate> rate_;
    bool endNoteShown_ = false;
};
