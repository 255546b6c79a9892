// The longest time the window's event loop goes without running while it
// downloads a 1 MiB program, lists a folder of 1024 entries and searches
// 100 device IDs over UDP loopback: a 10 ms timer on the window thread notes
// the gaps between its ticks, and what a gap exceeds the timer's interval by
// is time the window could not repaint or take a key.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "app/listing_view.h"
#include "bench/ratio_report.h"
#include "bench/app/window_bench.h"

namespace {

constexpr int kProgramSize = 1024 * 1024;
constexpr int kTickMs = 10;
constexpr int kDownloads = 3;
constexpr int kListings = 3;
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

    // Milliseconds past the tick's interval; -1 when a request failed.
    qint64 Measure(TForm1 &form, int times, const std::function<void()> &start,
                   const std::function<bool()> &succeeded) {
        longestGap_ = 0;
        for (int i = 0; i < times; ++i) {
            bool started = false;
            QTimer::singleShot(3 * kTickMs, &form, [&] {
                measuring_ = true;
                start();
                started = true;
            });
            // The request runs on the window's worker; the event loop goes on
            // here until it has ended.
            while (!started || form.Busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (!succeeded()) return -1;
            // The tick after the request still closes its last gap.
            QElapsedTimer settle;
            settle.start();
            while (settle.elapsed() < 3 * kTickMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            measuring_ = false;
        }
        return std::max<qint64>(0, longestGap_ - kTickMs);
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

void Report(const char *label, qint64 stall) {
    bench::ReportRow(label, stall < 0 ? std::string("(failed)") : QByteArray::number(stall).toStdString(), "<= 10");
}

}  // namespace

int main(int argc, char **argv) {
    UseOffscreenPlatform();
    QApplication app(argc, argv);
    WindowBench window;
    if (!WriteProgram(window.storage.filePath(QStringLiteral("BIG.NC"))) || !WriteBigFolder(window.storage.path()) ||
        !window.Open()) {
        std::fprintf(stderr, "bench_app_stall: set-up failed\n");
        return 1;
    }
    TForm1 &form = *window.form;
    StallMeter meter;

    const qint64 download = meter.Measure(
        form, kDownloads, [&] { form.ReadNcFile(form.DeviceId, QStringLiteral("\\BIG.NC")); },
        [&] { return form.LastTransfer().transfer.code == 0; });
    const QString bigFolder = QStringLiteral("%DirList%%\\BIG\\");
    const qint64 listing = meter.Measure(
        form, kListings, [&] { form.ReadNcDirectory(form.DeviceId, bigFolder); },
        [&] { return form.StatusText(1) == QStringLiteral("Operation Successful"); });
    Control<QLineEdit>(form, "Edit1")->setText(QStringLiteral("0"));
    Control<QLineEdit>(form, "Edit2")->setText(QString::number(kSearchedIds - 1));
    // Device 1 is the one that answers.
    QElapsedTimer searchTime;
    searchTime.start();
    const qint64 search = meter.Measure(form, 1, [&] { form.BitBtn2Click(); }, [&] {
        return Control<QTreeWidget>(form, "ListView2")->topLevelItemCount() == 1;
    });

    const qint64 idle = meter.MeasureIdle(searchTime.elapsed());

    std::printf("\nWindow event loop during %d downloads of 1 MiB, %d listings of %d entries and a search of %d "
                "IDs:\n",
                kDownloads, kListings, kListingMaxEntries, kSearchedIds);
    Report("longest event-loop stall during a 1 MiB download, ms", download);
    Report("longest event-loop stall during a listing of 1024 entries, ms", listing);
    Report("longest event-loop stall during a search of 100 IDs, ms", search);
    // Not a goal: the same measure with the window idle as long as the
    // search took, beside it.
    bench::ReportRow("longest event-loop stall, window idle as long, ms", QByteArray::number(idle).toStdString());
    return download < 0 || listing < 0 || search < 0 ? 1 : 0;
}
