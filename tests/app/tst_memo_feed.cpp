// The memo's feed: text that arrives faster than a text document takes it
// goes in a piece per turn of the event loop, whole and in order, and the
// code that reads the memo or replaces its text never sees half of it. And
// the block decoder that hands it the text of a download or a DNC run, and
// the progress bar that paints with the window, never inside a report.
#include <QApplication>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include "app/gbk_text.h"
#include "app/memo_feed.h"
#include "app/progress_bar.h"
#include "app/text_pane.h"

class MemoFeedTest : public QObject {
    Q_OBJECT
private slots:
    void arrivesWholeWhateverThePieces_data();
    void arrivesWholeWhateverThePieces();
    void oneTurnTakesOnlyAPiece();
    void completeDropAndWhenDone();
    void userStateIsKept();
    void blockDecoderCutAnywhere_data();
    void blockDecoderCutAnywhere();
    void progressBarHoldsAndPaintsLater();
    void feedLeavesTheModifiedMarkAlone();
};

namespace {

QString Lines(qsizetype size) {
    QString text;
    for (int line = 0; text.size() < size; ++line)
        text += QStringLiteral("N%1 G01 X%2.5\r\n").arg(line).arg(line % 97);
    text.truncate(size);
    return text;
}

// The text as the memo shows it when put in one piece.
QString AsOnePiece(const QString &text) {
    QPlainTextEdit memo;
    memo.insertPlainText(text);
    return memo.toPlainText();
}

bool FedOut(const MemoFeed &feed) {
    return QTest::qWaitFor([&] { return !feed.Feeding(); }, 20000);
}

}  // namespace

void MemoFeedTest::arrivesWholeWhateverThePieces_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("appends");
    QTest::newRow("empty") << QString() << 1;
    QTest::newRow("short, one append") << Lines(100) << 1;
    // The first piece ends between a CR and its LF.
    QString split = Lines(5000);
    split[MemoFeed::kMinPiece * 4 - 1] = QLatin1Char('\r');
    split[MemoFeed::kMinPiece * 4] = QLatin1Char('\n');
    QTest::newRow("CR LF across a piece's end") << split << 1;
    QTest::newRow("lone CRs and LFs") << QStringLiteral("A\rB\nC\r\r\nD\n\rE\r").repeated(3000) << 7;
    QTest::newRow("2 MiB in blocks of 512") << Lines(2 * 1024 * 1024) << 4096;
}

void MemoFeedTest::arrivesWholeWhateverThePieces() {
    QFETCH(QString, text);
    QFETCH(int, appends);
    QPlainTextEdit memo;
    MemoFeed feed(&memo);
    // Appended as the window's decoders hand text over: never a CR whose
    // LF comes with the next append.
    const qsizetype step = (text.size() + appends - 1) / appends;
    for (qsizetype at = 0, length = step; at < text.size(); at += length, length = step) {
        if (at + length < text.size() && text.at(at + length - 1) == QLatin1Char('\r')) ++length;
        feed.Append(text.mid(at, length));
        QCoreApplication::processEvents();
    }
    QVERIFY(FedOut(feed));
    QCOMPARE(memo.toPlainText(), AsOnePiece(text));
}

void MemoFeedTest::oneTurnTakesOnlyAPiece() {
    QPlainTextEdit memo;
    MemoFeed feed(&memo);
    const QString text = Lines(2 * 1024 * 1024);
    feed.Append(text);
    // Nothing goes in before the event loop turns; then a piece per turn.
    QCOMPARE(memo.document()->characterCount(), 1);
    QCoreApplication::processEvents();
    QVERIFY(memo.document()->characterCount() > 1);
    QVERIFY(feed.Waiting() > 0);
    QVERIFY(feed.Waiting() < text.size());
    // Then at full pace, nothing more arriving: still one piece a pass, so
    // the window paints and takes keys between them.
    QTest::qWait(2 * MemoFeed::kPieceBudgetMs);
    for (int pass = 0; pass < 3 && feed.Waiting() > MemoFeed::kMaxPiece + 1; ++pass) {
        const qsizetype before = feed.Waiting();
        QCoreApplication::processEvents();
        QVERIFY(before - feed.Waiting() <= MemoFeed::kMaxPiece + 1);
    }
    QVERIFY(FedOut(feed));
}

void MemoFeedTest::completeDropAndWhenDone() {
    QPlainTextEdit memo;
    MemoFeed feed(&memo);
    int done = 0;
    feed.WhenDone([&] { ++done; });
    QCOMPARE(done, 1);  // nothing waited

    const QString first = Lines(600 * 1024);
    feed.Append(first);
    feed.WhenDone([&] { ++done; });
    QCoreApplication::processEvents();
    QCOMPARE(done, 1);
    // A reader of the memo gets all that was given.
    feed.Complete();
    QCOMPARE(done, 2);
    QVERIFY(!feed.Feeding());
    QCOMPARE(memo.toPlainText(), AsOnePiece(first));

    // Text dropped before it went in never shows, also not later.
    memo.clear();
    feed.Append(first);
    feed.WhenDone([&] { ++done; });
    QCoreApplication::processEvents();
    feed.Drop();
    QCOMPARE(done, 3);
    const QString shown = memo.toPlainText();
    QVERIFY(shown.size() < first.size());
    QTest::qWait(50);
    QCOMPARE(memo.toPlainText(), shown);

    // What follows a drop is fed as usual.
    memo.clear();
    feed.Append(QStringLiteral("%\r\nM30\r\n%"));
    QVERIFY(FedOut(feed));
    QCOMPARE(memo.toPlainText(), QStringLiteral("%\nM30\n%"));
}

