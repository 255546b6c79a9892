// First use and everyday use of the window: the address book from an empty
// start, link messages kept out of the program text, incomplete downloads
// and unsaved edits, remembered settings, dropped files, verify after
// upload, the transfer journal, the listing's keys and the smallest window.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include "app/Unit2.h"
#include "app/Unit3.h"
#include "app/address_book.h"
#include "app/app_settings.h"
#include "tests/app/app_fixture.h"
#include "app/escape_key.h"
#include "app/gbk_text.h"
#include "journal/journal.h"
#include "app/journal_view.h"
#include "link/link_internal.h"
#include "app/message_log.h"
#include "journal/sha256.h"
#include "link/udp_link.h"

namespace {

// Copies the array's bytes into the vector form that WriteFileBytes takes here.
std::vector<uint8_t> Bytes(const QByteArray &a) { return std::vector<uint8_t>(a.begin(), a.end()); }

// A file that cannot be opened gives an empty array, so a missing file and an empty file compare
// alike against expected contents.
QByteArray FileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each byte is one of the 23 letters 'A' to 'W', starting seed letters in and wrapping. For
// example, seed 0 gives "AB…W" and then 'A' again at index 23, while seed 2 starts at 'C'. Equal
// sizes with different seeds therefore give different contents, and the pattern holds no line
// breaks.
QByteArray Pattern(int size, int seed = 0) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) bytes[i] = char('A' + (i + seed) % 23);
    return bytes;
}

// Uses the journal's own SHA-256 helper, so expected hex digests are computed the same way as the
// ones the form writes.
std::string Sha(const QByteArray &bytes) { return journal::Sha256Hex(bytes.constData(), size_t(bytes.size())); }

// The error text is dropped, so a failed read shows up only as a shorter or empty list in the
// comparisons that follow.
std::vector<journal::Entry> JournalEntries(const AppFixture &fixture) {
    std::string error;
    return journal::ReadAll(fixture.JournalFile().toStdString(), &error);
}

// The path dialog: OK with the proposed path, which is recorded.
std::function<int(QDialog *)> AcceptPath(QStringList *proposed) {
    // The handler records nothing for a dialog other than TForm2 and returns 2. For TForm2 it
    // records Edit1's text with "|hidden" or "|shown" for SpeedButton1, as in "\PRG\A1.NC|hidden".
    // It then returns kResultOk, so the caller goes on with the proposed path unchanged.
    return [proposed](QDialog *dialog) {
        auto *form2 = qobject_cast<TForm2 *>(dialog);
        if (!form2) return 2;
        proposed->append(Child<QLineEdit>(*form2, "Edit1")->text() + (Child<QToolButton>(*form2, "SpeedButton1")->isHidden() ? "|hidden" : "|shown"));
        return int(TForm2::kResultOk);
    };
}

// Column 0 holds each id as decimal text and column 1 its address. The search is linear and gives
// -1 when no row carries the id.
int GridRow(const TForm3 &dialog, int id) {
    for (int r = 0; r < Child<QTableWidget>(dialog, "ValueList1")->rowCount(); ++r)
        if (Child<QTableWidget>(dialog, "ValueList1")->item(r, 0)->text() == QString::number(id)) return r;
    return -1;
}

// Lists the root, opens PRG by double-click and checks that the form now stands in "\PRG\", so
// later uploads land in that folder.
void EnterPrg(TForm1 &form) {
    form.BitBtn7Click();
    WaitIdle(form);
    QVERIFY(ClickItem(form, "PRG"));
    form.ListView1DblClick();
    WaitIdle(form);
    QCOMPARE(form.CurrentNcPath, QStringLiteral("\\PRG\\"));
}

// Looks at the text of each recorded frame from offset 4 onward; rfind with position 0 is a
// starts-with test. Only frames recorded since the last RecordSentFrames call are seen.
bool ListingRequestSent() {
    for (const SentFrame &f : SentFrames())
        if (f.TextFrom(4).rfind("%DirList%%", 0) == 0) return true;
    return false;
}

// The capture-less escape override reaches the form through this pointer. init clears it before
// each test function.
TForm1 *current = nullptr;
std::function<void()> beforeBlock;

}  // namespace

// QTest runs the private slots in order, and each slot ending in _data supplies the rows for the
// slot of the same name without the suffix.
class EverydayTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void firstUseGivesDevice1AnAddressAndLists();
    void addressValues_data();
    void addressValues();
    void sendFailuresGoToTheLogNotTheMemo();
    void unfinishedDownloadIsMarkedAndSavesAsk_data();
    void unfinishedDownloadIsMarkedAndSavesAsk();
    void unsavedEditsAskFirst_data();
    void unsavedEditsAskFirst();
    void settingsSurviveARestart();
    void rememberedPortAndRate_data();
    void rememberedPortAndRate();
    void droppedFilesAreUploadedOneAfterTheOther();
    void verifyCatchesDamageTheChecksumMisses();
    void journalLinePerOperation();
    void journalLocationIsQtsDataFolder();
    void journalTableKeepsTheNewestRows();
    void listingKeys();
    void smallestWindowCutsNoControl();
};

// QTest calls this before every test function, so an Esc override left behind by a failed test
// cannot steer the next one's transfers.
void EverydayTest::init() {
    SetEscapeHeldOverride(nullptr);
    beforeBlock = nullptr;
    current = nullptr;
}

