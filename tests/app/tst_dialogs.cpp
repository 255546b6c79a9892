// The path dialog's results and local save, and the address book: its file
// image, first start, read errors and the dialog's edits at exact offsets.
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextLayout>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstring>

#include "app/Unit2.h"
#include "app/Unit3.h"
#include "app/message_log.h"
#include "app/address_book.h"
#include "tests/app/app_fixture.h"
#include "app/gbk_text.h"

namespace {

// Runs the dialog modally and acts on it once it is shown. A dialog the
// action left open ends with -1 instead of hanging the test.
int ExecWith(QDialog &dialog, const std::function<void()> &act) {
    // Both timers have a zero delay and fire in posting order once exec() runs its event loop, so
    // the action comes first and the fallback after it; with the dialog as their context, neither
    // fires if the dialog is destroyed before then.
    QTimer::singleShot(0, &dialog, act);
    // The fallback closes with -1 only if the action left the dialog visible, so a test can tell
    // "closed by the action" apart from "nothing closed it".
    QTimer::singleShot(0, &dialog, [&dialog] {
        if (dialog.isVisible()) dialog.done(-1);
    });
    // exec() returns the value passed to done(), whether the action's button set it or the
    // fallback's -1 did.
    return dialog.exec();
}

// The rows that hold an address; every device has a row.
QStringList GridRows(const TForm3 &form) {
    QStringList rows;
    const QTableWidget *grid = Child<QTableWidget>(form, "ValueList1");
    for (int r = 0; r < grid->rowCount(); ++r)
        if (!grid->item(r, 1)->text().isEmpty())
            rows.append(grid->item(r, 0)->text() + "=" + grid->item(r, 1)->text());
    return rows;
}

// Sets column 1 on every row whose column 0 equals the key; a key with no row changes nothing, and
// an empty value clears the address.
void EditRow(TForm3 &form, const QString &key, const QString &value) {
    QTableWidget *grid = Child<QTableWidget>(form, "ValueList1");
    for (int r = 0; r < grid->rowCount(); ++r)
        if (grid->item(r, 0)->text() == key) grid->item(r, 1)->setText(value);
}

}  // namespace

class DialogsTest : public QObject {
    Q_OBJECT
private slots:
    void pathDialogResults();
    void cancelledTransfersLeaveALine();
    void statusPanelsAndMessagesShowTheWholeText();
    void localSaveWritesGbkWithCrLf();
    void localSaveCancelledWritesNothing();
    void localSaveRefusesTextOutsideGbk();
    void loadAndSaveTheFileImage();
    void firstStartAndUnreadableBook();
    void entryWithoutTerminatorReadsAt39();
    void dialogListsDevicesInIdOrder();
    void dialogEditLandsAtExactOffsets();
    void dialogClearedRowAndCancel();
    void dialogWritesALongestAddress();
};

// One dialog is reused for each exec, so the edit's text carries from one run to the next; OK ends
// with 1, Cancel and Escape with 2, and SpeedButton1 with 3.
void DialogsTest::pathDialogResults() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    TForm2 &dialog = *Form2(form);
    Child<QLineEdit>(dialog, "Edit1")->setText("\\PRG\\O1.NC");
    QCOMPARE(ExecWith(dialog, [&] {
                 // The path edit must already hold focus when the dialog appears, so typing and
                 // the Enter checks below act on it.
                 QCOMPARE(dialog.focusWidget(), static_cast<QWidget *>(Child<QLineEdit>(dialog, "Edit1")));
                 Child<QLineEdit>(dialog, "Edit1")->setText("\\PRG\\O2.NC");
                 QTest::mouseClick(Child<QPushButton>(dialog, "BitBtn1"), Qt::LeftButton);
             }),
             1);
    // The text typed before OK stays in the edit after the dialog closes, and the caller reads it
    // from there.
    QCOMPARE(Child<QLineEdit>(dialog, "Edit1")->text(), QStringLiteral("\\PRG\\O2.NC"));
    QCOMPARE(ExecWith(dialog, [&] { QTest::mouseClick(Child<QPushButton>(dialog, "BitBtn2"), Qt::LeftButton); }), 2);
    QCOMPARE(ExecWith(dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); }), 2);
    // Enter right after opening takes the path: OK is the default button.
    QCOMPARE(ExecWith(dialog, [&] { QTest::keyClick(dialog.focusWidget(), Qt::Key_Return); }), 1);
    // The keypad's Enter key accepts the path just as Return does.
    QCOMPARE(ExecWith(dialog, [&] { QTest::keyClick(dialog.focusWidget(), Qt::Key_Enter); }), 1);
    // Cancel tabbed to takes Enter itself.
    QCOMPARE(ExecWith(dialog,
                      [&] {
                          Child<QPushButton>(dialog, "BitBtn2")->setFocus();
                          QTest::keyClick(Child<QPushButton>(dialog, "BitBtn2"), Qt::Key_Return);
                      }),
             2);
    // SpeedButton1 ends with its own result, 3, which the local-save tests below also expect from
    // SpeedButton1Click.
    QCOMPARE(ExecWith(dialog, [&] { QTest::mouseClick(Child<QToolButton>(dialog, "SpeedButton1"), Qt::LeftButton); }), 3);
}

