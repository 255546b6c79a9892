// The remote directory browser: root, entering, going up, failures, and how
// a listing is drawn.
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstring>

#include "tests/app/app_fixture.h"
#include "nccmd/nc_protocol.h"

namespace {

// One row of a remote listing as a test describes it: the attribute byte, name, extension and
// size.
struct Entry {
    uint8_t attribute;
    const char *name;  // up to 9 bytes, zero added when shorter
    const char *extension;
    uint32_t size;
};

// Each entry takes 20 bytes: the attribute at 0, the name in 1 to 9, the extension in 10 to 15 and
// a little-endian size in 16 to 19. Bytes after the last entry stay 0xEE, so a partial entry is
// not mere zeros; two entries with extraBytes 10 give 50 bytes.
std::vector<uint8_t> Listing(const std::vector<Entry> &entries, size_t extraBytes = 0) {
    std::vector<uint8_t> bytes(entries.size() * 20 + extraBytes, 0xEE);
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t *e = &bytes[i * 20];
        // This clears the 0xEE fill inside the entry, so a name shorter than its field is followed
        // by zeros.
        std::memset(e, 0, 20);
        e[0] = entries[i].attribute;
        std::memcpy(e + 1, entries[i].name, std::min<size_t>(9, std::strlen(entries[i].name)));
        std::memcpy(e + 10, entries[i].extension, std::min<size_t>(6, std::strlen(entries[i].extension)));
        nccmd::PutLittleEndian32(e + 16, entries[i].size);
    }
    return bytes;
}

}  // namespace

class BrowserTest : public QObject {
    Q_OBJECT
private slots:
    void listingRendering_data();
    void listingRendering();
    void listingCapsAt1024Entries();
    void rootEnterAndUp();
    void upAtRootSendsNothing();
    void failedEntryKeepsTheParent();
    void failedListingKeepsTheItems();
    void clicksRememberFilesOnly();
    void fileDoubleClickAsksFirst();
    void tooLongPathsAreRefusedBeforeSending();
    void listingRunsBesideTheWindow_data();
    void listingRunsBesideTheWindow();
};

void BrowserTest::listingRendering_data() {
    QTest::addColumn<std::vector<uint8_t>>("listing");
    QTest::addColumn<uint32_t>("total");
    // In each row the size is whole KB rounded down, the type is the attribute in decimal and
    // picture is the index of the icon used, or -1 when neither matches.
    QTest::addColumn<QStringList>("rows");  // caption|size|type|picture
    QTest::newRow("empty") << std::vector<uint8_t>{} << 0u << QStringList{};
    // 1023 bytes show as 0 KB, 1024 as 1 KB, 5000 as 4 KB and 2047 as 1 KB. Only 0x10 gets picture
    // 0 here, while 0x11 gets picture 1, and an empty extension leaves the caption without a dot.
    // The total of 80 is four entries of 20 bytes.
    QTest::newRow("kb rounding and types")
        << Listing({{0x20, "O1", "NC", 1023}, {0x20, "O2", "CNC", 1024}, {0x10, "PRG", "", 5000},
                    {0x11, "ODD", "X", 2047}})
        << 80u << QStringList{"O1.NC|0 KB|32|1", "O2.CNC|1 KB|32|1", "PRG|4 KB|16|0", "ODD.X|1 KB|17|1"};
    QTest::newRow("attribute 0 is drawn as a directory")
        << Listing({{0, "ZERO", "TXT", 0}}) << 20u << QStringList{"ZERO|0 KB|0|0"};
    // 50 bytes hold two whole entries and 10 bytes of a third, which is not drawn.
    QTest::newRow("trailing partial entry ignored")
        << Listing({{0x20, "A", "NC", 1}, {0x20, "B", "NC", 2}}, 10) << 50u << QStringList{"A.NC|0 KB|32|1", "B.NC|0 KB|32|1"};
    // A 9-byte name and 6-byte extension leave no zero in their fields, and the caption still ends
    // at each field's end.
    QTest::newRow("name filling its field stops there")
        << Listing({{0x20, "ABCDEFGHI", "NCPRGM", 0}}) << 20u << QStringList{"ABCDEFGHI.NCPRGM|0 KB|32|1"};
    // The name bytes are read as GBK, as the expected caption shows.
    QTest::newRow("GBK name") << Listing({{0x20, "\xd6\xd0\xce\xc4", "NC", 0}}) << 20u
                              << QStringList{QStringLiteral("中文.NC|0 KB|32|1")};
}