// The form is built directly rather than through Open, so the check that no dialog appears covers
// the construction itself with no IpAddr.dat present.
void EverydayTest::firstUseGivesDevice1AnAddressAndLists() {
    AppFixture fixture;
    QVERIFY(!QFile::exists(fixture.WorkPath("IpAddr.dat")));
    fixture.form = std::make_unique<TForm1>(fixture.Options());
    TForm1 &form = *fixture.form;
    QVERIFY(fixture.dialogs.shown.isEmpty());  // a first start is no error
    // Checking RB2 enables BitBtn9, which opens the address book dialog handled below.
    RB2(form)->setChecked(true);
    QVERIFY(BitBtn9(form)->isEnabled());
    QStringList keys;
    // The handler collects every key in grid order, gives id 1 the loopback address and presses
    // BitBtn1. It then hands back whatever result that click left on the dialog.
    fixture.dialogs.modal = [&](QDialog *dialog) {
        auto *book = qobject_cast<TForm3 *>(dialog);
        if (!book) return 2;
        for (int r = 0; r < Child<QTableWidget>(*book, "ValueList1")->rowCount(); ++r) keys.append(Child<QTableWidget>(*book, "ValueList1")->item(r, 0)->text());
        Child<QTableWidget>(*book, "ValueList1")->item(GridRow(*book, 1), 1)->setText("127.0.0.1");
        book->BitBtn1Click();
        return book->result();
    };
    form.BitBtn9Click();
    QStringList expected;
    for (int id = 1; id <= 100; ++id) expected.append(QString::number(id));
    // The grid offers ids 1 to 100 in ascending order even when no file exists yet.
    QCOMPARE(keys, expected);
    QCOMPARE(CB4(form)->currentText(), QStringLiteral("127.0.0.1"));
    form.BitBtn7Click();
    WaitIdle(form);
    QCOMPARE(form.StatusText(1), QStringLiteral("Operation Successful"));
    QCOMPARE(ListCaptions(form), kSampleRoot);
    // The file keeps its layout: 4040 bytes, the link kind, then entry 1.
    const auto book = ReadFileBytes(fixture.WorkPath("IpAddr.dat"));
    QCOMPARE(book, AddressBookImage(1, {{1, "127.0.0.1"}}));
    QVERIFY(fixture.dialogs.shown.isEmpty());
}

// For refused rows the stored column is unused; the check then expects the old address to stay.
void EverydayTest::addressValues_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");  // empty with accepted false: refused
    QTest::addColumn<bool>("accepted");
    QTest::newRow("dotted") << "192.168.1.10" << "192.168.1.10" << true;
    QTest::newRow("blanks around") << " 10.0.0.1 " << "10.0.0.1" << true;
    QTest::newRow("no search") << "0" << "0" << true;
    QTest::newRow("cleared") << "" << "" << true;
    QTest::newRow("octet too big") << "256.1.1.1" << "" << false;
    QTest::newRow("three parts") << "10.0.0" << "" << false;
    QTest::newRow("five parts") << "1.2.3.4.5" << "" << false;
    QTest::newRow("host name") << "cnc.local" << "" << false;
    QTest::newRow("trailing letter") << "10.0.0.1a" << "" << false;
    QTest::newRow("full-width digits") << QStringLiteral("１.２.３.４") << "" << false;
    QTest::newRow("forty characters") << QString(40, QChar('9')) << "" << false;
}

void EverydayTest::addressValues() {
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(bool, accepted);
    AppFixture fixture;
    const auto image = AddressBookImage(0, {{4, "10.0.0.4"}});
    WriteFileBytes("IpAddr.dat", image);
    TForm3 dialog;
    Child<QTableWidget>(dialog, "ValueList1")->item(GridRow(dialog, 4), 1)->setText(typed);
    QCOMPARE(fixture.dialogs.shown.size(), accepted ? 0 : 1);
    QCOMPARE(dialog.GridValue(4), accepted ? stored : QStringLiteral("10.0.0.4"));
    dialog.BitBtn1Click();
    auto expected = image;
    const std::string kept = accepted ? stored.toStdString() : "10.0.0.4";
    // The kept text goes at offset 160 with a zero after it. For typed "0", byte 160 becomes '0'
    // and byte 161 becomes zero, while bytes 162 to 167 still hold ".0.0.4" and the old zero stays
    // at 168. For the cleared row only byte 160 changes, to zero.
    std::memcpy(&expected[160], kept.data(), kept.size());
    expected[160 + kept.size()] = 0;  // the bytes after the zero keep the older text
    QCOMPARE(ReadFileBytes("IpAddr.dat"), expected);
    if (!accepted) QVERIFY(fixture.dialogs.shown[0].text.contains(QStringLiteral("not an address")));
}