// An upload or a save-as the user began and then cancelled leaves a line in
// Messages, and sends nothing.
void DialogsTest::cancelledTransfersLeaveALine() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    const QString local = fixture.WorkPath("O5.NC");
    WriteFileBytes(local, {'G', '0'});
    RecordSentFrames();
    const QString before = form.StatusText(1);
    // With no file chosen, the first upload stops before any path dialog opens and logs the first
    // expected line.
    fixture.dialogs.openFileAnswer.clear();
    form.BitBtn4Click();
    fixture.dialogs.openFileAnswer = local;
    // The hook answers every modal path dialog with Cancel, both for this upload and for the
    // save-as below.
    fixture.dialogs.modal = [](QDialog *) { return int(TForm2::kResultCancel); };
    form.BitBtn4Click();
    Memo1(form)->setPlainText(QStringLiteral("G0 X1"));
    form.SelectedFileName = QStringLiteral("O5.NC");
    form.BitBtn10Click();
    QVERIFY(SentFrames().empty());
    // None of the three cancels changes status panel 1.
    QCOMPARE(form.StatusText(1), before);
    QCOMPARE(MessageLog1(form)->Texts(),
             (QStringList{QStringLiteral("Upload cancelled: no local file was chosen; nothing was sent"),
                          QStringLiteral("Upload of %1 cancelled in the path dialog; nothing was sent").arg(local),
                          QStringLiteral("Save as \\O5.NC cancelled in the path dialog; nothing was sent")}));
}

// A text longer than its panel ends in "…" and is whole in the tooltip;
// Messages wraps a long line at the pane's edge.
void DialogsTest::statusPanelsAndMessagesShowTheWholeText() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    // A fixed window size makes panel 1 narrower than the long text; elision and wrapping come
    // from the real layout, so the test waits until the window is exposed.
    form.resize(640, 480);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QString longText = QStringLiteral("No answer to %CreateDir%\\PRG\\NEWDIR (0xff,Overtime Error 代码5f); the "
                                            "listing of \\PRG\\ shows NEWDIR: done");
    StatusPanel1(form)->setText(longText);
    QCOMPARE(StatusPanel1(form)->toolTip(), longText);
    QVERIFY(StatusPanel1(form)->ShownText().endsWith(QChar(0x2026)));
    QVERIFY(StatusPanel1(form)->ShownText().size() < longText.size());
    StatusPanel1(form)->setText(QStringLiteral("Operation Successful"));
    QCOMPARE(StatusPanel1(form)->ShownText(), QStringLiteral("Operation Successful"));
    // Panel 0 keeps its own note under the text.
    StatusPanel0(form)->setText(QStringLiteral("COM3 BaudRate:115200 Data:8"));
    StatusPanel0(form)->setToolTip(QStringLiteral("/dev/ttyS2"));
    // The tooltip is the panel's text, a newline, then the note set with setToolTip.
    QCOMPARE(StatusPanel0(form)->toolTip(), QStringLiteral("COM3 BaudRate:115200 Data:8\n/dev/ttyS2"));

    QCOMPARE(MessageLog1(form)->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // The doubled text is wider than the pane, and processEvents lets the layout run before
    // lineCount is read.
    MessageLog1(form)->AddLine(longText + longText);
    QCoreApplication::processEvents();
    const QTextBlock last = MessageLog1(form)->document()->lastBlock();
    QVERIFY(last.layout()->lineCount() > 1);
}

