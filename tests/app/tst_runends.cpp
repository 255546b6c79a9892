// A run's end is honest: a stopped, aborted or failed transfer or DNC run
// leaves the bar at the fraction that really moved, and the third panel, the
// message log and the journal say where it stopped. Closing the window
// during a DNC run asks first.
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>
#include <QThread>
#include <QTreeWidget>

#include "app/Unit2.h"
#include "tests/app/app_fixture.h"
#include "app/dnc_worker.h"
#include "app/escape_key.h"
#include "journal/journal.h"
#include "app/message_log.h"

namespace {

// Copies the bytes into the vector form that WriteFileBytes takes.
std::vector<uint8_t> Bytes(const QByteArray &a) { return std::vector<uint8_t>(a.begin(), a.end()); }

// NC lines of 12 characters: byte B starts line B / 12 + 1.
QByteArray Program(int size) {
    // Each line is "N", a five-digit number from 10000 up, and " G1 X\n": 1 + 5 + 6 = 12 bytes, so
    // line numbers stay five digits and every line keeps the same width.
    QByteArray bytes;
    for (int line = 0; bytes.size() < size; ++line) bytes += QByteArray("N") + QByteArray::number(10000 + line) + " G1 X\n";
    // Whole lines are added until the size is reached, then the tail is cut. Program(1500) is
    // exactly 125 lines; Program(5000) builds 417 lines (5004 bytes) and cuts the last one to 8
    // bytes.
    bytes.truncate(size);
    return bytes;
}

// The whole journal is read and the last entry is returned. An empty or unreadable journal gives a
// default Entry, and the error text is ignored, so the comparisons that follow fail instead.
journal::Entry LastJournalEntry(const AppFixture &fixture) {
    std::string error;
    const auto entries = journal::ReadAll(fixture.JournalFile().toStdString(), &error);
    return entries.empty() ? journal::Entry{} : entries.back();
}

// Esc is held from the n-th block test on.
void HoldEscapeFromBlock(int n) {
    // The counters are static so that a lambda with no captures can reach them. They are reset on
    // each call so a count from an earlier test does not carry over.
    static int count;
    static int from;
    count = 0;
    from = n;
    // Each Esc check bumps the count. With n = 2 the first check answers not held and every later
    // one answers held, so block 1 goes through and the run stops at block 2.
    SetEscapeHeldOverride([] { return ++count >= from; });
}

}  // namespace

class RunEndsTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void downloadEndsWhereItStopped_data();
    void downloadEndsWhereItStopped();
    void refusedDownloadLeavesNoFullBar();
    void abortedUploadLeavesTheBarWhereItWas();
    void dncRunWhoseControllerGoesAway();
    void closeDuringARunAnsweredNo();
};

// Runs after every test function, so a held Esc or a frame observer never leaks into the next
// test.
void RunEndsTest::cleanup() {
    SetEscapeHeldOverride(nullptr);
    SetFrameObserver(nullptr);
}

void RunEndsTest::downloadEndsWhereItStopped_data() {
    QTest::addColumn<bool>("controllerGoesAway");  // else Esc
    QTest::addColumn<QString>("note");
    // The figures fit 512-byte blocks. 1500 bytes make 3 blocks, and only block 1's 512 bytes had
    // arrived when block 2 stopped.
    QTest::newRow("Esc") << false << "Download stopped at block 2 of 3: 512 of 1500 bytes arrived";
    QTest::newRow("controller lost") << true << "Download failed at block 2 of 3: 512 of 1500 bytes arrived";
}

void RunEndsTest::downloadEndsWhereItStopped() {
    QFETCH(bool, controllerGoesAway);
    QFETCH(QString, note);
    AppFixture fixture;
    WriteFileBytes(fixture.StoragePath("LONG.NC"), Bytes(Program(1500)));
    TForm1 &form = fixture.Open();
    // Static for the same reason as in HoldEscapeFromBlock. The pointer aims at this test's local
    // fixture, so the override is cleared before the fixture goes away.
    static AppFixture *active;
    static int blocks;
    active = &fixture;
    blocks = 0;
    if (controllerGoesAway) {
        SetEscapeHeldOverride([] {
            // At the second Esc check the simulator is stopped while Esc still reads as not held.
            // Block 2 then fails on the controller instead of being stopped by the user.
            if (++blocks == 2) active->simulator->Stop();
            return false;
        });
    } else {
        HoldEscapeFromBlock(2);
    }
    Download(form, "\\LONG.NC");
    // Cleared before the checks so the later transfers in this test run to their end.
    SetEscapeHeldOverride(nullptr);
    QCOMPARE(ProgressBar1(form)->maximum(), 1500);
    QCOMPARE(ProgressBar1(form)->value(), 512);
    QCOMPARE(StatusPanel2(form)->text(), note);
    QVERIFY(MessageLog1(form)->Texts().contains(QStringLiteral("\\LONG.NC from device 1: ") + note));
    const journal::Entry entry = LastJournalEntry(fixture);
    QCOMPARE(entry.operation, std::string(journal::kGet));
    // The journal result is panel 1's text, then "; ", then the same note.
    QCOMPARE(QString::fromStdString(entry.result), form.StatusText(1) + QStringLiteral("; ") + note);
    // The note stays until the next transfer, which starts its own panel.
    form.BitBtn7Click();
    WaitIdle(form);
    // Only the Esc case goes on, because in the other case the simulator has been stopped.
    if (!controllerGoesAway) {
        QCOMPARE(StatusPanel2(form)->text(), note);
        // A transfer that succeeds clears panel 2 and fills the bar.
        QCOMPARE(Download(form, "\\O1234.NC"), uint8_t(0));
        QVERIFY2(StatusPanel2(form)->text().isEmpty(), qPrintable(StatusPanel2(form)->text()));
        QCOMPARE(ProgressBar1(form)->value(), ProgressBar1(form)->maximum());
    }
}