void EverydayTest::sendFailuresGoToTheLogNotTheMemo() {
    AppFixture fixture;
    // The 1200 pattern bytes sit between the "%" lines, the program number and M30, so the memo
    // comparison covers a multi-block transfer.
    const QByteArray program = "%\r\nO0777\r\n" + Pattern(1200) + "\r\nM30\r\n%\r\n";
    WriteFileBytes(fixture.StoragePath("O0777.NC"), Bytes(program));
    TForm1 &form = fixture.Open();
    const QString failure = QStringLiteral("网络数据发送错误:-1");

    // Failures reported while the program arrives never enter its text.
    current = &form;
    // The override is polled during the transfer. Each poll reports a send failure through the
    // link's hooks and returns false, so the download is never aborted and runs to its end.
    SetEscapeHeldOverride([] {
        current->Connection().Link().Hooks().Report({dnclink::LinkEventCode::kSendFailed, -1, ENETUNREACH});
        return false;
    });
    QCOMPARE(Download(form, "\\O0777.NC"), uint8_t(0));
    SetEscapeHeldOverride(nullptr);
    // Events queued by the reports are processed before the log and the memo are read.
    QCoreApplication::processEvents();
    QCOMPARE(MemoTextToGbk(Memo1(form)->toPlainText()), program);
    QCOMPARE(MessageLog1(form)->Texts(), QStringList(3, failure));  // one per block of three

    // A network that refuses the datagrams (a broadcast address without
    // permission to broadcast): the lines go to the log, stamped.
    form.Connection().Link().Udp().UdpSetDestination("255.255.255.255");
    form.BitBtn7Click();
    WaitIdle(form);
    QVERIFY(form.StatusText(1) != QStringLiteral("Operation Successful"));
    QCoreApplication::processEvents();
    QVERIFY(MessageLog1(form)->Texts().size() > 3);
    // Besides the link's lines, the failed listing's result with what it
    // means.
    const QString result = form.StatusText(1) + QStringLiteral(": no answer from device 1");
    for (const QString &line : MessageLog1(form)->Texts())
        QVERIFY2(line == failure || line.startsWith(result), qPrintable(line));
    QCOMPARE(MessageLog1(form)->Texts().filter(result).size(), 1);
    // The last log line must start with a time stamp made of a four-digit year and two-digit
    // fields, followed by two spaces.
    QVERIFY(MessageLog1(form)->toPlainText().section('\n', -1).contains(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  ")));
    QCOMPARE(MemoTextToGbk(Memo1(form)->toPlainText()), program);

    // Saved back, the controller gets the program and nothing else.
    form.Connection().Link().Udp().UdpSetDestination("127.0.0.1");
    form.SelectedFileName = "O0778.NC";
    QStringList proposed;
    fixture.dialogs.modal = AcceptPath(&proposed);
    form.BitBtn10Click();
    WaitIdle(form);
    QCOMPARE(form.StatusText(1), QStringLiteral("Operation Successful"));
    QCOMPARE(FileBytes(fixture.StoragePath("O0778.NC")), program);
}

// Both rows stop the transfer at the second poll of the Esc override: one by pressing Esc, the
// other by stopping the simulator.
void EverydayTest::unfinishedDownloadIsMarkedAndSavesAsk_data() {
    QTest::addColumn<bool>("controllerGoesAway");
    QTest::newRow("aborted with Esc") << false;
    QTest::newRow("controller stops answering") << true;
}

void EverydayTest::unfinishedDownloadIsMarkedAndSavesAsk() {
    QFETCH(bool, controllerGoesAway);
    AppFixture fixture;
    const QByteArray program = Pattern(1500);
    WriteFileBytes(fixture.StoragePath("LONG.NC"), Bytes(program));
    TForm1 &form = fixture.Open();
    // These are static because the override lambdas capture nothing. They are reset here since
    // statics keep their values from one data row to the next.
    static int blocks;
    static AppFixture *active;
    blocks = 0;
    active = &fixture;
    if (controllerGoesAway) {
        SetEscapeHeldOverride([] {
            // The simulator is stopped but Esc is reported as not held, so the form has to notice
            // the silence itself.
            if (++blocks == 2) active->simulator->Stop();
            return false;
        });
    } else {
        SetEscapeHeldOverride([] { return ++blocks == 2; });
    }
    Download(form, "\\LONG.NC");
    SetEscapeHeldOverride(nullptr);
    QVERIFY(form.StatusText(1) != QStringLiteral("Operation Successful"));
    // Both ways end with only the first 512 bytes of the 1500-byte program in the memo.
    QCOMPARE(MemoTextToGbk(Memo1(form)->toPlainText()), program.left(512));
    QVERIFY(form.MemoIncomplete());
    QVERIFY(!MemoState(form)->isHidden());
    QVERIFY(MemoState(form)->text().contains(QStringLiteral("\\LONG.NC")));
    // A stopped simulator is started again with default options. The destination port is set in
    // both rows, since a restart may listen on another port.
    if (controllerGoesAway) fixture.RestartSimulator({});
    form.Connection().Link().Udp().UdpSetDestinationPort(fixture.simulator->UdpPort());

    // Save-as asks; No sends nothing, Yes sends the part that is there.
    form.SelectedFileName = "LONG.NC";
    QStringList proposed;
    fixture.dialogs.modal = AcceptPath(&proposed);
    // With the confirm answer No, BitBtn10 shows only the "Incomplete program" question. It sends
    // no frame and leaves the controller's full 1500-byte LONG.NC in place.
    fixture.dialogs.confirmAnswer = false;
    RecordSentFrames();
    form.BitBtn10Click();
    WaitIdle(form);
    QVERIFY(SentFrames().empty());
    QCOMPARE(fixture.dialogs.shown.size(), 1);
    QCOMPARE(fixture.dialogs.shown[0].title, QStringLiteral("Incomplete program"));
    QCOMPARE(FileBytes(fixture.StoragePath("LONG.NC")), program);

    // The local save asks the same.
    const QString local = fixture.WorkPath("PART.NC");
    // The first local save is refused at the same question and creates no file. The second,
    // answered Yes, writes the 512 bytes, which brings the count to three questions in total.
    fixture.dialogs.saveFileAnswer = local;
    QVERIFY(!form.SaveMemoLocally(&form));
    QVERIFY(!QFile::exists(local));
    fixture.dialogs.confirmAnswer = true;
    QVERIFY(form.SaveMemoLocally(&form));
    QCOMPARE(FileBytes(local), program.left(512));
    QCOMPARE(fixture.dialogs.shown.size(), 3);

    // A whole download clears the mark; then nothing is asked.
    QCOMPARE(Download(form, "\\LONG.NC"), uint8_t(0));
    QVERIFY(!form.MemoIncomplete());
    QVERIFY(MemoState(form)->isHidden());
    QVERIFY(form.SaveMemoLocally(&form));
    QCOMPARE(FileBytes(local), program);
    QCOMPARE(fixture.dialogs.shown.size(), 3);
}

void EverydayTest::unsavedEditsAskFirst_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("cancel") << int(UnsavedAnswer::Cancel);
    QTest::newRow("discard") << int(UnsavedAnswer::Discard);
    QTest::newRow("save locally") << int(UnsavedAnswer::Save);
}

// The form is shown so that typed keys reach the memo and closing it can leave the window visible
// or hidden.
void EverydayTest::unsavedEditsAskFirst() {
    QFETCH(int, answer);
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    form.show();
    form.BitBtn7Click();
    WaitIdle(form);
    QCOMPARE(Download(form, "\\O1234.NC"), uint8_t(0));
    const QString original = Memo1(form)->toPlainText();
    // Nothing typed yet: another download asks nothing but its own question.
    QVERIFY(ClickItem(form, "O1234.NC"));
    form.ListView1DblClick();
    WaitIdle(form);
    QCOMPARE(fixture.dialogs.shown.size(), 1);
    QCOMPARE(fixture.dialogs.shown[0].kind, QStringLiteral("confirm"));

    QTest::keyClicks(Memo1(form), "G91 ");
    const QString edited = Memo1(form)->toPlainText();
    QVERIFY(edited != original);
    fixture.dialogs.unsavedAnswer = UnsavedAnswer(answer);
    const QString local = fixture.WorkPath("EDITED.NC");
    fixture.dialogs.saveFileAnswer = local;
    // Frames are recorded from here, so an empty record means the download after the unsaved-edits
    // question never started.
    RecordSentFrames();
    form.ListView1DblClick();
    WaitIdle(form);
    QCOMPARE(fixture.dialogs.shown.last().kind, QStringLiteral("unsaved"));
    // Cancel keeps the edited text and sends nothing. Discard and Save both download again, which
    // replaces the memo with the controller's program. Save first writes the edited text,
    // converted by MemoTextToGbk, to the chosen local file.
    const bool goesOn = UnsavedAnswer(answer) != UnsavedAnswer::Cancel;
    QCOMPARE(SentFrames().empty(), !goesOn);
    QCOMPARE(Memo1(form)->toPlainText(), goesOn ? original : edited);
    QCOMPARE(QFile::exists(local), UnsavedAnswer(answer) == UnsavedAnswer::Save);
    if (UnsavedAnswer(answer) == UnsavedAnswer::Save) QCOMPARE(FileBytes(local), MemoTextToGbk(edited));

    // Closing the window asks the same.
    QFile::remove(local);
    QTest::keyClicks(Memo1(form), "G90 ");
    const QString again = Memo1(form)->toPlainText();
    const qsizetype asked = fixture.dialogs.shown.size();
    // Closing asks the same question once more. Cancel keeps the window visible, and the other
    // answers let it close.
    form.close();
    QCOMPARE(fixture.dialogs.shown.size(), asked + 1);
    QCOMPARE(fixture.dialogs.shown.last().kind, QStringLiteral("unsaved"));
    QCOMPARE(form.isVisible(), !goesOn);
    if (UnsavedAnswer(answer) == UnsavedAnswer::Save) QCOMPARE(FileBytes(local), MemoTextToGbk(again));
}

void EverydayTest::settingsSurviveARestart() {
    AppFixture fixture;
    // The defaults are checked on the very first start, before any settings file exists.
    TForm1 *form = &fixture.Open();
    // The first start has the window's own defaults.
    QCOMPARE(CB1(*form)->currentText(), QStringLiteral("COM3"));
    QCOMPARE(CB2(*form)->currentText(), QStringLiteral("115200"));
    QCOMPARE(CB3(*form)->currentText(), QStringLiteral("1"));
    QCOMPARE(NetWait(*form)->value(), dnclink::kUdpReceiveTimeoutMs);
    QVERIFY(!CheckVerify(*form)->isChecked());
    QVERIFY(form->LocalFolder().isEmpty());

    form->show();
    CB1(*form)->setCurrentIndex(CB1(*form)->findText("COM5"));
    CB2(*form)->setCurrentIndex(CB2(*form)->findText("9600"));
    CB3(*form)->setEditText("7");
    NetWait(*form)->setValue(350);
    CheckVerify(*form)->setChecked(true);
    QDir().mkdir(fixture.WorkPath("programs"));
    // Only the folder of the remembered file is expected back after the restart, not the file
    // itself.
    form->RememberLocalFile(fixture.WorkPath("programs/O1.NC"));
    form->resize(1000, 640);
    form->close();

    // The link timeout is set back before reopening, so the 350 read back below cannot be left
    // over from the change made before the close.
    form->Connection().Link().Udp().UdpSetReceiveTimeout(dnclink::kUdpReceiveTimeoutMs);
    form = &fixture.Reopen();
    QCOMPARE(CB1(*form)->currentText(), QStringLiteral("COM5"));
    QCOMPARE(CB2(*form)->currentText(), QStringLiteral("9600"));
    QCOMPARE(CB3(*form)->currentText(), QStringLiteral("7"));
    // The device number follows the remembered text of CB3, so "7" gives DeviceId 7.
    QCOMPARE(form->DeviceId, uint8_t(7));
    QCOMPARE(NetWait(*form)->value(), 350);
    QCOMPARE(form->Connection().Link().Udp().UdpReceiveTimeout(), 350);
    QVERIFY(CheckVerify(*form)->isChecked());
    QCOMPARE(form->LocalFolder(), fixture.WorkPath("programs"));
    QCOMPARE(form->size(), QSize(1000, 640));
    // The link kind stays in the address book, not in the settings.
    QVERIFY(!form->Settings().allKeys().join(' ').contains(QStringLiteral("link"), Qt::CaseInsensitive));
    // The default receive timeout is restored so the remembered 350 does not carry into later
    // tests.
    form->Connection().Link().Udp().UdpSetReceiveTimeout(dnclink::kUdpReceiveTimeoutMs);
}

void EverydayTest::rememberedPortAndRate_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("portState");
    // The first row is a port and rate from the lists, which come back as stored.
    QTest::newRow("listed port and rate") << "COM5" << "9600" << "COM5" << "9600" << "";
    // An adapter unplugged since is offered and selected: the next start
    // with it in place finds it, and panel 0 says it did not open.
    QTest::newRow("device path no longer there")
        << "/dev/ttyUSB-dncpanel-gone" << "19200" << "/dev/ttyUSB-dncpanel-gone" << "19200"
        << "OPEN /dev/ttyUSB-dncpanel-gone Error";
    // A port name and a rate that are not offered fall back to COM3 and 115200. An empty portState
    // skips the status check.
    QTest::newRow("unknown name and rate keep the defaults") << "COM99" << "12345" << "COM3" << "115200" << "";
}