void BrowserTest::listingRendering() {
    QFETCH(std::vector<uint8_t>, listing);
    QFETCH(uint32_t, total);
    QFETCH(QStringList, rows);
    QTreeWidget list;
    list.setColumnCount(3);
    // The stale item shows that ShowListing replaces what the list held instead of appending to
    // it.
    list.addTopLevelItem(new QTreeWidgetItem(QStringList{"stale"}));
    ImageList images;
    images.images[0] = QIcon(QPixmap(4, 4));
    QPixmap other(4, 4);
    other.fill(Qt::red);
    // The two icons differ (an unfilled pixmap and a red one) so each row's picture can be told
    // apart.
    images.images[1] = QIcon(other);
    ShowListing(&list, images, listing.data(), total);
    QStringList shown;
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = list.topLevelItem(i);
        // The match is by cacheKey, so it shows which ImageList icon was reused, not just how it
        // looks.
        const int picture = item->icon(0).cacheKey() == images.images[0].cacheKey()   ? 0
                            : item->icon(0).cacheKey() == images.images[1].cacheKey() ? 1
                                                                                       : -1;
        shown.append(QStringLiteral("%1|%2|%3|%4").arg(item->text(0), item->text(1), item->text(2)).arg(picture));
    }
    QCOMPARE(shown, rows);
}

void BrowserTest::listingCapsAt1024Entries() {
    // In 1100 entries, index 1023 is LAST and 1024 is BEYOND; only the first 1024 are drawn, so
    // the final row is LAST.
    std::vector<Entry> entries(1100, Entry{0x20, "F", "NC", 0});
    entries[1023] = Entry{0x20, "LAST", "NC", 0};
    entries[1024] = Entry{0x20, "BEYOND", "NC", 0};
    const auto bytes = Listing(entries);
    QTreeWidget list;
    list.setColumnCount(3);
    ShowListing(&list, ImageList{}, bytes.data(), static_cast<uint32_t>(bytes.size()));
    QCOMPARE(list.topLevelItemCount(), 1024);
    QCOMPARE(list.topLevelItem(1023)->text(0), QStringLiteral("LAST.NC"));
}

void BrowserTest::rootEnterAndUp() {
    AppFixture fixture;
    // SUB is created empty in the served folder before opening, so entering it yields an empty
    // listing.
    QVERIFY(QDir(fixture.StoragePath("PRG")).mkdir("SUB"));
    TForm1 &form = fixture.Open();
    form.BitBtn7Click();
    WaitIdle(form);
    QCOMPARE(form.StatusText(1), QStringLiteral("Operation Successful"));
    QCOMPARE(ListCaptions(form), kSampleRoot);
    QCOMPARE(ProgressBar1(form)->value(), ProgressBar1(form)->maximum());

    QStringList titles, labels;
    auto record = [&] {
        titles.append(form.windowTitle());
        labels.append(Label1(form)->text());
    };
    QVERIFY(ClickItem(form, "PRG"));
    form.ListView1DblClick();
    WaitIdle(form);
    record();
    QVERIFY(ListCaptions(form).contains("O0001.CNC"));
    QVERIFY(ClickItem(form, "SUB"));
    form.ListView1DblClick();
    WaitIdle(form);
    record();
    QCOMPARE(ListView1(form)->topLevelItemCount(), 0);
    form.BitBtn8Click();
    WaitIdle(form);
    record();
    QVERIFY(ListCaptions(form).contains("SUB"));
    form.BitBtn8Click();
    WaitIdle(form);
    record();
    QCOMPARE(form.StatusText(1), QStringLiteral("Operation Successful"));
    QCOMPARE(ListCaptions(form), kSampleRoot);
    // The brackets keep the list's commas out of the macro's arguments. Both the title and Label1
    // follow the path after each of the four steps.
    QCOMPARE(titles, (QStringList{"\\PRG\\", "\\PRG\\SUB\\", "\\PRG\\", "\\"}));
    QCOMPARE(labels, (QStringList{"%DirList%%\\PRG\\", "%DirList%%\\PRG\\SUB\\", "%DirList%%\\PRG\\", "%DirList%%\\"}));
}

