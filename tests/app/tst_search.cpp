// The device search over a range of IDs, the engine's timing during and
// after it on both links, and picking a found device.
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>

#include "app/escape_key.h"
#include "tests/app/app_fixture.h"
#include "core/request_engine.h"

namespace {

// The device addresses of the frames sent, in order.
std::vector<int> Addresses() {
    std::vector<int> addresses;
    for (const SentFrame &f : SentFrames()) addresses.push_back(f.address);
    return addresses;
}

// Reads column 0 of each top-level row of ListView2 in row order, so a row left over from before
// the search would show up in the comparison.
QStringList FoundDevices(const TForm1 &form) {
    QStringList ids;
    for (int i = 0; i < ListView2(form)->topLevelItemCount(); ++i) ids.append(ListView2(form)->topLevelItem(i)->text(0));
    return ids;
}

// Both ends are included, so Range(95, 99) gives the five IDs 95 to 99; a first above the last
// gives an empty vector.
std::vector<int> Range(int first, int last) {
    std::vector<int> ids;
    for (int id = first; id <= last; ++id) ids.push_back(id);
    return ids;
}

// Only the IDs listed answer the simulator's search; an empty vector makes every ID go unanswered.
ncsim::Options Answering(std::vector<uint8_t> ids) {
    ncsim::Options options;
    options.ids = std::move(ids);
    return options;
}

// Written by the frame observer on the worker thread in the serial test and read only after
// WaitIdle; reset to {} before each use.
core::EngineSettings observed{};

// Held from the third ID asked on (the frame observer runs on the worker).
std::atomic<bool> escapeFromThirdId{false};
// Handed to SetEscapeHeldOverride, so the window sees Escape as held once the frame observer has
// recorded a third frame.
bool EscapeFromThirdId() { return escapeFromThirdId.load(); }

}  // namespace

class SearchTest : public QObject {
    Q_OBJECT
private slots:
    void searchRange_data();
    void searchRange();
    void zeroAddressSearchesNothing();
    void rangeThatIsNotANumber();
    void networkSettingsAfterSearch();
    void serialSettingsDuringAndAfterSearch();
    void doubleClickSelectsTheDevice();
    void searchRunsBesideTheWindow_data();
    void searchRunsBesideTheWindow();
};

// Each row gives the typed range, the IDs that answer, the addresses expected on the wire and the
// IDs expected in the list. In "95 to 120", devices 100 and 101 answer but only 95 to 99 are
// asked, so only 97 is found. In "260 is 4", only 1 to 4 are asked, so device 5 stays unfound. A
// first above the last sends nothing and finds nothing.
void SearchTest::searchRange_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<std::vector<uint8_t>>("controllers");
    QTest::addColumn<std::vector<int>>("asked");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("1 to 5") << "1" << "5" << std::vector<uint8_t>{2, 4} << Range(1, 5) << QStringList{"2", "4"};
    QTest::newRow("95 to 120 stops below 100")
        << "95" << "120" << std::vector<uint8_t>{97, 100, 101} << Range(95, 99) << QStringList{"97"};
    QTest::newRow("260 is 4") << "1" << "260" << std::vector<uint8_t>{2, 4, 5} << Range(1, 4) << QStringList{"2", "4"};
    QTest::newRow("first above last") << "5" << "1" << std::vector<uint8_t>{1, 5} << std::vector<int>{} << QStringList{};
    QTest::newRow("0 is asked too") << "0" << "2" << std::vector<uint8_t>{0, 2} << Range(0, 2) << QStringList{"0", "2"};
}

void SearchTest::searchRange() {
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(std::vector<uint8_t>, controllers);
    QFETCH(std::vector<int>, asked);
    QFETCH(QStringList, found);
    AppFixture fixture;
    fixture.RestartSimulator(Answering(controllers));
    TForm1 &form = fixture.Open();
    // A leftover row proves the search empties the list before filling it; every row's found list
    // lacks "stale".
    ListView2(form)->addTopLevelItem(new QTreeWidgetItem(QStringList{"stale"}));
    Edit1(form)->setText(first);
    Edit2(form)->setText(last);
    // Recording starts after the form is open, so Addresses() holds only the frames the search
    // sends.
    RecordSentFrames();
    form.BitBtn2Click();
    WaitIdle(form);
    // On the network link each ID is asked once: no retries while searching.
    QCOMPARE(Addresses(), asked);
    // Every frame carries the search command from offset 4 onwards.
    for (const SentFrame &f : SentFrames()) QCOMPARE(f.TextFrom(4), std::string("%SearchId"));
    QCOMPARE(FoundDevices(form), found);
    for (int i = 0; i < ListView2(form)->topLevelItemCount(); ++i)
        QCOMPARE(ListView2(form)->topLevelItem(i)->icon(0).cacheKey(), form.ImageList1.images[2].cacheKey());
    // The bar ends at its maximum even when no ID was asked, as in "first above last".
    QCOMPARE(ProgressBar1(form)->value(), ProgressBar1(form)->maximum());
    QVERIFY(!form.Busy());
    QVERIFY(CB3(form)->isEnabled());
}