void DialogsTest::localSaveWritesGbkWithCrLf() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    form.SelectedFileName = "O0001.CNC";
    // The memo uses LF line ends; the saved file must have CR LF and GBK bytes, as the expected
    // image shows.
    Memo1(form)->setPlainText(QStringLiteral("%\nO0001(主程序)\nM30\n%\n"));
    const QString target = fixture.WorkPath("SAVED.CNC");
    // The old 5000-byte file is longer than the new content, so comparing the whole file shows
    // that no trailing 'Z' bytes are left.
    WriteFileBytes(target, std::vector<uint8_t>(5000, 'Z'));  // replaced, not overwritten in place
    fixture.dialogs.saveFileAnswer = target;
    QCOMPARE(ExecWith(*Form2(form), [&] { Form2(form)->SpeedButton1Click(); }), 3);
    // The save dialog offers the selected file name as its first choice.
    QCOMPARE(fixture.dialogs.lastInitialName, QStringLiteral("O0001.CNC"));
    const QByteArray expected = ToGbk(QStringLiteral("%\r\nO0001(主程序)\r\nM30\r\n%\r\n"));
    QCOMPARE(ReadFileBytes(target), std::vector<uint8_t>(expected.begin(), expected.end()));

    // An empty memo creates an empty file; a directory last clicked offers
    // no file name.
    Memo1(form)->clear();
    form.SelectedFileName.clear();
    QCOMPARE(ExecWith(*Form2(form), [&] { Form2(form)->SpeedButton1Click(); }), 3);
    QVERIFY(fixture.dialogs.lastInitialName.isEmpty());
    QVERIFY(QFile::exists(target));
    // An empty memo truncates the existing file to 0 bytes rather than leaving it as it was.
    QCOMPARE(QFileInfo(target).size(), 0);
}

void DialogsTest::localSaveCancelledWritesNothing() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    Memo1(form)->setPlainText("G00");
    const QStringList before = QDir(fixture.WorkPath()).entryList(QDir::Files);
    // An empty answer stands for a cancelled save dialog: the directory listing stays the same,
    // and no message box is shown.
    fixture.dialogs.saveFileAnswer.clear();
    QCOMPARE(ExecWith(*Form2(form), [&] { Form2(form)->SpeedButton1Click(); }), 3);
    QCOMPARE(QDir(fixture.WorkPath()).entryList(QDir::Files), before);
    QVERIFY(fixture.dialogs.shown.isEmpty());
}

