/*
 * Start builds the demo step by step: it enters the private directory, starts the UDP simulator,
 * starts the serial simulator on the same root, then writes the address book. It returns false
 * with a reason at the first step that fails. The destructor stops whichever simulators were
 * created.
 */
#include "app/demo_mode.h"

#include <QDir>
#include <cstring>

#include "app/address_book.h"
#include "ncsim/simulator.h"

DemoController::DemoController() = default;

DemoController::~DemoController() {
    // Either pointer is null when Start failed before creating that simulator or was never called.
    if (serialSimulator_) serialSimulator_->Stop();
    if (simulator_) simulator_->Stop();
}

bool DemoController::Start(QString *error) {
    if (!dir_.isValid()) {
        *error = QStringLiteral("Cannot create a working directory: %1").arg(dir_.errorString());
        return false;
    }
    // From here on, relative names such as the address book's file resolve inside the temporary
    // directory.
    if (!QDir::setCurrent(dir_.path())) {
        *error = QStringLiteral("Cannot enter %1").arg(dir_.path());
        return false;
    }
    ncsim::Options network;  // a fresh sample tree of its own
    network.dncRate = dncRate_;
    network.lateChangeMs = lateChangeMs_;
    simulator_ = std::make_unique<ncsim::Simulator>(network);
    // Port 0 lets the system pick a free port; Port() reads back the one that was bound.
    if (!simulator_->StartUdp("127.0.0.1", 0)) {
        *error = QStringLiteral("The simulated controller did not start: %1")
                     .arg(QString::fromStdString(simulator_->LastError()));
        return false;
    }
    // The same storage on the serial side: the window sends one request at
    // a time, so the two never work on the folder at once.
    ncsim::Options serial;
    serial.root = simulator_->Root();
    serial.dncRate = dncRate_;
    serial.hexFlipProbability = lineNoise_;
    serialSimulator_ = std::make_unique<ncsim::Simulator>(serial);
    if (!serialSimulator_->StartPty()) {
        *error = QStringLiteral("The simulated controller's serial side did not start: %1")
                     .arg(QString::fromStdString(serialSimulator_->LastError()));
        return false;
    }
    // The whole book is cleared first, so only device 1 holds an address, the loopback one.
    std::memset(AddressBook, 0, sizeof AddressBook);
    SetStoredLinkKind(1);
    SetAddressText(1, "127.0.0.1");
    if (WriteAddressBookFile() != AddressBookIo::Ok) {
        *error = QStringLiteral("Cannot write %1 in %2").arg(QString::fromLatin1(kAddressBookFile), dir_.path());
        return false;
    }
    return true;
}

// Gives 0 until Start has created the network simulator.
uint16_t DemoController::Port() const { return simulator_ ? simulator_->UdpPort() : 0; }

QString DemoController::SerialDevice() const {
    return serialSimulator_ ? QString::fromStdString(serialSimulator_->PtyPath()) : QString();
}