void EverydayTest::rememberedPortAndRate() {
    QFETCH(QString, device);
    QFETCH(QString, baud);
    QFETCH(QString, port);
    QFETCH(QString, rate);
    QFETCH(QString, portState);
    AppFixture fixture;
    {
        // The QSettings object is destroyed at the end of this block, which writes the values to
        // the file before the form reads it.
        QSettings settings(fixture.SettingsFile(), QSettings::IniFormat);
        settings.setValue(settings_keys::kSerialDevice, device);
        settings.setValue(settings_keys::kBaudRate, baud);
    }
    TForm1 &form = fixture.Open();
    QCOMPARE(CB1(form)->currentText(), port);
    QCOMPARE(CB2(form)->currentText(), rate);
    if (!portState.isEmpty()) QCOMPARE(form.StatusText(0), portState);
}

void EverydayTest::droppedFilesAreUploadedOneAfterTheOther() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    // Entering PRG first makes the dropped files' proposed paths fall under "\PRG\".
    EnterPrg(form);
    const QByteArray a = Pattern(700, 1), b = Pattern(1030, 2);
    WriteFileBytes(fixture.WorkPath("A1.NC"), Bytes(a));
    WriteFileBytes(fixture.WorkPath("B2.NC"), Bytes(b));
    QStringList proposed;
    fixture.dialogs.modal = AcceptPath(&proposed);

    // A folder is not a file to upload: the drag is not taken.
    QMimeData folder;
    folder.setUrls({QUrl::fromLocalFile(fixture.WorkPath())});
    QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &folder, Qt::LeftButton, Qt::NoModifier);
    // Drag events go to the list's viewport, because Qt item views receive drag and drop there.
    QApplication::sendEvent(ListView1(form)->viewport(), &refused);
    QVERIFY(!refused.isAccepted());

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(fixture.WorkPath("A1.NC")), QUrl::fromLocalFile(fixture.WorkPath("B2.NC"))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(ListView1(form)->viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(ListView1(form)->viewport(), &drop);
    QVERIFY(drop.isAccepted());
    // The second file's dialog opens once the first upload has ended.
    QTRY_COMPARE(proposed.size(), 2);
    WaitIdle(form);
    QCOMPARE(proposed, (QStringList{"\\PRG\\A1.NC|hidden", "\\PRG\\B2.NC|hidden"}));
    QCOMPARE(FileBytes(fixture.StoragePath("PRG/A1.NC")), a);
    QCOMPARE(FileBytes(fixture.StoragePath("PRG/B2.NC")), b);
    QVERIFY(ListCaptions(form).contains("B2.NC"));
    QCOMPARE(form.StatusText(1), QStringLiteral("Operation Successful"));
}