void BrowserTest::upAtRootSendsNothing() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    form.BitBtn7Click();
    WaitIdle(form);
    // The marker shows that going up at the root writes no status at all.
    StatusPanel1(form)->setText("marker");
    RecordSentFrames();
    form.BitBtn8Click();
    WaitIdle(form);
    QVERIFY(SentFrames().empty());
    QCOMPARE(form.StatusText(1), QStringLiteral("marker"));
    QCOMPARE(form.CurrentNcPath, QStringLiteral("\\"));
}

void BrowserTest::failedEntryKeepsTheParent() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    form.BitBtn7Click();
    WaitIdle(form);
    // DATA disappears from the served folder after the root was listed, so entering it fails on
    // the controller's side.
    QVERIFY(QDir(fixture.StoragePath("DATA")).removeRecursively());
    QVERIFY(ClickItem(form, "DATA"));
    form.ListView1DblClick();
    WaitIdle(form);
    QCOMPARE(form.StatusText(1), QStringLiteral("0xe2,Open File Error 代码42"));
    // A failed entry leaves the path, title, label and list at the root.
    QCOMPARE(form.CurrentNcPath, QStringLiteral("\\"));
    QCOMPARE(form.windowTitle(), QStringLiteral("\\"));
    QCOMPARE(Label1(form)->text(), QStringLiteral("%DirList%%\\"));
    QCOMPARE(ListCaptions(form), kSampleRoot);
}

void BrowserTest::failedListingKeepsTheItems() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    form.BitBtn7Click();
    WaitIdle(form);
    QVERIFY(ClickItem(form, "PRG"));
    form.ListView1DblClick();
    WaitIdle(form);
    const QStringList inPrg = ListCaptions(form);
    fixture.simulator->Stop();
    form.BitBtn8Click();  // no answer any more
    WaitIdle(form);
    QCOMPARE(form.StatusText(1), QStringLiteral("0xff,Overtime Error 代码5f"));
    // Unlike a failed entry, a failed listing on the way up still moves the path and title, while
    // the list keeps PRG's items.
    QCOMPARE(form.CurrentNcPath, QStringLiteral("\\"));  // the path moves up anyway
    QCOMPARE(form.windowTitle(), QStringLiteral("\\"));
    QCOMPARE(ListCaptions(form), inPrg);
}

void BrowserTest::clicksRememberFilesOnly() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    form.BitBtn7Click();
    WaitIdle(form);
    QVERIFY(ClickItem(form, "PRG"));
    form.ListView1DblClick();
    WaitIdle(form);
    QVERIFY(ClickItem(form, "O0003.NC"));
    QCOMPARE(form.SelectedFileName, QStringLiteral("O0003.NC"));
    form.BitBtn8Click();  // kept across directory changes
    WaitIdle(form);
    QCOMPARE(form.SelectedFileName, QStringLiteral("O0003.NC"));
    // Clicking a directory clears the remembered file name.
    QVERIFY(ClickItem(form, "QVT"));
    QVERIFY(form.SelectedFileName.isEmpty());
    // Several selected: the first in list order counts.
    ListView1(form)->topLevelItem(2)->setSelected(true);
    ListView1(form)->topLevelItem(1)->setSelected(true);
    form.ListView1Click();
    QVERIFY(form.SelectedFileName.isEmpty());
}

void BrowserTest::fileDoubleClickAsksFirst() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    form.BitBtn7Click();
    WaitIdle(form);
    QVERIFY(ClickItem(form, "PRG"));
    form.ListView1DblClick();
    WaitIdle(form);
    QVERIFY(ClickItem(form, "O0003.NC"));
    fixture.dialogs.confirmAnswer = false;
    // With the confirmation refused, no frame goes out and the selection stays.
    RecordSentFrames();
    form.ListView1DblClick();
    WaitIdle(form);
    QVERIFY(SentFrames().empty());
    QCOMPARE(fixture.dialogs.shown.size(), 1);
    QCOMPARE(fixture.dialogs.shown[0].title, QStringLiteral("读远程文件？"));
    QCOMPARE(fixture.dialogs.shown[0].text, QStringLiteral("确定读取远程文件吗？：\\PRG\\O0003.NC"));
    QCOMPARE(form.SelectedFileName, QStringLiteral("O0003.NC"));

    fixture.dialogs.confirmAnswer = true;
    form.ListView1DblClick();
    WaitIdle(form);
    QVERIFY(!SentFrames().empty());
    // The first four payload bytes are the header number, and the remote path follows as plain
    // text.
    QCOMPARE(SentFrames().front().TextFrom(4), std::string("\\PRG\\O0003.NC"));
    QCOMPARE(form.StatusText(1), QStringLiteral("Operation Successful"));
}

