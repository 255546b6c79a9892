#include "app/demo_screenshot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <functional>

#include "app/Unit1.h"
#include "app/dialogs.h"
#include "app/escape_key.h"
#include "app/progress_bar.h"
#include "app/restart_dialog.h"

namespace {

// The window's controls the scenes work, by their object names.
QTreeWidget *ListView1(const TForm1 &form) { return form.findChild<QTreeWidget *>(QStringLiteral("ListView1")); }
// The window's own bar: its value() is the latest progress, also while the
// bar holds it back from the screen (the picture shows it once taken).
const ProgressBar *ProgressBar1(const TForm1 &form) {
    return static_cast<const ProgressBar *>(form.findChild<QProgressBar *>(QStringLiteral("ProgressBar1")));
}
QPlainTextEdit *Memo1(const TForm1 &form) { return form.findChild<QPlainTextEdit *>(QStringLiteral("Memo1")); }
QRadioButton *RB1(const TForm1 &form) { return form.findChild<QRadioButton *>(QStringLiteral("RB1")); }

bool SelectItem(TForm1 &form, const QString &caption) {
    const auto found = ListView1(form)->findItems(caption, Qt::MatchExactly, kColumnFile);
    if (found.isEmpty()) return false;
    ListView1(form)->clearSelection();
    found.first()->setSelected(true);
    ListView1(form)->setCurrentItem(found.first());
    form.ListView1Click();
    return true;
}

// The file dialog of a DNC run answers with the scene's program; nothing
// else is asked in these scenes.
class SceneDialogs final : public Dialogs {
public:
    explicit SceneDialogs(QString program) : program_(std::move(program)) {}
    bool Confirm(QWidget *, const QString &, const QString &) override { return true; }
    void Inform(QWidget *, const QString &, const QString &) override {}
    void Error(QWidget *, const QString &, const QString &) override {}
    QString OpenFileName(QWidget *, const QString &, const QString &) override { return program_; }
    QString SaveFileName(QWidget *, const QString &, const QString &) override { return {}; }
    // The restart dialog is shown, set to the scene's restart point, drawn
    // and kept as the scene's picture; then cancelled.
    int ExecModal(QDialog *dialog) override {
        if (auto *restart = qobject_cast<RestartDialog *>(dialog); restart != nullptr) {
            if (restartAction) restartAction(*restart);
            dialog->show();
            QEventLoop loop;
            QTimer::singleShot(300, &loop, &QEventLoop::quit);
            loop.exec();
            picture = dialog->grab();
            dialog->hide();
            return 2;
        }
        return pathDialogResult;
    }