// The listing leaves the bar full. A refused download must reset the bar to 0 rather than leave a
// full bar that looks like success.
void RunEndsTest::refusedDownloadLeavesNoFullBar() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    form.BitBtn7Click();  // a listing fills the bar
    WaitIdle(form);
    QCOMPARE(ProgressBar1(form)->value(), ProgressBar1(form)->maximum());
    QVERIFY(Download(form, "\\MISSING.NC") != 0);
    QCOMPARE(ProgressBar1(form)->value(), 0);
}

void RunEndsTest::abortedUploadLeavesTheBarWhereItWas() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    const QString local = fixture.WorkPath("UP.NC");
    WriteFileBytes(local, Bytes(Program(1500)));
    fixture.dialogs.openFileAnswer = local;
    // The path dialog is answered OK, keeping the path it proposes.
    fixture.dialogs.modal = [](QDialog *) { return int(TForm2::kResultOk); };
    HoldEscapeFromBlock(2);
    form.BitBtn4Click();
    WaitIdle(form);
    SetEscapeHeldOverride(nullptr);
    const QString note = QStringLiteral("Upload stopped at block 2 of 3: 512 of 1500 bytes sent");
    // The listing read after it does not fill the bar either.
    QCOMPARE(form.StatusText(1), TransferAbortedText());
    QCOMPARE(ProgressBar1(form)->maximum(), 1500);
    QCOMPARE(ProgressBar1(form)->value(), 512);
    QCOMPARE(StatusPanel2(form)->text(), note);
    QVERIFY(LastJournalEntry(fixture).result.find(note.toStdString()) != std::string::npos);
}

void RunEndsTest::dncRunWhoseControllerGoesAway() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    const QByteArray program = Program(5000);
    WriteFileBytes(fixture.WorkPath("P.NC"), Bytes(program));
    fixture.dialogs.openFileAnswer = fixture.WorkPath("P.NC");
    RecordSentFrames();
    // The observer sees each recorded frame and stops the simulator when frame number 3 with
    // function 0x25 goes out.
    SetFrameObserver([&](const SentFrame &f) {
        // Block 3 goes out to a controller that has just died.
        if (f.function == 0x25 && f.number == 3 && fixture.simulator) fixture.simulator->Stop();
    });
    form.BitBtn11Click();
    // QTRY polls while processing events, for up to 30 s, until the run ends.
    QTRY_VERIFY_WITH_TIMEOUT(!form.DncRunning(), 30000);
    // Blocks 1 and 2 were taken: block 3 begins at byte 1024, which is on
    // line 1024 / 12 + 1 = 86.
    const QString where = QStringLiteral("stopped at block 3 of 10, program line 86 (byte 1024)");
    QCOMPARE(form.StatusText(1), QStringLiteral("0xff,Overtime Error 代码5f"));
    QCOMPARE(ProgressBar1(form)->maximum(), 5000);
    // Two 512-byte blocks were taken before block 3, which gives 1024.
    QCOMPARE(ProgressBar1(form)->value(), 1024);
    QCOMPARE(StatusPanel2(form)->text(), QStringLiteral("DNC run ") + where);
    QVERIFY(!MessageLog1(form)->Texts().filter(where).isEmpty());
    const journal::Entry entry = LastJournalEntry(fixture);
    QCOMPARE(entry.operation, std::string(journal::kDnc));
    QCOMPARE(QString::fromStdString(entry.result), form.StatusText(1) + QStringLiteral("; ") + where);
}

void RunEndsTest::closeDuringARunAnsweredNo() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    form.show();
    const QByteArray program = Program(8000);
    WriteFileBytes(fixture.WorkPath("P.NC"), Bytes(program));
    fixture.dialogs.openFileAnswer = fixture.WorkPath("P.NC");
    fixture.dialogs.confirmAnswer = false;
    // Starts true, so the check below passes only if close() really ran and returned false.
    bool closed = true;
    RecordSentFrames();
    SetFrameObserver([&](const SentFrame &f) {
        if (f.function != 0x25 || f.number != 3) return;
        // The observer must run off the form's thread, or a blocking queued call would deadlock.
        // The sender waits while close() asks its question in the form's thread, so the question
        // comes mid-run.
        QMetaObject::invokeMethod(&form, HandOver([&] { closed = form.close(); }), Qt::BlockingQueuedConnection);
    });
    form.BitBtn11Click();
    QTRY_VERIFY(!form.DncRunning());
    QVERIFY(!closed);
    QVERIFY(form.isVisible());
    QCOMPARE(fixture.dialogs.shown.size(), 1);
    QCOMPARE(fixture.dialogs.shown[0].kind, QStringLiteral("ask"));
    // Blocks 1 and 2 of 16 were taken when the question came.
    QCOMPARE(fixture.dialogs.shown[0].text,
             QStringLiteral("A DNC run is streaming %1 to device 1 (127.0.0.1:%2): block 3 of 16, 1024 of 8000 "
                            "bytes taken.\nStop the run as 停止DNC加工 does, and close the window?")
                 .arg(fixture.WorkPath("P.NC"))
                 .arg(fixture.simulator->UdpPort()));
    // The run went on to its end.
    QCOMPARE(form.StatusText(1), QStringLiteral("Operation Successful"));
    // The run finished, so the bar is full and panel 2 is empty.
    QCOMPARE(ProgressBar1(form)->value(), ProgressBar1(form)->maximum());
    QVERIFY(StatusPanel2(form)->text().isEmpty());
}

QTEST_MAIN(RunEndsTest)
#include "tst_runends.moc"
