// Program start and the main window: link kinds, captions, status panel 0,
// device changes, the conversion error, link switching and the demo mode.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <cerrno>
#include <grp.h>

#include "app/Unit2.h"
#include "app/address_book.h"
#include "tests/app/app_fixture.h"
#include "app/demo_mode.h"
#include "app/escape_key.h"
#include "nccmd/session.h"
#include "core/request_engine.h"
#include "app/serial_ports.h"

class WindowSetupTest : public QObject {
    Q_OBJECT
private slots:
    void startWithStoredLinkKind_data();
    void startWithStoredLinkKind();
    void captionsAfterStartAndDeviceChange();
    void deviceChangeShowsItsAddressAndResetsBrowsing();
    void conversionErrorStopsSetUp();
    void typingADeviceIdRunsSetUpPerKeystroke();
    void linkButtonsStoreTheKindAndSwitchTheEngine();
    void missingPortReportsFailureTexts();
    void pseudoTerminalOpensWithBaudTexts();
    void permissionFailureNamesTheOwningGroup();
    void demoModeListsItsRoot();
    void deviceIdsOutsideTheBook();
    void escapeKeyIsTrackedWhileHeld();
};

// Rows give the stored kind byte, whether the network link is expected, and the engine timeout
// expected for that link. Any kind other than 1, such as 7, starts on serial with timeout 600.
void WindowSetupTest::startWithStoredLinkKind_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("net");
    QTest::addColumn<int>("timeout");
    QTest::newRow("serial") << 0 << false << 600;
    QTest::newRow("network") << 1 << true << 0;
    QTest::newRow("neither") << 7 << false << 600;
}

void WindowSetupTest::startWithStoredLinkKind() {
    QFETCH(int, stored);
    QFETCH(bool, net);
    QFETCH(int, timeout);
    AppFixture fixture;
    // The image is built from the same kind and book passed to Open, so the file can be compared
    // with it afterwards.
    const auto image = AddressBookImage(static_cast<uint8_t>(stored), {{1, "127.0.0.1"}, {9, "10.1.2.9"}});
    TForm1 &form = fixture.Open(static_cast<uint8_t>(stored), {{1, "127.0.0.1"}, {9, "10.1.2.9"}});

    QCOMPARE(RB2(form)->isChecked(), net);
    QCOMPARE(RB1(form)->isChecked(), !net);
    QCOMPARE(BitBtn9(form)->isEnabled(), net);
    QCOMPARE(form.Connection().Selected(), net ? nccmd::LinkType::kUdp : nccmd::LinkType::kSerial);
    QCOMPARE(form.Connection().Engine().Settings().timeout, timeout);
    QCOMPARE(form.Connection().Engine().Settings().retries, 5);
    QCOMPARE(int(form.Connection().Engine().Settings().address), 1);
    QCOMPARE(form.DeviceId, uint8_t(1));
    QCOMPARE(CB4(form)->currentText(), QStringLiteral("127.0.0.1"));
    QCOMPARE(CB1(form)->currentText(), QStringLiteral("COM3"));
    QCOMPARE(CB2(form)->currentText(), QStringLiteral("115200"));
    QCOMPARE(form.windowTitle(), QStringLiteral("\\"));
    QCOMPARE(Label1(form)->text(), QStringLiteral("%DirList%%\\"));
    QCOMPARE(ListView1(form)->topLevelItemCount(), 0);
    // Starting on the network link writes the book back, unchanged.
    QCOMPARE(ReadFileBytes(fixture.WorkPath("IpAddr.dat")), image);
}

