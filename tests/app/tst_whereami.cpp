// Where am I and what went wrong: the connection line, the first start on a
// computer without a serial port, "Verify after upload" per link, failures
// that explain themselves in the message log, the popup menu's states and
// its create-folder on an empty area, and storage commands whose success
// answer the listing contradicts.
#include <QAction>
#include <QComboBox>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>

#include "app/Unit2.h"
#include "tests/app/app_fixture.h"
#include "journal/journal.h"
#include "nccmd/session.h"
#include "app/message_log.h"
#include "link/serial_link.h"
#include "app/serial_ports.h"

namespace {

// "HH:mm:ss" in the connection line.
const QRegularExpression kTime(QStringLiteral("\\d\\d:\\d\\d:\\d\\d"));

// Builds one '1' or '0' per action, in the fixed order N1, N2, N4, N5, NC1, N7, so a whole menu
// state can be compared in one QCOMPARE. For example, "100010" means that only the first and the
// fifth action in that order are enabled.
QString MenuStates(const TForm1 &form) {
    QString states;
    for (const QAction *action : {N1(form), N2(form), N4(form), N5(form), NC1(form), N7(form)})
        states += action->isEnabled() ? QChar('1') : QChar('0');
    return states;
}

// Reads every journal entry from the fixture's journal file and returns the result of the last
// one. If there are no entries it returns an empty string, and the error text that ReadAll fills
// in is never looked at.
std::string LastJournalResult(const AppFixture &fixture) {
    std::string error;
    const auto entries = journal::ReadAll(fixture.JournalFile().toStdString(), &error);
    return entries.empty() ? std::string() : entries.back().result;
}

}  // namespace

// Each slot builds its own AppFixture, so no test relies on state left by another. Each _data slot
// feeds its rows to the test slot of the same name through QFETCH.
class WhereAmITest : public QObject {
    Q_OBJECT
private slots:
    void connectionLineOnTheNetwork();
    void connectionLineOnTheSerialLink();
    void firstStartWithoutASerialPortPicksTheNetwork();
    void verifyStartsCheckedOnTheSerialLink();
    void failuresExplainThemselves_data();
    void failuresExplainThemselves();
    void menuStates_data();
    void menuStates();
    void menuIsOffDuringARun();
    void createFolderFromAnEmptyArea();
    void listingContradictsTheAnswer_data();
    void listingContradictsTheAnswer();
};

// On the network link the line is expected to go from "no answer" to "last answer HH:mm:ss" after
// a directory read. Once the device stops answering, it keeps that time in parentheses.
void WhereAmITest::connectionLineOnTheNetwork() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    form.show();
    // The address is the simulator's UDP port on the loopback address, the same text the line is
    // expected to show.
    const QString address = QStringLiteral("127.0.0.1:%1").arg(fixture.simulator->UdpPort());
    // The serial port's error is not what the user needs while the network
    // carries the frames.
    QVERIFY(StatusPanel0(form)->isHidden());
    QCOMPARE(ConnectionLine(form)->text(), QStringLiteral("Net · device 1 · %1 · no answer").arg(address));
    form.BitBtn7Click();
    WaitIdle(form);
    QVERIFY2(ConnectionLine(form)->text().contains(QRegularExpression(
                 QStringLiteral("^Net · device 1 · %1 · last answer \\d\\d:\\d\\d:\\d\\d$").arg(QRegularExpression::escape(address)))),
             qPrintable(ConnectionLine(form)->text()));
    // Keeps the time shown after the successful read, so that the failure line can be checked to
    // repeat exactly this value.
    const QString time = kTime.match(ConnectionLine(form)->text()).captured();
    // Stopping the simulator makes the next read go unanswered, which is what switches the line to
    // the "(last answer ...)" form.
    fixture.simulator->Stop();
    form.BitBtn7Click();
    WaitIdle(form);
    QCOMPARE(ConnectionLine(form)->text(),
             QStringLiteral("Net · device 1 · %1 · no answer (last answer %2)").arg(address, time));
    // A device of its own starts without an answer.
    CB3(form)->setEditText("2");
    QVERIFY(ConnectionLine(form)->text().startsWith(QStringLiteral("Net · device 2 · ")));
    QVERIFY(ConnectionLine(form)->text().endsWith(QStringLiteral(" · no answer")));
}