void BrowserTest::tooLongPathsAreRefusedBeforeSending() {
    AppFixture fixture;
    TForm1 &form = fixture.Open();
    form.BitBtn7Click();
    WaitIdle(form);
    RecordSentFrames();
    // A path one name short of the directory limit, then a name that would
    // cross it; and a file path beyond the remote path limit.
    form.CurrentNcPath = QStringLiteral("\\") + QString(496, QChar('A')) + QStringLiteral("\\");
    QVERIFY(ClickItem(form, "PRG"));
    form.ListView1DblClick();
    WaitIdle(form);
    QVERIFY(SentFrames().empty());
    QCOMPARE(fixture.dialogs.shown.size(), 1);
    QCOMPARE(fixture.dialogs.shown[0].kind, QStringLiteral("error"));
    QCOMPARE(form.CurrentNcPath.size(), 498);

    form.CurrentNcPath = QStringLiteral("\\") + QString(90, QChar('B')) + QStringLiteral("\\");
    ListView1(form)->clear();
    // The list is replaced with a hand-made file row so the click finds a file at the longer path.
    ListView1(form)->addTopLevelItem(new QTreeWidgetItem(QStringList{"O0001.CNC", "0 KB", "32"}));
    QVERIFY(ClickItem(form, "O0001.CNC"));  // 92 + 9 = 101 characters
    form.ListView1DblClick();
    WaitIdle(form);
    QVERIFY(SentFrames().empty());
    QCOMPARE(fixture.dialogs.shown.size(), 2);
    QCOMPARE(fixture.dialogs.shown[1].kind, QStringLiteral("error"));
}

void BrowserTest::listingRunsBesideTheWindow_data() {
    QTest::addColumn<bool>("closing");
    QTest::newRow("the window goes on meanwhile") << false;
    QTest::newRow("a close waits for it, then the window goes") << true;
}

void BrowserTest::listingRunsBesideTheWindow() {
    QFETCH(bool, closing);
    AppFixture fixture;
    ncsim::Options options;
    // A 50 ms delay per answer keeps the listing running long enough to observe the window during
    // it.
    options.delayMs = 50;  // each answer keeps the listing waiting
    fixture.RestartSimulator(options);
    TForm1 &form = fixture.Open();
    form.show();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // Each 10 ms tick is counted only while the event loop runs, so the count shows the window
    // stayed responsive.
    ticker.start(10);
    form.BitBtn7Click();
    // The handler has returned before the answer: the listing is on the
    // worker, and the window refuses a second request meanwhile.
    QVERIFY(form.Busy());
    QVERIFY(ListCaptions(form).isEmpty());
    form.BitBtn7Click();
    QVERIFY(form.StatusText(1).startsWith(QStringLiteral("Busy")));
    // A close during the listing is put off: the window stays visible with a closing status and
    // hides only after the listing ends, which QTRY_VERIFY polls for.
    if (closing) {
        form.close();
        QVERIFY(form.isVisible());
        QCOMPARE(form.StatusText(1), QStringLiteral("Closing after the running operation ends..."));
        QTRY_VERIFY(!form.isVisible());
    }
    WaitIdle(form);
    // The window's timer kept running while the listing was read, and the
    // listing arrived whole.
    QVERIFY(ticks >= 3);
    QCOMPARE(ListCaptions(form), kSampleRoot);
    QCOMPARE(form.StatusText(1), QStringLiteral("Operation Successful"));
}

// QTEST_MAIN creates the application and runs each private slot. The moc include is needed because
// the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(BrowserTest)
#include "tst_browser.moc"