// The captions are checked right after start and again after changing to device 2, so a device
// change must not rewrite any of them.
void WindowSetupTest::captionsAfterStartAndDeviceChange() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    const std::vector<std::pair<QWidget *, QString>> expected = {
        {Label2(form), "NCDeviceID:"},       {Label3(form), "COM:"},
        {Label4(form), "BaudRate:"},         {BitBtn10(form), "Save As NC File..."},
        {BitBtn7(form), "ReadNCDeviceDir"},  {BitBtn8(form), "ReturnNCUpDir"},
        {BitBtn4(form), "SendFileToNC"},     {Label5(form), "DeviceID"},
        {Label6(form), "To"},                {BitBtn2(form), "SearchDeviceID"},
        {Label7(form), "NCDeviceIP："},      {BitBtn11(form), "启动DNC加工"},
        {BitBtn12(form), "停止DNC加工"},     {BitBtn9(form), "SetIPaddr"},
        {BitBtn1(form), "Close"},            {RB1(form), "Com"},
        {RB2(form), "Net"},
    };
    // Going through the generic "text" property lets labels, buttons and radio buttons share one
    // check. A mismatch message names the widget and the text it shows.
    auto check = [&] {
        for (const auto &[widget, text] : expected) {
            const QVariant shown = widget->property("text");
            QVERIFY2(shown.toString() == text, qPrintable(widget->objectName() + ": " + shown.toString()));
        }
    };
    check();
    CB3(form)->setEditText(QStringLiteral("2"));
    check();
    // Every control is found under its form name.
    for (const char *name : {"CB1", "CB2", "CB3", "CB4", "ListView1", "ListView2", "Memo1", "ProgressBar1",
                             "StatusBar1", "PopupMenu1", "Edit1", "Edit2", "GroupBox1"})
        QVERIFY2(form.findChild<QObject *>(QString::fromLatin1(name)), name);
    QCOMPARE(ListView1(form)->headerItem()->text(0), QStringLiteral("File"));
    QCOMPARE(ListView2(form)->headerItem()->text(0), QStringLiteral("设备ID"));
    QCOMPARE(N1(form)->text(), QStringLiteral("Read NC System Dir "));
    // CB2 holds 20 baud entries, and the entry at index 3 is "134.5".
    QCOMPARE(CB2(form)->count(), 20);
    QCOMPARE(CB2(form)->itemText(3), QStringLiteral("134.5"));
}

void WindowSetupTest::deviceChangeShowsItsAddressAndResetsBrowsing() {
    AppFixture fixture;
    TForm1 &form = fixture.Open(1, {{1, "127.0.0.1"}, {7, "192.168.1.17"}});
    form.BitBtn7Click();
    WaitIdle(form);
    QVERIFY(ClickItem(form, "PRG"));
    form.ListView1DblClick();
    WaitIdle(form);
    QCOMPARE(form.CurrentNcPath, QStringLiteral("\\PRG\\"));
    QVERIFY(ClickItem(form, "O0001.CNC"));
    QCOMPARE(form.SelectedFileName, QStringLiteral("O0001.CNC"));

    // The list items run from "1" to "100", so index 6 is "7" and index 99 is "100".
    CB3(form)->setCurrentIndex(6);  // "7" from the list
    QCOMPARE(CB3(form)->currentText(), QStringLiteral("7"));
    QCOMPARE(form.DeviceId, uint8_t(7));
    QCOMPARE(int(form.Connection().Engine().Settings().address), 7);
    QCOMPARE(CB4(form)->currentText(), QStringLiteral("192.168.1.17"));
    // The device change resets the title, Label1, CurrentNcPath and SelectedFileName to the root
    // state.
    QCOMPARE(form.windowTitle(), QStringLiteral("\\"));
    QCOMPARE(Label1(form)->text(), QStringLiteral("%DirList%%\\"));
    QCOMPARE(form.CurrentNcPath, QStringLiteral("\\"));
    QVERIFY(form.SelectedFileName.isEmpty());
    QCOMPARE(CB3(form)->count(), 100);
    QCOMPARE(CB3(form)->itemText(99), QStringLiteral("100"));
    // The listing was device 1's: it goes with the change, so device 7 is
    // never shown device 1's files.
    QVERIFY(ListCaptions(form).isEmpty());
}