// A second simulator on a pseudo-terminal, rooted in the fixture's storage, gives the serial link
// a device that answers.
void WhereAmITest::connectionLineOnTheSerialLink() {
    AppFixture fixture;
    ncsim::Options options;
    options.root = fixture.StoragePath().toStdString();
    ncsim::Simulator serial(options);
    QVERIFY2(serial.StartPty(), serial.LastError().c_str());
    const QString pty = QString::fromStdString(serial.PtyPath());
    // The stored kind is 0 and the address book is empty, with the pty given as the serial device.
    // Panel 0 then shows the port with 115200 baud and 8 data bits.
    TForm1 &form = fixture.Open(0, {}, pty);
    form.show();
    QVERIFY(StatusPanel0(form)->isVisible());
    QCOMPARE(form.StatusText(0), pty + QStringLiteral(" BaudRate:115200 Data:8"));
    QCOMPARE(ConnectionLine(form)->text(), QStringLiteral("Com · device 1 · %1 at 115200 baud · no answer").arg(pty));
    form.BitBtn7Click();
    WaitIdle(form);
    QVERIFY(ConnectionLine(form)->text().contains(QStringLiteral(" · last answer ")));
    // After switching to RB2, panel 0 is hidden. Since the empty book holds no address for device
    // 1, the line shows "(no address)" in its place.
    RB2(form)->setChecked(true);
    QVERIFY(StatusPanel0(form)->isHidden());
    QVERIFY(ConnectionLine(form)->text().startsWith(QStringLiteral("Net · device 1 · (no address):")));
    form.close();
    serial.Stop();
}

// The form is built directly rather than through Open, so no IpAddr.dat exists beforehand; the
// check just before confirms that.
void WhereAmITest::firstStartWithoutASerialPortPicksTheNetwork() {
    AppFixture fixture;
    QVERIFY(!QFile::exists(fixture.WorkPath("IpAddr.dat")));
    fixture.form = std::make_unique<TForm1>(fixture.Options());
    TForm1 &form = *fixture.form;
    // The test only has meaning on a machine without a serial port. If the configured port opened,
    // or any extra serial device is present, it skips.
    if (form.Connection().Link().Serial().CurrentSerialConfig().open || !ExtraSerialDevices().isEmpty())
        QSKIP("this computer has a serial port: the first start keeps the serial link");
    QVERIFY(RB2(form)->isChecked());
    QCOMPARE(form.Connection().Selected(), nccmd::LinkType::kUdp);
    QVERIFY(BitBtn9(form)->isEnabled());
    QVERIFY(ConnectionLine(form)->text().startsWith(QStringLiteral("Net · device 1 · ")));
    QVERIFY(fixture.dialogs.shown.isEmpty());
    // Chosen once: the address book keeps it for later starts.
    QCOMPARE(ReadFileBytes(fixture.WorkPath("IpAddr.dat")).at(0), uint8_t(1));
    // A later start with the serial link stored keeps it, port or not.
    RB1(*fixture.form)->setChecked(true);
    // Reopen is expected to read back the kind stored when RB1 was checked, and to restore the
    // serial link with panel 0 shown.
    TForm1 &again = fixture.Reopen();
    QVERIFY(RB1(again)->isChecked());
    QVERIFY(!StatusPanel0(again)->isHidden());
    QCOMPARE(again.Connection().Selected(), nccmd::LinkType::kSerial);
}

// "Verify after upload" is kept per link. Each link starts with its own default, off for the
// network and on for serial, and then remembers the user's last choice for that link.
void WhereAmITest::verifyStartsCheckedOnTheSerialLink() {
    AppFixture fixture;
    // Stored kind 1 starts on the network link.
    TForm1 &form = fixture.Open(1);
    QVERIFY(!CheckVerify(form)->isChecked());  // the network link's default
    RB1(form)->setChecked(true);
    QVERIFY(CheckVerify(form)->isChecked());   // the serial link's
    CheckVerify(form)->setChecked(false);      // the user's choice, for this link
    RB2(form)->setChecked(true);
    QVERIFY(!CheckVerify(form)->isChecked());
    CheckVerify(form)->setChecked(true);
    RB1(form)->setChecked(true);
    // The box was set on while on the network, yet serial shows its own earlier "off". This proves
    // the two choices are stored apart.
    QVERIFY(!CheckVerify(form)->isChecked());
    // Both choices survive a restart, each with its link.
    TForm1 &again = fixture.Reopen();
    QVERIFY(RB1(again)->isChecked());
    QVERIFY(!CheckVerify(again)->isChecked());
    RB2(again)->setChecked(true);
    QVERIFY(CheckVerify(again)->isChecked());
}

// Each row gives a failure kind, the exact status-bar text, and an explanation template whose %1
// is filled with the simulator's UDP port at run time.
void WhereAmITest::failuresExplainThemselves_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("status");  // the Part's text, unchanged
    QTest::addColumn<QString>("meaning");
    QTest::newRow("no answer") << "silent" << "0xff,Overtime Error 代码5f"
                               << "no answer from device 1 at 127.0.0.1:%1 within 6 tries of 100 ms — check the "
                                  "address and cable, or raise Net wait";
    QTest::newRow("missing file") << "missing" << "0xe2,Open File Error 代码42"
                                  << "device 1 at 127.0.0.1:%1 has no file or folder of that name — read the folder "
                                     "again (F5)";
}