    QPixmap picture;
    std::function<void(RestartDialog &)> restartAction;
    int pathDialogResult = 2;  // the path dialog's answer: Cancel unless a scene says

private:
    QString program_;
};

// The picture of the last scene that was not the window (an image: a
// pixmap cannot live before the application does).
QImage scenePicture;

// Runs the window's event loop until `done` holds or the limit has passed.
bool RunUntil(const std::function<bool()> &done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Until the request the scene started has ended.
bool Idle(TForm1 &form) {
    return RunUntil([&form] { return !form.Busy(); }, 60000);
}

QString WriteSceneProgram() {
    QByteArray program = "%\r\nO0100(FACE MILL PLATE 200X120)\r\nG21 G90 G17 G40 G49 G80\r\nG54\r\nT01 M06\r\n"
                         "S3000 M03\r\nG43 H01 Z50. M08\r\nG00 X0 Y0\r\nG01 Z-2. F300\r\n";
    for (int line = 0; program.size() < 48 * 1024; ++line)
        program += "N" + QByteArray::number(100 + line * 10) + " G01 X" + QByteArray::number(line % 200) + ".000 Y" +
                   QByteArray::number((line / 200) * 4) + ".000 F600\r\n";
    // A second tool part way, so a stopped run has a tool change to go
    // back to.
    program += "G00 Z50.\r\nT02 M06 (DRILL 8.5)\r\nG54 S1200 M03 M08\r\nG43 H02 Z50.\r\n#100=2 (DEPTH)\r\n";
    for (int line = 0; line < 400; ++line)
        program += "N" + QByteArray::number(90000 + line * 10) + " G81 X" + QByteArray::number(line % 20 * 10) +
                   ". Y" + QByteArray::number(line / 20 * 6) + ". Z-#100 R2. F120\r\n";
    program += "M30\r\n%\r\n";
    const QString path = QDir::current().filePath(QStringLiteral("O0100.NC"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(program) != program.size()) return {};
    return path;
}

// The restart dialog after the stopped run: at the line where the run
// stopped (its approach), or at a line inside the drilling cycle (refused).
enum class RestartScene { kNone, kApproach, kRefused };

bool ShowDncScene(TForm1 &form, bool stop, RestartScene restart = RestartScene::kNone) {
    const QString program = WriteSceneProgram();
    if (program.isEmpty()) return false;
    SceneDialogs dialogs(program);
    if (restart == RestartScene::kApproach) dialogs.restartAction = [](RestartDialog &d) { d.findChild<QPushButton *>(QStringLiteral("StoppedLine"))->click(); };
    if (restart == RestartScene::kRefused) {
        // The tenth hole of the cycle: three lines before the program's end
        // are M30, % and the last hole.
        dialogs.restartAction = [](RestartDialog &d) {
            d.ChoosePoint(RestartDialog::kFromLine, d.property("lineCount").toLongLong() - 390);
        };
    }
    InstallDialogs(&dialogs);
    form.BitBtn11Click();
    // A quarter of the program on its way, as an operator would see it: the
    // bar belongs to the run once its program shows in the memo.
    const bool streaming = RunUntil(
        [&form] {
            const ProgressBar *bar = ProgressBar1(form);
            return !Memo1(form)->document()->isEmpty() && bar->maximum() > 1 && bar->value() * 4 >= bar->maximum() &&
                   bar->value() < bar->maximum();
        },
        60000);
    bool ok = streaming;
    if (stop) {
        form.BitBtn12Click();
        ok = ok && RunUntil([&form] { return !form.DncRunning(); }, 60000);
    }
    if (restart != RestartScene::kNone && ok) {
        form.RestartDncClick();
        scenePicture = dialogs.picture.toImage();
        ok = !scenePicture.isNull();
    }
    InstallDialogs(nullptr);
    return ok;
}

// Escape as the stopped download's operator presses it, once a quarter of
// the program has arrived.
std::atomic<bool> escapePressed{false};
bool SceneEscape() { return escapePressed.load(); }

bool QuarterArrived(TForm1 &form) {
    const ProgressBar *bar = ProgressBar1(form);
    return bar->maximum() > 1 && bar->value() * 4 >= bar->maximum() && bar->value() < bar->maximum();
}

// A download of a long program on the controller: under way (and, for
// "refused", a listing asked for meanwhile), stopped with Escape, or failed
// because the file went from the controller after it was listed.
bool ShowDownloadScene(TForm1 &form, const QString &scene, const QString &controllerRoot) {
    const QString folder = controllerRoot + QStringLiteral("/PRG/");
    if (scene == QStringLiteral("download-failed")) {
        if (!SelectItem(form, QStringLiteral("O0001.CNC")) || !QFile::remove(folder + QStringLiteral("O0001.CNC")))
            return false;
        form.ReadNcFile(form.DeviceId, form.CurrentNcPath + form.SelectedFileName);
        return RunUntil([&form] { return !form.Busy(); }, 60000) && !form.LastTransfer().whole;
    }
    QByteArray program = "%\r\nO0200(LONG CONTOUR)\r\n";
    for (int line = 0; program.size() < 4 * 1024 * 1024; ++line)
        program += "N" + QByteArray::number(line) + " G01 X" + QByteArray::number(line % 300) + ".125 Y" +
                   QByteArray::number(line % 170) + ".5 F800\r\n";
    QFile file(folder + QStringLiteral("O0200.NC"));
    if (!file.open(QIODevice::WriteOnly) || file.write(program) != program.size()) return false;
    file.close();
    form.BitBtn7Click();
    if (!Idle(form) || !SelectItem(form, QStringLiteral("PRG"))) return false;
    form.ListView1DblClick();
    if (!Idle(form) || !SelectItem(form, QStringLiteral("O0200.NC"))) return false;
    form.ReadNcFile(form.DeviceId, form.CurrentNcPath + form.SelectedFileName);
    if (!RunUntil([&form] { return QuarterArrived(form); }, 60000)) return false;
    if (scene == QStringLiteral("downloading")) return true;
    if (scene == QStringLiteral("refused")) {
        form.BitBtn7Click();  // ReadNCDeviceDir while the download runs
        return form.Busy();
    }
    SetEscapeHeldOverride(&SceneEscape);
    escapePressed = true;
    const bool ended = RunUntil([&form] { return !form.Busy(); }, 60000);
    SetEscapeHeldOverride(nullptr);
    return ended && !form.LastTransfer().whole;
}


// A new folder whose answer comes after the window gave up (the demo's
// controller answers changes late in this scene): the status and Messages
// as they explain the time-out and what the listing showed.
bool ShowLateChangeScene(TForm1 &form) {
    form.resize(900, form.height());
    SceneDialogs dialogs({});
    dialogs.pathDialogResult = 1;
    InstallDialogs(&dialogs);
    if (!SelectItem(form, QStringLiteral("O0001.CNC"))) return false;
    form.NC1Click();
    const bool ended = Idle(form);
    InstallDialogs(nullptr);
    if (!ended) return false;
    // Let the late answers come in and go unused before the picture.
    RunUntil([] { return false; }, 2500);
    return form.StatusText(1).endsWith(QStringLiteral(": done"));
}

// A download over a serial line so noisy that no two of three reads agree:
// the pane is not taken as the file, and the status and Messages say why.
bool ShowNoisyLineScene(TForm1 &form, const QString &controllerRoot) {
    form.resize(900, form.height());
    // Whole blocks: a frame this long is checked by its checksum only at
    // its start, and the damage past it passes every check of the frame.
    QByteArray program = "%\r\nO0300(NOISY LINE)\r\n";
    for (int line = 0; program.size() < 1536; ++line)
        program += "N" + QByteArray::number(line) + " G01 X" + QByteArray::number(line % 90) + ".5 F600\r\n";
    QFile file(controllerRoot + QStringLiteral("/O0300.NC"));
    if (!file.open(QIODevice::WriteOnly) || file.write(program) != program.size()) return false;
    file.close();
    RB1(form)->setChecked(true);
    for (int tries = 0; tries < 20; ++tries) {
        // The noise spares a listing now and then: two alike are needed.
        form.BitBtn7Click();
        if (!RunUntil([&form] { return !form.Busy(); }, 60000)) return false;
        if (!SelectItem(form, QStringLiteral("O0300.NC"))) continue;
        form.ReadNcFile(form.DeviceId, form.CurrentNcPath + form.SelectedFileName);
        if (!RunUntil([&form] { return !form.Busy(); }, 60000)) return false;
        if (form.StatusText(1).contains(QStringLiteral("all differ"))) return true;
    }
    return false;
}

}  // namespace

bool IsDemoScene(const QString &scene) {
    return scene == QStringLiteral("program") || scene == QStringLiteral("dnc") || scene == QStringLiteral("stopped") ||
           scene == QStringLiteral("restart") || scene == QStringLiteral("restart-refused") ||
           scene == QStringLiteral("downloading") ||
           scene == QStringLiteral("refused") || scene == QStringLiteral("download-stopped") ||
           scene == QStringLiteral("download-failed") || scene == QStringLiteral("late-change") ||
           scene == QStringLiteral("noisy-line");
}

QPixmap GrabDemoScene(TForm1 &form) {
    if (!scenePicture.isNull()) return QPixmap::fromImage(scenePicture);
    // The picture shows the run as far as the worker has reported it, rate
    // panel included.
    form.ShowPendingReports();
    return form.grab();
}

bool ShowDemoScene(TForm1 &form, const QString &scene, const QString &controllerRoot) {
    if (scene == QStringLiteral("noisy-line")) return ShowNoisyLineScene(form, controllerRoot);
    if (scene.startsWith(QStringLiteral("download")) && scene != QStringLiteral("download-failed"))
        return ShowDownloadScene(form, scene, controllerRoot);
    if (scene == QStringLiteral("refused")) return ShowDownloadScene(form, scene, controllerRoot);
    form.BitBtn7Click();
    if (!Idle(form) || !SelectItem(form, QStringLiteral("PRG"))) return false;
    form.ListView1DblClick();
    if (!Idle(form)) return false;
    if (scene == QStringLiteral("download-failed")) return ShowDownloadScene(form, scene, controllerRoot);
    if (scene == QStringLiteral("late-change")) return ShowLateChangeScene(form);
    if (scene == QStringLiteral("dnc")) return ShowDncScene(form, false);
    if (scene == QStringLiteral("stopped")) return ShowDncScene(form, true);
    if (scene == QStringLiteral("restart")) return ShowDncScene(form, true, RestartScene::kApproach);
    if (scene == QStringLiteral("restart-refused")) return ShowDncScene(form, true, RestartScene::kRefused);
    if (!SelectItem(form, QStringLiteral("O0001.CNC"))) return false;
    // Read without the confirmation box the double-click asks.
    form.ReadNcFile(form.DeviceId, form.CurrentNcPath + form.SelectedFileName);
    return RunUntil([&form] { return !form.Busy(); }, 60000) && form.LastTransfer().whole;
}