// Each invalid text raises exactly one dialog with the conversion message, and set-up stops there.
// DeviceId, the address shown and the engine address all stay at device 1.
void WindowSetupTest::conversionErrorStopsSetUp() {
    AppFixture fixture;
    TForm1 &form = fixture.Open(1, {{1, "127.0.0.1"}, {4, "10.0.0.4"}});
    // "4.5" shows that decimal text is rejected as well, not only letters.
    for (const QString &text : {QStringLiteral("abc"), QStringLiteral("1x"), QStringLiteral("4.5")}) {
        fixture.dialogs.shown.clear();
        CB3(form)->setEditText(text);
        QCOMPARE(fixture.dialogs.shown.size(), 1);
        QCOMPARE(fixture.dialogs.shown[0].text, QStringLiteral("'%1' is not a valid integer value.").arg(text));
        QCOMPARE(form.DeviceId, uint8_t(1));
        QCOMPARE(CB4(form)->currentText(), QStringLiteral("127.0.0.1"));
        QCOMPARE(int(form.Connection().Engine().Settings().address), 1);
    }
}

// Set-up runs on every keystroke. The empty text left by Backspace raises the only dialog, "1"
// selects device 1, and the next "2" makes "12", which selects device 12 and its address.
void WindowSetupTest::typingADeviceIdRunsSetUpPerKeystroke() {
    AppFixture fixture;
    TForm1 &form = fixture.Open(1, {{1, "127.0.0.1"}, {12, "10.0.0.12"}});
    CB3(form)->lineEdit()->selectAll();
    QTest::keyClick(CB3(form)->lineEdit(), Qt::Key_Backspace);
    QCOMPARE(fixture.dialogs.Texts(), QStringList{QStringLiteral("'' is not a valid integer value.")});
    QTest::keyClicks(CB3(form)->lineEdit(), QStringLiteral("1"));
    QCOMPARE(form.DeviceId, uint8_t(1));
    QTest::keyClicks(CB3(form)->lineEdit(), QStringLiteral("2"));
    QCOMPARE(form.DeviceId, uint8_t(12));
    QCOMPARE(CB4(form)->currentText(), QStringLiteral("10.0.0.12"));
    QCOMPARE(fixture.dialogs.shown.size(), 1);
    QCOMPARE(CB3(form)->count(), 100);
}

// Clicking RB2 selects UDP, enables BitBtn9, sets timeout 0 and writes kind 1 into IpAddr.dat.
// Clicking RB1 reverses each of these.
void WindowSetupTest::linkButtonsStoreTheKindAndSwitchTheEngine() {
    AppFixture fixture;
    TForm1 &form = fixture.Open(0);
    QCOMPARE(form.Connection().Engine().Settings().timeout, 600);
    RB2(form)->click();
    QVERIFY(RB2(form)->isChecked());
    QCOMPARE(form.Connection().Selected(), nccmd::LinkType::kUdp);
    QVERIFY(BitBtn9(form)->isEnabled());
    QCOMPARE(form.Connection().Engine().Settings().timeout, 0);
    auto image = AddressBookImage(1, {{1, "127.0.0.1"}});
    QCOMPARE(ReadFileBytes(fixture.WorkPath("IpAddr.dat")), image);
    // Switched without a restart, the network link works at once.
    form.ReadNcDirectory(form.DeviceId, form.ListingRequest());
    WaitIdle(form);
    QCOMPARE(form.StatusText(1), QStringLiteral("Operation Successful"));
    QCOMPARE(ListCaptions(form), kSampleRoot);

    RB1(form)->click();
    QCOMPARE(form.Connection().Selected(), nccmd::LinkType::kSerial);
    QVERIFY(!BitBtn9(form)->isEnabled());
    QCOMPARE(form.Connection().Engine().Settings().timeout, 600);
    // Only byte 0, the stored kind, changes when going back to serial.
    image[0] = 0;
    QCOMPARE(ReadFileBytes(fixture.WorkPath("IpAddr.dat")), image);
}