void WhereAmITest::failuresExplainThemselves() {
    QFETCH(QString, failure);
    QFETCH(QString, status);
    QFETCH(QString, meaning);
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    const QString explained = meaning.arg(fixture.simulator->UdpPort());
    // The "silent" row stops the simulator so that the read gets no answer. Every other row
    // downloads a name that the storage does not hold.
    if (failure == "silent") {
        fixture.simulator->Stop();
        form.BitBtn7Click();
        WaitIdle(form);
    } else {
        Download(form, "\\GONE.NC");
    }
    QCOMPARE(form.StatusText(1), status);
    // The explanation must be the last log line, made of the unchanged status text, ": ", and the
    // filled template.
    QCOMPARE(MessageLog1(form)->Texts().last(), status + QStringLiteral(": ") + explained);
}

// Rows give the folder to enter ("" stays at the root), the item to select ("" selects nothing),
// and the expected MenuStates string.
void WhereAmITest::menuStates_data() {
    QTest::addColumn<QString>("folder");     // "" the root
    QTest::addColumn<QString>("selection");  // "" nothing
    QTest::addColumn<QString>("states");     // N1 N2 N4 N5 NC1 N7
    QTest::newRow("root, nothing") << "" << "" << "100010";
    QTest::newRow("root, file") << "" << "O1234.NC" << "101110";
    QTest::newRow("root, folder") << "" << "PRG" << "101011";
    // Compared with the root, entering a subfolder also turns on the second action (N2).
    QTest::newRow("subfolder, nothing") << "PRG" << "" << "110010";
    QTest::newRow("subfolder, file") << "PRG" << "O0001.CNC" << "111110";
}

void WhereAmITest::menuStates() {
    QFETCH(QString, folder);
    QFETCH(QString, selection);
    QFETCH(QString, states);
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    form.BitBtn7Click();
    WaitIdle(form);
    // A folder is entered by a click followed by a double-click, and each step is waited out
    // before the next.
    if (!folder.isEmpty()) {
        QVERIFY(ClickItem(form, folder));
        form.ListView1DblClick();
        WaitIdle(form);
    }
    // The selection is cleared first, so the "nothing" rows really have no item selected after
    // entering the folder.
    ListView1(form)->clearSelection();
    if (!selection.isEmpty()) QVERIFY(ClickItem(form, selection));
    // Emitting aboutToShow runs the menu's state update without the menu having to be shown.
    emit PopupMenu1(form)->aboutToShow();
    QCOMPARE(MenuStates(form), states);
}

// While a DNC run is going, every menu action must be disabled. Once the run stops, the states
// must match the "root, file" row again, since O1234.NC is still selected.
void WhereAmITest::menuIsOffDuringARun() {
    AppFixture fixture;
    ncsim::Options options;
    options.busyPerBlock = 1000000;  // block 1 is never taken
    fixture.RestartSimulator(options);
    TForm1 &form = fixture.Open();
    form.BitBtn7Click();
    WaitIdle(form);
    QVERIFY(ClickItem(form, "O1234.NC"));
    // A 600-byte program of 'G' is written as the file to run. openFileAnswer makes the open-file
    // dialog return it without any user input.
    WriteFileBytes(fixture.WorkPath("P.NC"), std::vector<uint8_t>(600, 'G'));
    fixture.dialogs.openFileAnswer = fixture.WorkPath("P.NC");
    form.BitBtn11Click();
    // QTRY_VERIFY polls until the form has taken up the chosen file as its source, so the run is
    // under way before the menu is checked.
    QTRY_VERIFY(form.Source().path == fixture.WorkPath("P.NC"));
    emit PopupMenu1(form)->aboutToShow();
    QCOMPARE(MenuStates(form), QStringLiteral("000000"));
    form.BitBtn12Click();
    QTRY_VERIFY(!form.DncRunning());
    emit PopupMenu1(form)->aboutToShow();
    QCOMPARE(MenuStates(form), QStringLiteral("101110"));
}

