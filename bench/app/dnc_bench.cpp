// Bytes per second of a 4 MiB DNC run through the window (worker thread,
// memo, progress bar, rate panel) against a simulated controller that never
// answers busy, as a ratio to the same run through `dncctl dnc` in the same
// run: how much the window's display of the stream costs the stream. And a
// 1 MiB download into the window's text pane against `dncctl get` of the
// same file, to the transfer's end and (not a goal) until the pane holds
// the whole text. The window and dncctl take turns, round by round.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "app/address_book.h"
#include "app/dialogs.h"
#include "bench/app/window_bench.h"
#include "bench/paired_runs.h"
#include "bench/run_program.h"

namespace {

constexpr int kProgramSize = 4 * 1024 * 1024;
constexpr int kDownloadSize = 1024 * 1024;
constexpr int kRounds = 7;
const char *const kDownloadName = "\\DOWN.NC";

// The file dialog always answers with the program; nothing else is asked.
class ProgramDialogs final : public Dialogs {
public:
    QString program;
    bool Confirm(QWidget *, const QString &, const QString &) override { return true; }
    void Inform(QWidget *, const QString &, const QString &) override {}
    void Error(QWidget *, const QString &, const QString &) override {}
    QString OpenFileName(QWidget *, const QString &, const QString &) override { return program; }
    QString SaveFileName(QWidget *, const QString &, const QString &) override { return {}; }
    int ExecModal(QDialog *) override { return 2; }
};

struct Setup {
    WindowBench window;
    ProgramDialogs dialogs;
};

Setup *setup = nullptr;

// The processor both ends of the link run on: the simulator's thread, the
// window's request worker and dncctl. The window's own thread runs on
// another one where there is one, as on any machine with a processor for
// the display: left free, the system at times puts it beside the link and
// the run pays for the display.
int linkProcessor = -1;

// NC text, as the memo would show it.
QByteArray ProgramText(int size) {
    QByteArray program;
    program.reserve(size);
    for (int line = 0; program.size() < size; ++line)
        program += "N" + QByteArray::number(line) + " G01 X" + QByteArray::number(line % 500) + ".5 Y-2.25 F300\r\n";
    program.truncate(size);
    return program;
}

bool WriteFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool Prepare() {
    setup = new Setup;
    setup->dialogs.program = setup->window.work.filePath(QStringLiteral("PROGRAM.NC"));
    if (!WriteFile(setup->dialogs.program, ProgramText(kProgramSize))) return false;
    if (!WriteFile(setup->window.storage.filePath(QStringLiteral("DOWN.NC")), ProgramText(kDownloadSize))) return false;
    InstallDialogs(&setup->dialogs);
    // The simulator's thread starts here and keeps the processor.
    const bench::OnOneProcessor link;
    linkProcessor = link.Processor();
    return setup->window.Open();
}

bool RunDncctl(std::vector<std::string> command) {
    std::vector<std::string> args = {DNCCTL_PATH, "--udp",
                                     "127.0.0.1:" + std::to_string(setup->window.simulator->UdpPort())};
    args.insert(args.end(), command.begin(), command.end());
    const bench::OnOneProcessor link(linkProcessor);
    return bench::RunProgram(std::move(args), bench::QuietErrors());
}

// Start pressed, and the window's own event loop until the run has ended
// and the window shows its end.
bool WindowDnc() {
    TForm1 &form = *setup->window.form;
    form.BitBtn11Click();
    while (form.DncRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return form.StatusText(1) == QStringLiteral("Operation Successful");
}

// A download into the text pane, as a double click on the file starts it,
// until the window takes requests again, or also until the pane holds the
// whole text.
bool WindowDownload(bool untilShown) {
    TForm1 &form = *setup->window.form;
    form.ReadNcFile(form.DeviceId, QString::fromLatin1(kDownloadName));
    while (form.Busy() || (untilShown && form.MemoFilling()))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return form.LastTransfer().transfer.Succeeded();
}

}  // namespace

int main(int argc, char **argv) {
    UseOffscreenPlatform();
    QApplication app(argc, argv);
    if (!Prepare()) {
        std::fprintf(stderr, "bench_app_dnc: set-up failed\n");
        return 1;
    }
    const bench::OnOneProcessor display(bench::OtherProcessor(linkProcessor));
    const std::string program = setup->dialogs.program.toStdString();
    const std::string got = setup->window.work.filePath(QStringLiteral("got.nc")).toStdString();
    std::printf("The window and dncctl turn about, %d rounds each; the link's both ends on processor %d:\n",
                kRounds, linkProcessor);
    bench::ReportPaired("DNC run of 4 MiB: window bytes/s / dncctl dnc bytes/s",
                        bench::MeasurePaired(kRounds, WindowDnc, [&] { return RunDncctl({"dnc", program}); }),
                        ">= 0.95");
    const auto dncctlGet = [&] { return RunDncctl({"get", kDownloadName, got}); };
    bench::ReportPaired("download of 1 MiB: window bytes/s / dncctl get bytes/s",
                        bench::MeasurePaired(kRounds, [] { return WindowDownload(false); }, dncctlGet), ">= 0.9");
    bench::ReportPaired("  the same until the pane holds all of it",
                        bench::MeasurePaired(kRounds, [] { return WindowDownload(true); }, dncctlGet));
    delete setup;
    InstallDialogs(nullptr);
    return 0;
}