void WindowSetupTest::missingPortReportsFailureTexts() {
    // COM5 is /dev/ttyS4; a machine where it opens cannot show the failure.
    const int probe = ::open("/dev/ttyS4", O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (probe >= 0) {
        ::close(probe);
        QSKIP("/dev/ttyS4 exists and opens here");
    }
    AppFixture fixture;
    // With a path that does not exist, the status text names the path, and so does the tooltip.
    TForm1 &form = fixture.Open(1, {{1, "127.0.0.1"}}, QStringLiteral("/nonexistent/ttyX"));
    QCOMPARE(form.StatusText(0), QStringLiteral("OPEN /nonexistent/ttyX Error"));
    QVERIFY(StatusPanel0(form)->toolTip().contains(QStringLiteral("/nonexistent/ttyX")));
    // Choosing index 4, "COM5", from the list gives the failure text in Chinese, and the tooltip
    // then names /dev/ttyS4.
    CB1(form)->setCurrentIndex(4);
    QCOMPARE(form.StatusText(0), QStringLiteral("打开COM5错误"));
    QVERIFY(StatusPanel0(form)->toolTip().contains(QStringLiteral("/dev/ttyS4")));
    CB3(form)->setEditText(QStringLiteral("2"));  // the set-up reports in English
    QCOMPARE(form.StatusText(0), QStringLiteral("OPEN COM5 Error"));
}

void WindowSetupTest::pseudoTerminalOpensWithBaudTexts() {
    int master = -1, slave = -1;
    char name[256] = {};
    // openpty gives a real terminal device. The slave end is closed at once, while the master
    // stays open until after the fixture's block, so the device exists for as long as the form
    // uses it.
    QVERIFY(::openpty(&master, &slave, name, nullptr, nullptr) == 0);
    ::close(slave);
    const QString device = QString::fromLocal8Bit(name);
    {
        AppFixture fixture;
        TForm1 &form = fixture.Open(1, {{1, "127.0.0.1"}}, device);
        QCOMPARE(CB1(form)->currentText(), device);
        QCOMPARE(form.StatusText(0), device + QStringLiteral(" BaudRate:115200 Data:8"));
        CB2(form)->setCurrentIndex(3);  // "134.5" in the list
        // Choosing "134.5" is expected to show the rate as 134 in the status text.
        QCOMPARE(form.StatusText(0), device + QStringLiteral(" 波特率:134 数据位:8"));
        CB3(form)->setEditText(QStringLiteral("1"));  // same text: no set-up
        CB3(form)->setEditText(QStringLiteral("2"));
        QCOMPARE(form.StatusText(0), device + QStringLiteral(" BaudRate:134 Data:8"));
    }
    ::close(master);
}

// A plain file stands in for the device, and its owning group is looked up with getgrgid. The
// EACCES reason must quote that group name, while the ENOENT reason must not mention a group at
// all.
void WindowSetupTest::permissionFailureNamesTheOwningGroup() {
    QTemporaryDir dir;
    const QString path = dir.filePath("ttyFAKE");
    WriteFileBytes(path, {});
    struct stat info{};
    QVERIFY(::stat(path.toLocal8Bit().constData(), &info) == 0);
    const QString group = QString::fromLocal8Bit(::getgrgid(info.st_gid)->gr_name);
    const QString denied = SerialOpenFailureReason(path, QStringLiteral("open: Permission denied"), EACCES);
    QVERIFY2(denied.contains(QStringLiteral("'%1'").arg(group)), qPrintable(denied));
    QVERIFY(denied.contains(QStringLiteral("Permission denied")));
    const QString missing = SerialOpenFailureReason(path, QStringLiteral("open: No such file"), ENOENT);
    QVERIFY(!missing.contains(QStringLiteral("group")));
}

// Starts from a temporary working directory holding the user's own IpAddr.dat. The demo must move
// elsewhere, list the sample root on both links, show no dialogs and leave the user's book
// untouched.
void WindowSetupTest::demoModeListsItsRoot() {
    const QString before = QDir::currentPath();
    QTemporaryDir userDir;
    QDir::setCurrent(userDir.path());
    const auto userBook = AddressBookImage(0, {{1, "10.9.8.7"}});
    WriteFileBytes(userDir.filePath("IpAddr.dat"), userBook);
    ScriptedDialogs dialogs;
    InstallDialogs(&dialogs);
    {
        DemoController demo;
        QString error;
        QVERIFY2(demo.Start(&error), qPrintable(error));
        // Start is expected to switch the current directory away from the user's one.
        QVERIFY(QDir::currentPath() != userDir.path());
        TForm1Options options;
        options.udpPort = demo.Port();
        options.serialDevice = demo.SerialDevice();
        options.settingsFile = demo.WorkingDirectory() + QStringLiteral("/dncpanel.conf");
        TForm1 form(options);
        QVERIFY(RB2(form)->isChecked());
        QCOMPARE(CB4(form)->currentText(), QStringLiteral("127.0.0.1"));
        // The serial side is open on the demo's pseudo-terminal, not a
        // missing COM3.
        QCOMPARE(CB1(form)->currentText(), demo.SerialDevice());
        QCOMPARE(form.StatusText(0), demo.SerialDevice() + QStringLiteral(" BaudRate:115200 Data:8"));
        form.BitBtn7Click();
        WaitIdle(form);
        QCOMPARE(form.StatusText(1), QStringLiteral("Operation Successful"));
        QCOMPARE(ListCaptions(form), kSampleRoot);
        // Both links list the same storage.
        RB1(form)->setChecked(true);
        // The listing is cleared before the serial read, so the captions compared afterwards come
        // from that read and not from the network one.
        ListView1(form)->clear();
        form.BitBtn7Click();
        WaitIdle(form);
        QCOMPARE(form.StatusText(1), QStringLiteral("Operation Successful"));
        QCOMPARE(ListCaptions(form), kSampleRoot);
    }
    InstallDialogs(nullptr);
    QCOMPARE(ReadFileBytes(userDir.filePath("IpAddr.dat")), userBook);
    QVERIFY(dialogs.shown.isEmpty());
    // The original working directory is restored so later code in the process is not affected.
    QDir::setCurrent(before);
}

void WindowSetupTest::deviceIdsOutsideTheBook() {
    AppFixture fixture;
    TForm1 &form = fixture.Open(1, {{1, "127.0.0.1"}, {44, "10.0.0.44"}});
    // Only entries 1..100 hold addresses; the frame address is the low byte.
    CB3(form)->setEditText(QStringLiteral("300"));
    QCOMPARE(form.DeviceId, uint8_t(44));
    QCOMPARE(CB4(form)->currentText(), QString());
    CB3(form)->setEditText(QStringLiteral("0"));
    QCOMPARE(form.DeviceId, uint8_t(0));
    QCOMPARE(CB4(form)->currentText(), QString());
    QVERIFY(fixture.dialogs.shown.isEmpty());
}

// EscapeHeld turns true on an Escape press, stays true while another key is pressed, and turns
// false only when Escape is released.
void WindowSetupTest::escapeKeyIsTrackedWhileHeld() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    QVERIFY(!EscapeHeld());
    QTest::keyPress(Memo1(form), Qt::Key_Escape);
    QVERIFY(EscapeHeld());
    QTest::keyPress(Memo1(form), Qt::Key_A);
    QVERIFY(EscapeHeld());
    QTest::keyRelease(Memo1(form), Qt::Key_Escape);
    QVERIFY(!EscapeHeld());
}

QTEST_MAIN(WindowSetupTest)
#include "tst_window_setup.moc"