void EverydayTest::verifyCatchesDamageTheChecksumMisses() {
    AppFixture fixture;
    // The fixed seed makes the simulator's damage repeat the same way on every run.
    ncsim::Options options;
    options.corruptProbability = 0.1;
    options.seed = 11;
    fixture.RestartSimulator(options);
    TForm1 &form = fixture.Open();
    const QByteArray bytes = Pattern(64 * 1024, 5);
    const QString local = fixture.WorkPath("C.BIN");
    WriteFileBytes(local, Bytes(bytes));
    QStringList proposed;
    fixture.dialogs.modal = AcceptPath(&proposed);
    // BitBtn4 uploads the file named by openFileAnswer through the path dialog that AcceptPath
    // accepts.
    fixture.dialogs.openFileAnswer = local;

    // Without verify the damage passes for a success.
    form.BitBtn4Click();
    WaitIdle(form);
    // With verify off, the upload reports success although the stored copy differs.
    QCOMPARE(form.StatusText(1), QStringLiteral("Operation Successful"));
    QVERIFY(FileBytes(fixture.StoragePath("C.BIN")) != bytes);

    // With verify on, the stored copy still differs, but the status now starts with "Verify
    // failed" and the journal's last entry records that same text.
    CheckVerify(form)->setChecked(true);
    form.BitBtn4Click();
    WaitIdle(form);
    QVERIFY(FileBytes(fixture.StoragePath("C.BIN")) != bytes);
    QVERIFY2(form.StatusText(1).startsWith(QStringLiteral("Verify failed")), qPrintable(form.StatusText(1)));
    const auto entries = JournalEntries(fixture);
    QCOMPARE(entries.back().result, form.StatusText(1).toStdString());

    // A clean controller: verified, a success.
    fixture.RestartSimulator({});
    form.Connection().Link().Udp().UdpSetDestinationPort(fixture.simulator->UdpPort());
    form.BitBtn4Click();
    WaitIdle(form);
    QCOMPARE(form.StatusText(1), QStringLiteral("Operation Successful"));
    QCOMPARE(FileBytes(fixture.StoragePath("C.BIN")), bytes);
    QVERIFY(MessageLog1(form)->Texts().last().startsWith(QStringLiteral("Verified \\C.BIN")));
}

