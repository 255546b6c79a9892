// How long the window cannot repaint or take a key while it downloads a
// 1 MiB program, lists a folder of 1024 entries and searches 100 device IDs
// over UDP loopback. Two measures:
// - the longest single event the window thread handles (a paint, a timer,
//   a report from the worker, a feed of the memo) in each request, the
//   median of the requests' as the goal: what the window's own work costs
//   it;
// - the longest gap between the ticks of a 10 ms timer on the window
//   thread, past the interval: that and whatever else the machine did to
//   the window thread meanwhile (it is shown for an idle window too).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/listing_view.h"
#include "bench/ratio_report.h"
#include "bench/app/window_bench.h"

namespace {

// The application whose every event delivery on the window thread is
// timed: the longest that the outermost delivery took since the last reset.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override {
        // The worker's thread delivers events too (its whole request is one):
        // only the window's own are timed, and only it counts the depth.
        if (QThread::currentThread() != thread()) return QApplication::notify(receiver, event);
        if (depth_++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        QElapsedTimer took;
        took.start();
        const bool handled = QApplication::notify(receiver, event);
        longest_ = std::max(longest_, took.elapsed());
        --depth_;
        return handled;
    }

    qint64 TakeLongest() { return std::exchange(longest_, 0); }

private:
    int depth_ = 0;
    qint64 longest_ = 0;
};

constexpr int kProgramSize = 1024 * 1024;
constexpr int kTickMs = 10;
// Each request's longest event is measured; the goal row is their median.
// The machine's other work only ever lengthens an event (the idle row shows
// it stalling an idle window by tens of milliseconds now and then): the
// median says what the window's own work costs, the worst is shown beside.
constexpr int kDownloads = 5;
constexpr int kListings = 5;
constexpr int kSearches = 3;
// IDs 0 to 99; only device 1 answers, each other ID costs one network wait.
constexpr int kSearchedIds = 100;

bool WriteProgram(const QString &path) {
    QByteArray program;
    program.reserve(kProgramSize);
    for (int line = 0; program.size() < kProgramSize; ++line)
        program += "N" + QByteArray::number(line) + " G01 X" + QByteArray::number(line % 500) + ".5 Y-2.25 F300\r\n";
    program.truncate(kProgramSize);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(program) == program.size();
}