void SearchTest::zeroAddressSearchesNothing() {
    AppFixture fixture;
    // The current device's entry (device 1) holds "0"; device 2's does not.
    TForm1 &form = fixture.Open(1, {{1, "0"}, {2, "127.0.0.1"}});
    RecordSentFrames();
    form.BitBtn2Click();
    WaitIdle(form);
    QVERIFY(SentFrames().empty());
    QVERIFY(FoundDevices(form).isEmpty());
    QCOMPARE(ProgressBar1(form)->value(), ProgressBar1(form)->maximum());
    QCOMPARE(form.Connection().Engine().Settings().retries, 10);
}

// A range that fails to parse stops before the list is cleared, so "7" stays. The retries keep the
// 5 set at opening, because the search timing is never applied.
void SearchTest::rangeThatIsNotANumber() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    ListView2(form)->addTopLevelItem(new QTreeWidgetItem(QStringList{"7"}));
    Edit2(form)->setText("five");
    RecordSentFrames();
    form.BitBtn2Click();
    WaitIdle(form);
    QVERIFY(SentFrames().empty());
    QCOMPARE(fixture.dialogs.Texts(), QStringList{"'five' is not a valid integer value."});
    QCOMPARE(FoundDevices(form), QStringList{"7"});
    QCOMPARE(form.Connection().Engine().Settings().retries, 5);
    QVERIFY(!form.Busy());
}

// On the network link, the timing a search sets stays afterwards: timeout 0 and 10 retries, up
// from the 5 at opening, with the address back at 1.
void SearchTest::networkSettingsAfterSearch() {
    AppFixture fixture;
    TForm1 &form = fixture.Open(1);
    QCOMPARE(form.Connection().Engine().Settings().retries, 5);
    Edit2(form)->setText("1");
    form.BitBtn2Click();
    WaitIdle(form);
    QCOMPARE(FoundDevices(form), QStringList{"1"});
    const core::EngineSettings after = form.Connection().Engine().Settings();
    QCOMPARE(after.address, uint8_t(1));
    QCOMPARE(after.timeout, 0);
    QCOMPARE(after.retries, 10);
    // The device is still reached afterwards.
    form.BitBtn7Click();
    WaitIdle(form);
    QCOMPARE(ListCaptions(form), kSampleRoot);
}

// On the serial link, the timing is swapped only for the search: 600 at opening, 100 with a single
// retry while asking, then 600 and 5 again, with the address back at 1.
void SearchTest::serialSettingsDuringAndAfterSearch() {
    AppFixture fixture;
    ncsim::Options options = Answering({2});
    options.root = fixture.StoragePath().toStdString();
    options.delayMs = 20;  // the window waits, idle, for each answer
    ncsim::Simulator serialController(options);
    QVERIFY2(serialController.StartPty(), serialController.LastError().c_str());
    TForm1 &form = fixture.Open(0, {}, QString::fromStdString(serialController.PtyPath()));
    QCOMPARE(form.Connection().Engine().Settings().timeout, 600);
    Edit1(form)->setText("2");
    Edit2(form)->setText("3");
    observed = {};
    // Taken as the first ID is asked, on the worker that asks it.
    RecordSentFrames();
    // The observer runs on the worker as each frame is recorded; the settings are copied only on
    // the first frame, while the search timing is in force.
    SetFrameObserver([&form](const SentFrame &) {
        if (SentFrames().size() == 1) observed = form.Connection().Engine().Settings();
    });
    form.BitBtn2Click();
    WaitIdle(form);
    // Cleared so the lambda, which holds a reference to form, cannot run once this test ends.
    SetFrameObserver(nullptr);
    QCOMPARE(observed.timeout, 100);
    QCOMPARE(observed.retries, 1);
    QCOMPARE(FoundDevices(form), QStringList{"2"});
    const core::EngineSettings after = form.Connection().Engine().Settings();
    QCOMPARE(after.timeout, 600);
    QCOMPARE(after.retries, 5);
    QCOMPARE(after.address, uint8_t(1));
    form.close();
    serialController.Stop();
}