void EverydayTest::journalLinePerOperation() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    // Every journal entry must carry this address, built from the loopback host and the
    // simulator's UDP port.
    const std::string address = "127.0.0.1:" + std::to_string(fixture.simulator->UdpPort());
    const QByteArray sample = FileBytes(fixture.StoragePath("O1234.NC"));
    const QByteArray upload = Pattern(900, 3);
    const QString local = fixture.WorkPath("UP.NC");
    WriteFileBytes(local, Bytes(upload));
    QStringList proposed;
    fixture.dialogs.modal = AcceptPath(&proposed);
    fixture.dialogs.openFileAnswer = local;

    // The last two fields are empty for directory operations and removals. The local file is set
    // only for the upload and the DNC run, and the DNC run has no remote path.
    struct Expected {
        std::string operation, remote, local, bytes, sha;
    };
    std::vector<Expected> expected;
    form.BitBtn7Click();
    WaitIdle(form);
    QCOMPARE(Download(form, "\\O1234.NC"), uint8_t(0));
    expected.push_back({journal::kGet, "\\O1234.NC", "", std::to_string(sample.size()), Sha(sample)});
    form.BitBtn4Click();
    WaitIdle(form);
    expected.push_back({journal::kPut, "\\UP.NC", local.toStdString(), "900", Sha(upload)});
    form.SelectedFileName = "COPY.NC";
    form.BitBtn10Click();
    WaitIdle(form);
    // The saved size and digest come from the memo text after MemoTextToGbk, the bytes that
    // BitBtn10 sends.
    const QByteArray saved = MemoTextToGbk(Memo1(form)->toPlainText());
    expected.push_back({journal::kSaveAs, "\\COPY.NC", "", std::to_string(saved.size()), Sha(saved)});
    QVERIFY(ClickItem(form, "UP.NC"));
    form.NC1Click();  // the proposed name NewDir
    WaitIdle(form);
    expected.push_back({journal::kMakeDir, "\\NewDir", "", "", ""});
    QVERIFY(ClickItem(form, "UP.NC"));
    form.N5Click();
    WaitIdle(form);
    expected.push_back({journal::kRemove, "\\UP.NC", "", "", ""});
    QVERIFY(ClickItem(form, "NewDir"));
    form.N7Click();
    WaitIdle(form);
    expected.push_back({journal::kRemoveDir, "\\NewDir", "", "", ""});
    form.BitBtn11Click();  // DNC run of the uploaded file
    // QTRY_VERIFY keeps the event loop running until the DNC run has ended, so its journal line is
    // written before the file is read.
    QTRY_VERIFY(!form.DncRunning());
    expected.push_back({journal::kDnc, "", local.toStdString(), "900", Sha(upload)});

    const auto entries = JournalEntries(fixture);
    QCOMPARE(entries.size(), expected.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const journal::Entry &e = entries[i];
        // Each of the seven lines must share the program, device, link, address and success
        // result, and differ only in the fields listed for it.
        QCOMPARE(e.program, std::string("dncpanel"));
        QCOMPARE(e.operation, expected[i].operation);
        QCOMPARE(e.deviceId, std::string("1"));
        QCOMPARE(e.link, std::string("udp"));
        QCOMPARE(e.address, address);
        QCOMPARE(e.remotePath, expected[i].remote);
        QCOMPARE(e.localFile, expected[i].local);
        QCOMPARE(e.bytes, expected[i].bytes);
        QCOMPARE(e.sha256, expected[i].sha);
        QCOMPARE(e.result, std::string("Operation Successful"));
    }
    // The table shows the newest first.
    QCOMPARE(JournalView1(form)->rowCount(), int(expected.size()));
    // Column 2 holds the operation, so row 0 is the last step (the DNC run) and the bottom row the
    // first (the download).
    QCOMPARE(JournalView1(form)->item(0, 2)->text(), QStringLiteral("dnc"));
    QCOMPARE(JournalView1(form)->item(int(expected.size()) - 1, 2)->text(), QStringLiteral("get"));
    QVERIFY(!(JournalView1(form)->item(0, 0)->flags() & Qt::ItemIsEditable));
    // Each line joined the table as it was written; the table holds what a
    // fresh read of the file shows, cell for cell.
    JournalView fresh;
    // Reload gives an empty string when the file was read without error.
    QVERIFY(fresh.Reload(fixture.JournalFile()).isEmpty());
    QCOMPARE(JournalView1(form)->rowCount(), fresh.rowCount());
    for (int row = 0; row < fresh.rowCount(); ++row)
        for (int column = 0; column < fresh.columnCount(); ++column)
            QCOMPARE(JournalView1(form)->item(row, column)->text(), fresh.item(row, column)->text());

    // A failed command is journalled with its text.
    QVERIFY(ClickItem(form, "O1234.NC"));
    QFile::remove(fixture.StoragePath("O1234.NC"));
    form.N5Click();
    WaitIdle(form);
    QVERIFY(JournalEntries(fixture).back().result.find("Open File Error") != std::string::npos);
}