void DialogsTest::localSaveRefusesTextOutsideGbk() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    // The check mark has no GBK encoding, so the save shows one error naming that character and
    // leaves "old" in the file.
    Memo1(form)->setPlainText(QStringLiteral("G01 X1 (✓ 检查)"));
    const QString target = fixture.WorkPath("KEEP.CNC");
    WriteFileBytes(target, {'o', 'l', 'd'});
    fixture.dialogs.saveFileAnswer = target;
    QCOMPARE(ExecWith(*Form2(form), [&] { Form2(form)->SpeedButton1Click(); }), 3);
    QCOMPARE(fixture.dialogs.shown.size(), 1);
    QCOMPARE(fixture.dialogs.shown[0].kind, QStringLiteral("error"));
    QVERIFY(fixture.dialogs.shown[0].text.contains(QStringLiteral("✓")));
    QCOMPARE(ReadFileBytes(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

void DialogsTest::loadAndSaveTheFileImage() {
    AppFixture fixture;
    // A longer file keeps its bytes beyond the book; a short one fills only
    // the leading part and the rest keeps what was in memory.
    auto image = AddressBookImage(1, {{2, "10.0.0.2"}});
    // Byte 0 holds the link kind (the first argument), and the rest of entry 0's 40 bytes are
    // carried through untouched.
    image[5] = 0x5A;  // uninterpreted bytes of entry 0 travel unchanged
    // Bytes past the book in a 4100-byte file must come back unchanged after the save.
    image.resize(4100, 0x77);
    WriteFileBytes("IpAddr.dat", image);
    LoadAddressBook();
    QCOMPARE(AddressText(2), std::string("10.0.0.2"));
    QCOMPARE(int(StoredLinkKind()), 1);
    SetStoredLinkKind(0);
    SaveAddressBook();
    auto expected = image;
    // Setting the link kind to 0 changes only byte 0 of the saved image.
    expected[0] = 0;
    QCOMPARE(ReadFileBytes("IpAddr.dat"), expected);

    WriteFileBytes("IpAddr.dat", std::vector<uint8_t>{1, 0, 0});
    LoadAddressBook();
    QCOMPARE(int(StoredLinkKind()), 1);
    QCOMPARE(AddressText(2), std::string("10.0.0.2"));
    QVERIFY(fixture.dialogs.shown.isEmpty());
}

void DialogsTest::firstStartAndUnreadableBook() {
    AppFixture fixture;
    QVERIFY(!QFile::exists("IpAddr.dat"));
    // A missing file on first start is not reported.
    LoadAddressBook();
    QVERIFY(fixture.dialogs.shown.isEmpty());
    SetAddressText(5, "10.0.0.5");
    SaveAddressBook();
    const auto written = ReadFileBytes("IpAddr.dat");
    // Saving creates a full-size book, and entry 5 begins at byte 5 × 40 = 200.
    QCOMPARE(written.size(), kAddressBookSize);
    QCOMPARE(std::string(reinterpret_cast<const char *>(&written[200])), std::string("10.0.0.5"));

    QVERIFY(QFile::remove("IpAddr.dat"));
    QVERIFY(QDir().mkdir("IpAddr.dat"));  // exists, but cannot be read or written
    LoadAddressBook();
    SaveAddressBook();
    // The failed load shows a "File Error" confirm, and the failed save then shows "Open File
    // Error".
    QCOMPARE(fixture.dialogs.shown.size(), 2);
    QCOMPARE(fixture.dialogs.shown[0].kind, QStringLiteral("confirm"));
    QCOMPARE(fixture.dialogs.shown[0].title, QStringLiteral("File Error"));
    QCOMPARE(fixture.dialogs.shown[0].text,
             QStringLiteral("Can't perform one of the following file operations: Open, Seek, Read, Close."));
    QCOMPARE(fixture.dialogs.shown[1].text, QStringLiteral("Open File Error"));
    // The failed load leaves the addresses in memory as they were.
    QCOMPARE(AddressText(5), std::string("10.0.0.5"));
}

void DialogsTest::entryWithoutTerminatorReadsAt39() {
    AppFixture fixture;
    // Entry 9 spans bytes 360 to 399; 40 '1' characters fill it with no terminator.
    auto image = AddressBookImage(0, {{9, std::string(40, '1')}, {10, "10.0.0.10"}});
    WriteFileBytes("IpAddr.dat", image);
    LoadAddressBook();
    // The read stops at 39 characters, the most an entry can hold alongside a terminator.
    QCOMPARE(AddressText(9), std::string(39, '1'));
    QCOMPARE(AddressText(10), std::string("10.0.0.10"));
    QVERIFY(!SetAddressText(9, std::string(40, '2')));
    QVERIFY(SetAddressText(9, std::string(39, '3')));
    QCOMPARE(int(AddressBook[10 * 40]), int('1'));  // the next entry is untouched
    // Ids outside 1 to 100 read as empty.
    QCOMPARE(AddressText(0), std::string());
    QCOMPARE(AddressText(101), std::string());
}

void DialogsTest::dialogListsDevicesInIdOrder() {
    AppFixture fixture;
    WriteFileBytes("IpAddr.dat", AddressBookImage(0, {{7, "192.168.1.17"}, {3, "192.168.1.13"}}));
    TForm3 dialog;
    // The file lists id 7 before id 3, but the grid shows them in id order.
    QCOMPARE(GridRows(dialog), (QStringList{"3=192.168.1.13", "7=192.168.1.17"}));
    QCOMPARE(Child<QTableWidget>(dialog, "ValueList1")->rowCount(), 100);
    for (int r = 0; r < 100; ++r) QCOMPARE(Child<QTableWidget>(dialog, "ValueList1")->item(r, 0)->text(), QString::number(r + 1));
    QVERIFY(Child<QPushButton>(dialog, "BitBtn3")->isHidden());
    QVERIFY(Child<QPushButton>(dialog, "BitBtn4")->isHidden());
    // The id column cannot be edited; only addresses can.
    QVERIFY(!(Child<QTableWidget>(dialog, "ValueList1")->item(0, 0)->flags() & Qt::ItemIsEditable));
}

void DialogsTest::dialogEditLandsAtExactOffsets() {
    AppFixture fixture;
    const auto image = AddressBookImage(1, {{3, "192.168.1.13"}, {7, "192.168.1.17"}});
    WriteFileBytes("IpAddr.dat", image);
    TForm3 dialog;
    const int result = ExecWith(dialog, [&] {
        EditRow(dialog, "7", "10.0.0.7");
        QTest::mouseClick(Child<QPushButton>(dialog, "BitBtn1"), Qt::LeftButton);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    auto expected = image;
    // Entry 7 begins at 7 × 40 = 280: the 8 characters fill bytes 280 to 287 and the terminator
    // goes at 288.
    std::memcpy(&expected[280], "10.0.0.7", 8);
    expected[288] = 0;  // bytes 289.. keep the tail of the longer text
    const auto written = ReadFileBytes("IpAddr.dat");
    QCOMPARE(written, expected);
    QCOMPARE(std::string(reinterpret_cast<const char *>(&written[289])), std::string(".17"));
}

void DialogsTest::dialogClearedRowAndCancel() {
    AppFixture fixture;
    const auto image = AddressBookImage(0, {{3, "192.168.1.13"}, {7, "192.168.1.17"}});
    WriteFileBytes("IpAddr.dat", image);
    TForm3 dialog;
    // Cancel after an edit: file unchanged, grid back to the file.
    ExecWith(dialog, [&] {
        EditRow(dialog, "3", "1.1.1.1");
        // Escape cancels after the edit; the file keeps its bytes and the grid is refilled from
        // the book.
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    QCOMPARE(ReadFileBytes("IpAddr.dat"), image);
    QCOMPARE(GridRows(dialog), (QStringList{"3=192.168.1.13", "7=192.168.1.17"}));
    QCOMPARE(AddressText(3), std::string("192.168.1.13"));

    ExecWith(dialog, [&] {
        EditRow(dialog, "3", "");
        dialog.BitBtn1Click();
    });
    auto expected = image;
    // Clearing entry 3 (byte 3 × 40 = 120) writes only a terminator at its first byte.
    expected[120] = 0;
    QCOMPARE(ReadFileBytes("IpAddr.dat"), expected);
    QCOMPARE(GridRows(dialog), (QStringList{"7=192.168.1.17"}));
    dialog.BitBtn3Click();  // the next fill keeps the empty row
    QCOMPARE(GridRows(dialog), (QStringList{"7=192.168.1.17"}));
    // The grid keeps all 100 rows even with empty addresses.
    QCOMPARE(Child<QTableWidget>(dialog, "ValueList1")->rowCount(), 100);
}

// Longer texts are refused as addresses (the address table of the
// everyday suite); the longest address still ends inside its entry.
void DialogsTest::dialogWritesALongestAddress() {
    AppFixture fixture;
    auto image = AddressBookImage(0, {{4, "10.0.0.4"}, {5, "10.0.0.5"}});
    WriteFileBytes("IpAddr.dat", image);
    TForm3 dialog;
    // No message appears while the address is typed.
    EditRow(dialog, "4", QStringLiteral("255.255.255.255"));
    QVERIFY(fixture.dialogs.shown.isEmpty());
    // BitBtn4 is hidden but its click handler still saves the grid without running the dialog.
    dialog.BitBtn4Click();
    // Fifteen characters plus the terminator fill bytes 160 to 175, which stays inside entry 4's
    // bytes 160 to 199.
    std::memcpy(&image[160], "255.255.255.255", 16);
    QCOMPARE(ReadFileBytes("IpAddr.dat"), image);
    // Entry 5 at byte 200 is untouched.
    QCOMPARE(AddressText(5), std::string("10.0.0.5"));
}

QTEST_MAIN(DialogsTest)
#include "tst_dialogs.moc"