// A folder BIG holding a full listing's worth of files.
bool WriteBigFolder(const QString &root) {
    if (!QDir(root).mkdir(QStringLiteral("BIG"))) return false;
    for (int i = 0; i < kListingMaxEntries; ++i) {
        QFile file(root + QStringLiteral("/BIG/F%1.NC").arg(i, 4, 10, QChar('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write("%\r\nM30\r\n%\r\n") <= 0) return false;
    }
    return true;
}

// Measures the longest gap between the ticks of a timer on the window
// thread while the requests that `start` begins run, `times` times over.
class StallMeter {
public:
    StallMeter() {
        clock_.start();
        ticker_.setTimerType(Qt::PreciseTimer);
        ticker_.setInterval(kTickMs);
        QObject::connect(&ticker_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            if (measuring_) longestGap_ = std::max(longestGap_, now - lastTick_);
            lastTick_ = now;
        });
        ticker_.start();
    }

    struct Stall {
        // The longest event of each request, ms: the median of them and the
        // worst. -1 when a request failed.
        qint64 event = -1;
        qint64 worstEvent = -1;
        qint64 gap = -1;  // the longest gap past the tick's interval, ms
    };

    Stall Measure(TimedApplication &app, TForm1 &form, int times, const std::function<void()> &start,
                  const std::function<bool()> &succeeded) {
        longestGap_ = 0;
        std::vector<qint64> longestEvents;
        for (int i = 0; i < times; ++i) {
            bool started = false;
            QTimer::singleShot(3 * kTickMs, &form, [&] {
                measuring_ = true;
                app.TakeLongest();
                start();
                started = true;
            });
            // The request runs on the window's worker; the event loop goes on
            // here until it has ended and the memo holds what it brought.
            while (!started || form.Busy() || form.MemoFilling())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (!succeeded()) return {};
            // The tick after the request still closes its last gap.
            QElapsedTimer settle;
            settle.start();
            while (settle.elapsed() < 3 * kTickMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            measuring_ = false;
            longestEvents.push_back(app.TakeLongest());
        }
        std::sort(longestEvents.begin(), longestEvents.end());
        return {longestEvents[longestEvents.size() / 2], longestEvents.back(), std::max<qint64>(0, longestGap_ - kTickMs)};
    }

    // The same measure with no request running, for as long: what the
    // machine's other work alone costs the window.
    qint64 MeasureIdle(qint64 milliseconds) {
        longestGap_ = 0;
        measuring_ = true;
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        measuring_ = false;
        return std::max<qint64>(0, longestGap_ - kTickMs);
    }

private:
    QElapsedTimer clock_;
    QTimer ticker_;
    qint64 lastTick_ = 0;
    qint64 longestGap_ = 0;
    bool measuring_ = false;
};

void Report(const std::string &what, int times, StallMeter::Stall stall) {
    const std::string label = "longest event on the window thread during " + what + ", ms";
    if (stall.event < 0) {
        bench::ReportRow(label, "(failed)", "<= 10");
        return;
    }
    bench::ReportRow(label, QByteArray::number(stall.event).toStdString(), "<= 10");
    bench::ReportRow("  the worst of the " + std::to_string(times) + ", ms", QByteArray::number(stall.worstEvent).toStdString());
    bench::ReportRow("  longest event-loop gap meanwhile, ms", QByteArray::number(stall.gap).toStdString());
}

}  // namespace

int main(int argc, char **argv) {
    UseOffscreenPlatform();
    TimedApplication app(argc, argv);
    WindowBench window;
    if (!WriteProgram(window.storage.filePath(QStringLiteral("BIG.NC"))) || !WriteBigFolder(window.storage.path()) ||
        !window.Open()) {
        std::fprintf(stderr, "bench_app_stall: set-up failed\n");
        return 1;
    }
    TForm1 &form = *window.form;
    StallMeter meter;

    const StallMeter::Stall download = meter.Measure(
        app, form, kDownloads, [&] { form.ReadNcFile(form.DeviceId, QStringLiteral("\\BIG.NC")); },
        [&] { return form.LastTransfer().transfer.code == 0; });
    const QString bigFolder = QStringLiteral("%DirList%%\\BIG\\");
    const StallMeter::Stall listing = meter.Measure(
        app, form, kListings, [&] { form.ReadNcDirectory(form.DeviceId, bigFolder); },
        [&] { return form.StatusText(1) == QStringLiteral("Operation Successful"); });
    Control<QLineEdit>(form, "Edit1")->setText(QStringLiteral("0"));
    Control<QLineEdit>(form, "Edit2")->setText(QString::number(kSearchedIds - 1));
    // Device 1 is the one that answers.
    QElapsedTimer searchTime;
    searchTime.start();
    const StallMeter::Stall search = meter.Measure(app, form, kSearches, [&] { form.BitBtn2Click(); }, [&] {
        return Control<QTreeWidget>(form, "ListView2")->topLevelItemCount() == 1;
    });

    const qint64 idle = meter.MeasureIdle(searchTime.elapsed());

    std::printf("\nWindow event loop during %d downloads of 1 MiB, %d listings of %d entries and %d searches of %d "
                "IDs:\n",
                kDownloads, kListings, kListingMaxEntries, kSearches, kSearchedIds);
    Report("a 1 MiB download", kDownloads, download);
    Report("a listing of 1024 entries", kListings, listing);
    Report("a search of 100 IDs", kSearches, search);
    // Not a goal: the gap with the window idle as long as the search took,
    // which is the machine's alone.
    bench::ReportRow("longest event-loop gap, window idle as long, ms", QByteArray::number(idle).toStdString());
    return download.event < 0 || listing.event < 0 || search.event < 0 ? 1 : 0;
}