void EverydayTest::journalTableKeepsTheNewestRows() {
    // A full table takes a new line on top and lets the oldest go, as a
    // fresh read of the file would show them.
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("journal.tsv")).toStdString();
    journal::Entry entry;
    entry.program = "dncctl";
    entry.operation = journal::kGet;
    // Writes kMaxRows + 1 lines named "\O0.NC" upward, one more than the table keeps.
    for (size_t i = 0; i < JournalView::kMaxRows + 1; ++i) {
        entry.remotePath = "\\O" + std::to_string(i) + ".NC";
        std::string error;
        QVERIFY(journal::Append(entry, &error, path));
    }
    JournalView table;
    QVERIFY(table.Reload(QString::fromStdString(path)).isEmpty());
    entry.remotePath = "\\A-LONGER-NAME-THAN-ANY-BEFORE.NC";
    entry.time = journal::NowText();
    std::string error;
    QVERIFY(journal::Append(entry, &error, path));
    table.Add(entry);
    JournalView fresh;
    QVERIFY(fresh.Reload(QString::fromStdString(path)).isEmpty());
    QCOMPARE(table.rowCount(), int(JournalView::kMaxRows));
    QCOMPARE(fresh.rowCount(), table.rowCount());
    for (int row : {0, 1, table.rowCount() - 1})
        for (int column = 0; column < table.columnCount(); ++column)
            QCOMPARE(table.item(row, column)->text(), fresh.item(row, column)->text());
    // The new line's path fits its column.
    const int pathColumn = 6;
    QCOMPARE(table.item(0, pathColumn)->text(), QStringLiteral("\\A-LONGER-NAME-THAN-ANY-BEFORE.NC"));
    // The column must be at least as wide as the size hint of the new, longest cell.
    QVERIFY(table.columnWidth(pathColumn) >= table.sizeHintForIndex(table.model()->index(0, pathColumn)).width());
}

void EverydayTest::journalLocationIsQtsDataFolder() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    // With the fixture's environment in place, the form uses the fixture's journal file.
    QCOMPARE(form.JournalFile(), fixture.JournalFile());
    // Without the variable: the data folder Qt names, the same one dncctl
    // uses.
    const QByteArray saved = qgetenv(journal::kPathVariable);
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    qunsetenv(journal::kPathVariable);
    qputenv("XDG_DATA_HOME", fixture.WorkPath("data").toLocal8Bit());
    // Test mode is switched off only around this query, so Qt reports the location it uses outside
    // QTest. With XDG_DATA_HOME set, that location is the fixture's data folder.
    QStandardPaths::setTestModeEnabled(false);
    const QString qtFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QStandardPaths::setTestModeEnabled(true);
    QCOMPARE(form.JournalFile(), qtFolder + QStringLiteral("/dncpanel/journal.tsv"));
    QCOMPARE(form.JournalFile(), fixture.WorkPath("data/dncpanel/journal.tsv"));
    qputenv(journal::kPathVariable, saved);
    qputenv("XDG_DATA_HOME", savedData);
}