void MemoFeedTest::userStateIsKept() {
    // What arrives is not the user's edit: the modified mark and the undo
    // setting are as the feed found them.
    for (const bool modified : {false, true}) {
        QPlainTextEdit memo;
        MemoFeed feed(&memo);
        memo.document()->setModified(modified);
        feed.Append(Lines(300 * 1024));
        QCoreApplication::processEvents();
        QVERIFY(FedOut(feed));
        QCOMPARE(memo.document()->isModified(), modified);
        QVERIFY(memo.isUndoRedoEnabled());
    }
}

void MemoFeedTest::blockDecoderCutAnywhere_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("CR LF, LF, lone CR") << QByteArray("A\r\nB\nC\rD") << QStringLiteral("A\nB\nC\nD");
    QTest::newRow("CR CR LF") << QByteArray("A\r\r\nB") << QStringLiteral("A\n\nB");
    QTest::newRow("LF CR") << QByteArray("A\n\rB") << QStringLiteral("A\n\nB");
    QTest::newRow("ends with CR") << QByteArray("A\r") << QStringLiteral("A\n");
    QTest::newRow("only CRs") << QByteArray("\r\r\r") << QStringLiteral("\n\n\n");
    QTest::newRow("GBK beside line ends") << QByteArray("(\xD6\xF7)\r\n\xB3\xCC\r\xD0\xF2")
                                          << QStringLiteral("(主)\n程\n序");
}

void MemoFeedTest::blockDecoderCutAnywhere() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    // Whole, and cut into two blocks at every place: the same text.
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        GbkBlockDecoder decoder;
        QString out = decoder.Decode(bytes.constData(), cut);
        out += decoder.Decode(bytes.constData() + cut, bytes.size() - cut);
        out += decoder.Finish();
        QVERIFY2(out == text, qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(out.toHtmlEscaped())));
    }
    // One byte per block.
    GbkBlockDecoder decoder;
    QString out;
    for (const char byte : bytes) out += decoder.Decode(&byte, 1);
    out += decoder.Finish();
    QCOMPARE(out, text);
}

namespace {

// Counts the paints a widget gets.
class PaintCount final : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

}  // namespace

void MemoFeedTest::progressBarHoldsAndPaintsLater() {
    ProgressBar bar;
    bar.setRange(0, 100);
    bar.resize(400, 24);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    const QProgressBar &shown = bar;
    PaintCount count;
    bar.installEventFilter(&count);

    // A request's start shows at once, and paints with the event loop, not
    // inside the report.
    bar.setValue(0);
    QCOMPARE(shown.value(), 0);
    QTest::qWait(ProgressBar::kIntervalMs + 20);
    count.paints = 0;
    bar.setValue(40);
    QCOMPARE(shown.value(), 40);
    QCOMPARE(count.paints, 0);
    QTRY_VERIFY(count.paints > 0);

    // Within the interval the latest value waits, and the code that asks
    // the bar sees it; then it is shown.
    bar.setValue(50);
    bar.setValue(60);
    QCOMPARE(shown.value(), 40);
    QCOMPARE(bar.value(), 60);
    QVERIFY(bar.Holding());
    QTRY_COMPARE(shown.value(), 60);
    QVERIFY(!bar.Holding());

    // Held, then shown at once: when a request ends, and at the bar's end.
    bar.setValue(70);
    bar.setValue(75);
    QCOMPARE(shown.value(), 60);
    bar.ShowHeld();
    QCOMPARE(shown.value(), 75);
    bar.setValue(80);
    QVERIFY(bar.Holding());
    bar.setValue(100);
    QCOMPARE(shown.value(), 100);
    QVERIFY(!bar.Holding());
    // A held value the timer would show later cannot come back over it.
    QTest::qWait(ProgressBar::kIntervalMs + 20);
    QCOMPARE(shown.value(), 100);
}

void MemoFeedTest::feedLeavesTheModifiedMarkAlone() {
    // Every piece marks the document modified and the feed unmarks it: the
    // pane says nothing of it (the titles would be set twice a piece), and
    // still tells the user's own edits.
    QWidget window;
    TextPane pane(&window);
    QSignalSpy changed(&pane, &TextPane::modificationChanged);
    pane.Feed().Append(Lines(300 * 1024));
    QTRY_VERIFY(!pane.Feed().Feeding());
    QCOMPARE(changed.count(), 0);
    QVERIFY(!pane.IsModified());
    auto *memo = pane.findChild<QPlainTextEdit *>(QStringLiteral("Memo1"));
    memo->insertPlainText(QStringLiteral("M30\r\n"));
    QCOMPARE(changed.count(), 1);
    QVERIFY(pane.IsModified());
}

QTEST_MAIN(MemoFeedTest)
#include "tst_memo_feed.moc"