void SearchTest::doubleClickSelectsTheDevice() {
    AppFixture fixture;
    fixture.RestartSimulator(Answering({2, 4}));
    TForm1 &form = fixture.Open(1, {{1, "127.0.0.1"}, {4, "127.0.0.1"}});
    form.BitBtn2Click();
    WaitIdle(form);
    QCOMPARE(FoundDevices(form), (QStringList{"2", "4"}));
    // Nothing selected: nothing happens.
    RecordSentFrames();
    form.ListView2DblClick();
    WaitIdle(form);
    QVERIFY(SentFrames().empty());
    QCOMPARE(form.DeviceId, uint8_t(1));

    // Row 1 is "4", since the list holds {"2", "4"} in that order.
    ListView2(form)->topLevelItem(1)->setSelected(true);
    form.ListView2DblClick();
    WaitIdle(form);
    QCOMPARE(form.DeviceId, uint8_t(4));
    QVERIFY(!SentFrames().empty());
    // The pick starts with a listing of the root on the chosen device; every frame of it goes to
    // address 4.
    QCOMPARE(SentFrames()[0].TextFrom(4), std::string("%DirList%%\\"));
    for (int address : Addresses()) QCOMPARE(address, 4);
    QCOMPARE(ListCaptions(form), kSampleRoot);
    QCOMPARE(CB3(form)->currentText(), QStringLiteral("4"));
    // CB4 shows the address given for device 4 at Open.
    QCOMPARE(CB4(form)->currentText(), QStringLiteral("127.0.0.1"));
    QCOMPARE(form.windowTitle(), QStringLiteral("\\"));
    // CB3 shows the device without the set-up running again: the engine
    // keeps the timing the search left.
    QCOMPARE(form.Connection().Engine().Settings().retries, 10);
    QCOMPARE(form.StatusText(1), QStringLiteral("Operation Successful"));
    // Later requests go to device 4.
    ClearSentFrames();
    form.BitBtn7Click();
    WaitIdle(form);
    QVERIFY(!SentFrames().empty());
    for (int address : Addresses()) QCOMPARE(address, 4);
}

// Both rows stop the same search: one through Escape, held from the third ID, the other by closing
// the window.
void SearchTest::searchRunsBesideTheWindow_data() {
    QTest::addColumn<bool>("closing");
    QTest::newRow("Escape stops it") << false;
    QTest::newRow("a close stops it, then the window goes") << true;
}

void SearchTest::searchRunsBesideTheWindow() {
    QFETCH(bool, closing);
    AppFixture fixture;
    // Nobody answers: every ID costs the network's wait.
    fixture.RestartSimulator(Answering({}));
    TForm1 &form = fixture.Open(1);
    form.show();
    Edit1(form)->setText("1");
    Edit2(form)->setText("40");
    escapeFromThirdId = false;
    RecordSentFrames();
    SetFrameObserver([](const SentFrame &) {
        if (SentFrames().size() == 3) escapeFromThirdId = true;
    });
    // The Escape override is set only when not closing; in the close case the flag serves only as
    // the moment to close.
    if (!closing) SetEscapeHeldOverride(&EscapeFromThirdId);
    form.BitBtn2Click();
    // The handler has returned with the search under way: the window goes on
    // painting and taking keys and clicks, and refuses a second request.
    QVERIFY(form.Busy());
    QVERIFY(!CB3(form)->isEnabled());
    // While busy, a second request is refused and the status begins with "Busy".
    form.BitBtn7Click();
    QVERIFY(form.StatusText(1).startsWith(QStringLiteral("Busy")));
    if (closing) {
        QVERIFY(QTest::qWaitFor([] { return escapeFromThirdId.load(); }));
        form.close();
        // The close is held back: the window stays visible with a note until the running search
        // ends, and then it hides.
        QVERIFY(form.isVisible());
        QCOMPARE(form.StatusText(1), QStringLiteral("Closing after the running operation ends..."));
        QTRY_VERIFY(!form.isVisible());
    }
    WaitIdle(form);
    SetFrameObserver(nullptr);
    SetEscapeHeldOverride(nullptr);
    // Stopped between two IDs, far from the range's end; the link's timing
    // is the one after a search.
    QVERIFY2(SentFrames().size() >= 3 && SentFrames().size() <= 10, QByteArray::number(qulonglong(SentFrames().size())));
    QVERIFY(FoundDevices(form).isEmpty());
    // The timing after a search is left even when the search is stopped part way.
    QCOMPARE(form.Connection().Engine().Settings().retries, 10);
    QVERIFY(CB3(form)->isEnabled());
}

QTEST_MAIN(SearchTest)
#include "tst_search.moc"