void EverydayTest::listingKeys() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    form.BitBtn7Click();
    WaitIdle(form);
    QVERIFY(ClickItem(form, "PRG"));
    // Return on a folder opens it, the same as a double-click.
    QTest::keyClick(ListView1(form), Qt::Key_Return);
    WaitIdle(form);
    QCOMPARE(form.windowTitle(), QStringLiteral("\\PRG\\"));
    QVERIFY(ListCaptions(form).contains("O0001.CNC"));

    // Enter on a file reads it after the same question as a double-click.
    QVERIFY(ClickItem(form, "O0001.CNC"));
    QTest::keyClick(ListView1(form), Qt::Key_Enter);
    WaitIdle(form);
    // The Enter key asks the same question as a double-click before the file is read.
    QCOMPARE(fixture.dialogs.shown.last().title, QStringLiteral("读远程文件？"));
    QCOMPARE(MemoTextToGbk(Memo1(form)->toPlainText()), FileBytes(fixture.StoragePath("PRG/O0001.CNC")));
    QCOMPARE(form.SelectedFileName, QStringLiteral("O0001.CNC"));

    // F5 reads the folder again: a file removed meanwhile is gone.
    QFile::remove(fixture.StoragePath("PRG/O0001.CNC"));
    // Frames are recorded from here so the check below sees the listing request sent by F5 itself.
    RecordSentFrames();
    QTest::keyClick(ListView1(form), Qt::Key_F5);
    WaitIdle(form);
    QVERIFY(ListingRequestSent());
    QVERIFY(!ListCaptions(form).contains("O0001.CNC"));

    // Backspace goes up to the root. "[*]" in the title is the placeholder Qt uses for the
    // window-modified mark.
    QTest::keyClick(ListView1(form), Qt::Key_Backspace);
    WaitIdle(form);
    // The title starts with the folder; the program read follows it.
    QCOMPARE(form.windowTitle(), QStringLiteral("\\  —  Device 1: \\PRG\\O0001.CNC[*]"));
    QCOMPARE(ListCaptions(form), kSampleRoot);

    // Delete: the menu's question, then its refusal of a system folder.
    const qsizetype before = fixture.dialogs.shown.size();
    QVERIFY(ClickItem(form, "PRG"));
    RecordSentFrames();
    QTest::keyClick(ListView1(form), Qt::Key_Delete);
    QCOMPARE(fixture.dialogs.shown.size(), before + 2);
    QCOMPARE(fixture.dialogs.shown[before].text, QStringLiteral("Delete NC Dir?\n\\PRG"));
    QCOMPARE(fixture.dialogs.shown[before + 1].text, QStringLiteral("NC SYSTEM DIR Cannot Delete!!!"));
    // The refused folder removal sends no frame to the controller.
    QVERIFY(SentFrames().empty());
    // And a plain file goes.
    QVERIFY(ClickItem(form, "O1234.NC"));
    QTest::keyClick(ListView1(form), Qt::Key_Delete);
    WaitIdle(form);
    QCOMPARE(fixture.dialogs.shown.last().text, QStringLiteral("确定删除该远程文件吗\n\\O1234.NC"));
    QVERIFY(!QFile::exists(fixture.StoragePath("O1234.NC")));
    QVERIFY(!ListCaptions(form).contains("O1234.NC"));
}

void EverydayTest::smallestWindowCutsNoControl() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    form.show();
    // The window must be shown and exposed so that layouts give the controls real sizes.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QSize panelPc(1024, 600);
    QVERIFY2(form.minimumSizeHint().width() <= panelPc.width() && form.minimumSizeHint().height() <= panelPc.height(),
             qPrintable(QStringLiteral("%1x%2").arg(form.minimumSizeHint().width()).arg(form.minimumSizeHint().height())));
    // The second size is below the window's minimum, so the resize is held at minimumSize. Both
    // sizes must leave every control whole.
    for (const QSize size : {panelPc, QSize(300, 200)}) {
        form.resize(size);
        QCoreApplication::processEvents();
        QVERIFY(form.width() >= form.minimumSize().width() && form.height() >= form.minimumSize().height());
        const QList<QWidget *> controls = form.findChildren<QWidget *>();
        for (QWidget *w : controls) {
            // Only visible buttons, combo boxes, line edits and spin boxes inside this window are
            // checked.
            const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QComboBox *>(w) ||
                                 qobject_cast<QLineEdit *>(w) || qobject_cast<QSpinBox *>(w);
            // The edit inside a combo or spin box is checked with its box.
            QWidget *parent = w->parentWidget();
            if (!control || !w->isVisible() || w->window() != &form || qobject_cast<QComboBox *>(parent) ||
                qobject_cast<QAbstractSpinBox *>(parent))
                continue;
            // The need is the larger of the minimum size hint and the minimum size in each
            // dimension. Each control must reach it and lie fully inside the window's rectangle,
            // measured in window coordinates.
            const QSize need = w->minimumSizeHint().expandedTo(w->minimumSize());
            QVERIFY2(w->width() >= need.width() && w->height() >= need.height(),
                     qPrintable(w->objectName() + QStringLiteral(" (%1 in %2) is cut: %3x%4").arg(w->metaObject()->className(), w->parentWidget()->metaObject()->className()).arg(w->width()).arg(w->height())));
            const QRect inWindow(w->mapTo(&form, QPoint(0, 0)), w->size());
            QVERIFY2(form.rect().contains(inWindow), qPrintable(w->objectName() + QStringLiteral(" is outside")));
        }
    }
}

// QTEST_MAIN creates the application object and runs every private slot. The moc include that
// follows is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(EverydayTest)
#include "tst_everyday.moc"