void WhereAmITest::createFolderFromAnEmptyArea() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    form.show();
    form.BitBtn7Click();
    WaitIdle(form);
    QVERIFY(ClickItem(form, "DATA"));
    form.ListView1DblClick();
    WaitIdle(form);
    // The DATA folder in the fixture storage is expected to be empty.
    QVERIFY(ListCaptions(form).isEmpty());
    // A right-click on the empty listing: only what applies to the folder.
    emit ListView1(form)->customContextMenuRequested(QPoint(5, 5));
    QVERIFY(PopupMenu1(form)->isVisible());
    QCOMPARE(MenuStates(form), QStringLiteral("110010"));
    PopupMenu1(form)->hide();
    // Every dialog returns OK with whatever name it starts with, and the expected folder name is
    // "NewDir".
    fixture.dialogs.modal = [](QDialog *) { return int(TForm2::kResultOk); };
    // Recording starts just before the command, so the first recorded frame is the create request;
    // its text from offset 4 holds the command and path.
    RecordSentFrames();
    NC1(form)->trigger();
    WaitIdle(form);
    QCOMPARE(SentFrames().front().TextFrom(4), std::string("%CreateDir%\\DATA\\NewDir"));
    // Success is checked three ways: the folder exists on disk, the refreshed listing shows it,
    // and the status bar reports success.
    QVERIFY(QFileInfo(fixture.StoragePath("DATA/NewDir")).isDir());
    QCOMPARE(ListCaptions(form), QStringList{"NewDir"});
    QCOMPARE(form.StatusText(1), QStringLiteral("Operation Successful"));

    // A right-click beside the items takes back a selection made earlier:
    // the menu is about the folder then, not about that item.
    QVERIFY(ClickItem(form, "NewDir"));
    const QRect row = ListView1(form)->visualItemRect(ListView1(form)->topLevelItem(0));
    // A point 40 pixels below the only row's bottom edge lies in empty space, so the earlier
    // selection of NewDir must be dropped.
    emit ListView1(form)->customContextMenuRequested(QPoint(5, row.bottom() + 40));
    QVERIFY(!FirstSelectedItem(ListView1(form)));
    QCOMPARE(MenuStates(form), QStringLiteral("110010"));
    PopupMenu1(form)->hide();
}

// Each row names the command to run, the item it acts on, and the end of the expected error text.
void WhereAmITest::listingContradictsTheAnswer_data() {
    QTest::addColumn<QString>("command");  // N5, N7, NC1
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("error");
    QTest::newRow("deleted file still listed") << "N5" << "A.NC" << "still shows the file A.NC";
    QTest::newRow("deleted folder still listed") << "N7" << "OLD" << "still shows the folder OLD";
    QTest::newRow("created folder missing") << "NC1" << "NEWDIR" << "does not show the folder NEWDIR";
}

void WhereAmITest::listingContradictsTheAnswer() {
    QFETCH(QString, command);
    QFETCH(QString, caption);
    QFETCH(QString, error);
    AppFixture fixture;
    QVERIFY(QDir(fixture.StoragePath()).mkpath("PRG/OLD"));
    WriteFileBytes(fixture.StoragePath("PRG/A.NC"), {'G'});
    TForm1 &form = fixture.Open();
    form.BitBtn7Click();
    WaitIdle(form);
    QVERIFY(ClickItem(form, "PRG"));
    form.ListView1DblClick();
    WaitIdle(form);
    // For NC1 the existing folder OLD is selected, since NEWDIR does not exist yet. The other rows
    // select the very item they delete.
    QVERIFY(ClickItem(form, command == "NC1" ? "OLD" : caption));
    // The dialog hook types the caption into Edit1 and accepts. This gives the create command its
    // name, and the delete commands also get an OK.
    fixture.dialogs.modal = [caption](QDialog *dialog) {
        Child<QLineEdit>(*static_cast<TForm2 *>(dialog), "Edit1")->setText(caption);
        return int(TForm2::kResultOk);
    };
    // The controller answers success, but by the time the folder is listed
    // again its storage says otherwise (a controller that lies, or a late
    // answer to an earlier request taken for this one).
    const QString onDisk = fixture.StoragePath("PRG/" + caption);
    RecordSentFrames();
    // The observer acts only on the relisting frame, whose text from offset 4 starts with
    // "%DirList%%". When that frame is sent, it puts back the deleted item or removes the created
    // folder, so the listing contradicts the success answer.
    SetFrameObserver([&](const SentFrame &f) {
        if (f.TextFrom(4).rfind("%DirList%%", 0) != 0) return;
        if (command == "N5") WriteFileBytes(onDisk, {'G'});
        else if (command == "N7") QDir().mkpath(onDisk);
        else QDir(onDisk).removeRecursively();
    });
    if (command == "N5") form.N5Click();
    else if (command == "N7") form.N7Click();
    else form.NC1Click();
    WaitIdle(form);
    // The observer is cleared before the test returns, because it captures command and onDisk by
    // reference.
    SetFrameObserver(nullptr);

    // The same text must appear in the status bar, at the start of the last log line, and as the
    // last journal result.
    const QString expected = QStringLiteral("Error: device 1 answered Operation Successful, but its listing of \\PRG\\ ") + error;
    QCOMPARE(form.StatusText(1), expected);
    QVERIFY(MessageLog1(form)->Texts().last().startsWith(expected));
    QCOMPARE(QString::fromStdString(LastJournalResult(fixture)), expected);
}

QTEST_MAIN(WhereAmITest)
#include "tst_whereami.moc"
