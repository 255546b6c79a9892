// TForm1: the main window. It owns which controller is addressed (DeviceId),
// which link carries the frames, the serial port settings and the browsing
// state. Every request (listing, file management, device search, transfers,
// the DNC run) runs on the window's one request worker (app/request_worker.h)
// and reaches the controls through a queue of calls back to the window
// thread; the handlers only ask the user, start the request and show its end.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/listing_view.h"
#include "app/status_panel.h"
#include "app/transfer_flow.h"
#include "nccmd/session.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class ProgressBar;
class QPushButton;
class QRadioButton;
class QSettings;
class QSpinBox;
class QStatusBar;
class QTabWidget;
class QTreeWidget;
class JournalView;
class MessageLog;
class TForm2;
class TForm3;
class DncRun;
struct DncRestartJob;
class FileProgram;
class RequestWorker;
class ConnectionPanel;
class DeviceSearch;
class RemoteBrowser;
class StatusView;
class TextPane;
class MemoFeed;
class WindowQueue;

// The file-open dialog: design values at start; FileName then follows the
// file the user chose last.
struct OpenDialogSettings {
    QString FileName = QStringLiteral("DROPGLUE.CNC");
    QString Filter;  // all files, .cnc files, .nc files
};

// Where the memo's text came from: Ctrl+S writes it back there, and the
// pane's line and the window title name it.
struct MemoSource {
    enum Kind { kNone, kRemote, kLocal, kDncView };
    Kind kind = kNone;
    uint8_t deviceId = 0;  // kRemote, kDncView: the device it came from or went to
    QString path;          // remote path, local file, or the streamed program
    // Empty while the text is a whole program; otherwise why it is not (an
    // unfinished download, the view of a DNC run).
    QString partNote;
};

struct TForm1Options {
    // A serial device to offer and select in CB1 (a pseudo-terminal too).
    QString serialDevice;
    // Non-zero: the controller's UDP port after every preparation of the
    // link (the demo mode's simulator listens on a free port).
    uint16_t udpPort = 0;
    // The settings file to remember things in (INI); empty: the user's
    // settings in the platform's usual place.
    QString settingsFile;
};

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(const TForm1Options &options = {}, QWidget *parent = nullptr);
    ~TForm1() override;

    OpenDialogSettings OpenDialog1;
    ImageList ImageList1;

    // Window state.
    uint8_t DeviceId = 0;
    QString CurrentNcPath = QStringLiteral("\\");
    QString SelectedFileName;

    // The link that carries the frames, the network address and the
    // engine's timing, as the set-up and the link buttons left them.
    const nccmd::Session &Connection() const { return session_; }
    nccmd::Session &Connection() { return session_; }

    // Set-up and link selection.
    void FormCreate();
    void CB1Change();
    void CB2Change();
    void RB1Click();
    void RB2Click();
    void BitBtn1Click();
    void BitBtn9Click();

    // Remote browser. ReadNcDirectory reads the listing on the worker and
    // shows it; `then` gets the result code on the window thread.
    void ReadNcDirectory(uint8_t deviceId, const QString &request, std::function<void(uint8_t)> then = {});
    void BitBtn7Click();
    void BitBtn8Click();
    void ListView1Click();
    void ListView1DblClick();

    // Transfers. Each starts on its worker and returns at once; Busy() stays
    // true until it has ended, and LastTransfer() then says how.
    void ReadNcFile(uint8_t deviceId, const QString &remotePath);
    const TransferOutcome &LastTransfer() const { return lastTransfer_; }
    void BitBtn4Click();
    void BitBtn10Click();

    // Remote file and directory management (popup menu).
    void N5Click();
    void NC1Click();
    void N7Click();

    // Device search and selection.
    void BitBtn2Click();
    void ListView2DblClick();

    // DNC run: Start and Stop.
    void BitBtn11Click();
    void BitBtn12Click();
    // True from Start until the run's worker has ended.
    bool DncRunning() const { return dnc_ != nullptr; }
    // A DNC run from a line of a program, chosen in the restart dialog.
    void RestartDncClick();

    void ShowResultCode(uint8_t code);
    QString StatusText(int panel) const;

    // True while a request is in progress (from its start until the window
    // has shown its end); request actions are refused then.
    bool Busy() const { return busy_; }
    // True while text a download or a DNC run brought is still going into
    // the memo, which may go on after the request has ended; the memo is
    // read-only meanwhile.
    bool MemoFilling() const;
    // Shows now what a running worker has reported so far (its calls wait
    // for their turn behind the window's timers); for code about to read
    // the window's picture of the run.
    void ShowPendingReports();

    // The listing request of the current path, "%DirList%%" + path.
    QString ListingRequest() const;

    // A line for the message log (the network link's send errors and the
    // window's own notes); never for the memo.
    void AddLogLine(const QString &line);

    // The memo holds only part of a program (an aborted or failed download,
    // the view of a DNC run).
    bool MemoIncomplete() const { return !memoSource_.partNote.isEmpty(); }
    const MemoSource &Source() const { return memoSource_; }
    // Ctrl+S: writes the memo back where it came from, through the same
    // questions and refusals as Save As; a text from nowhere goes to Save As.
    void SaveMemo();
    // The popup menu's items enabled as they apply to the selection.
    void UpdateMenuStates();
    // The connection line's text, and the time of the last answer.
    QString ConnectionText() const;
    // What a failure means and what to check, for the message log.
    QString FailureExplanation(uint8_t code) const;
    // Saves the memo to a local file the user picks, asking first when its
    // text is incomplete. True when the file was written.
    bool SaveMemoLocally(QWidget *parent);
    // Before the memo's text is replaced: true when it holds no unsaved
    // edits, or the user saved them locally or chose to discard them.
    bool ConfirmDiscardMemo();

    // F5: reads the current folder again.
    void RefreshListing();
    // Uploads local files into the current folder, one after the other,
    // each through the path dialog; a cancelled dialog ends the rest.
    void UploadLocalFiles(const QStringList &files);

    // Where the journal is read and written.
    QString JournalFile() const;
    // The folder the file dialogs open in.
    QString LocalFolder() const;
    void RememberLocalFile(const QString &file);
    QSettings &Settings() const { return *settings_; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // A storage command of the command layer: delete file, create or delete
    // directory.
    using StorageCommand = uint8_t (*)(nccmd::Session &, uint8_t, const char *);

    // Controls the window's own handlers work, under their form names; each
    // carries its name as its object name too, by which tests and tools
    // find it. The views keep the others (CB1..CB4, RB1, RB2, BitBtn9,
    // Label1..Label7, ListView1, ListView2, Edit1, Edit2, PopupMenu1 and its
    // items, Memo1, MemoTitle, MemoState, the status bar's panels, ...) and
    // are asked through their methods.
    QPushButton *BitBtn1, *BitBtn11, *BitBtn12;
    QPushButton *RestartDncButton;  // "Restart DNC from...", beside BitBtn11
    ProgressBar *ProgressBar1;
    QFrame *GroupBox1;
    // The network wait in milliseconds, remembered.
    QLabel *Label8;
    QSpinBox *NetWait;
    // Read an uploaded or saved-as file back and compare it, remembered.
    QCheckBox *CheckVerify;
    // Beside the memo: the message log and the transfer journal.
    QTabWidget *LogTabs;
    MessageLog *MessageLog1;
    JournalView *JournalView1;
    // The views (app/connection_panel.h, remote_browser.h, text_pane.h,
    // device_search.h, status_view.h).
    ConnectionPanel *connection_ = nullptr;
    RemoteBrowser *browser_ = nullptr;
    TextPane *textPane_ = nullptr;
    MemoFeed *memoFeed_ = nullptr;  // text for Memo1 that is not in it yet
    DeviceSearch *search_ = nullptr;
    std::unique_ptr<StatusView> status_;
    // The path dialog and the address book dialog.
    TForm2 *Form2 = nullptr;
    TForm3 *Form3 = nullptr;

    void BuildControls();
    void BuildLayout();
    void ConnectHandlers();

    bool BeginRequest();  // false (and the user is told) while one runs
    // A listing, command or search on the worker: `work` runs there and
    // reaches the window only through the queue it is given; the window is
    // busy until everything it posted has run. False when none could start.
    bool RunRequest(std::function<void(WindowQueue &window)> work);
    // The window free again after a request; false when a close asked for
    // meanwhile now happens, in place of what would have followed.
    bool RequestEnded();
    // Worker thread: the listing `request` of the device; the result code
    // and the bytes to show.
    struct ListingRead {
        uint8_t code = 0;
        QByteArray bytes;
    };
    ListingRead ReadListing(uint8_t deviceId, const QString &request);
    // Window thread: shows a listing read, as ReadNcDirectory does; its code.
    uint8_t ShowListingRead(const ListingRead &read);
    void SetRequestControlsEnabled(bool enabled);
    void InitEngineForLink();
    // RB1Click and RB2Click: the link that carries the frames from now on,
    // stored in the address book.
    void SelectLink(nccmd::LinkType link);
    void OpenSerialPort(bool english);
    void ShowPath();
    // Refuses, with an error box, a path that is empty or longer than limit
    // GBK bytes, before anything is sent.
    bool CheckRemotePath(const QString &path, int limit, const QString &what);
    // Remembered settings: read before the first set-up, written as they change.
    void RestoreSettings();
    void ConnectSettings();
    void SetMemoSource(const MemoSource &source);
    // The pane's line and the window title after the path, the source or the
    // modified state changed.
    void ShowMemoSource();
    void UpdateConnectionLine();
    // A request's result as the link saw it: the device answered, or not.
    void NoteResult(uint8_t code);
    // "127.0.0.1:2232" or "/dev/ttyS2 at 115200 baud".
    QString LinkAddressText() const;
    // Before the memo goes to the controller as remotePath: refuses the
    // controller's system names, asks about a text that is not a whole
    // program and about a file the listing shows. True to go on.
    bool ControllerWriteAllowed(const QString &remotePath, qsizetype bytes);
    // Refuses, with an error box, a path whose last part is one of the
    // controller's system names. True when refused.
    bool RefusedSystemName(const QString &remotePath);
    // The memo to remotePath on the controller, after the path checks and
    // every question; Save As and Ctrl+S.
    void SaveMemoToController(const QString &remotePath);
    bool WriteMemoToLocalFile(const QString &file, QWidget *parent);
    void DropHeldRate();
    // The memo's whole text, with what its feed still held put in first.
    QString MemoText();
    // Panel 2's note of a transfer or run that ended before its end; stays
    // until the next transfer starts.
    void ShowEndNote(const QString &text);
    // The listing read again after a storage command: an error when it
    // contradicts the controller's success answer. Empty when it agrees.
    QString ListingContradiction(const QString &name, int type, bool shouldExist) const;
    // A change whose answer was lost, judged by the listing read now: the
    // journal's outcome ("done: ..." when the listing shows it done).
    // `before`: the listing the user acted on showed it; `read`: the listing
    // read after the lost answer.
    QString JudgeLostAnswer(uint8_t code, const QString &text, const QString &name, int type, bool shouldExist,
                            bool before, const ListingRead &read);
    // Whether the listing shows `name` as an item of `type` (any case).
    bool Listed(const QString &name, int type) const;
    // What a 0x04 answer to `command` on `path` meant, as a listing tells
    // it ("\PRG\NEWD already exists"); empty when it does not.
    // Clears the memo for a DNC run of the program at `path`.
    void ShowDncView(const QString &path);
    // Worker thread: why the controller refused `command` on `path`, as a
    // listing tells it.
    QString RefusalReason(uint8_t deviceId, StorageCommand command, const QString &path);
    void ShowVerifyForLink();
    void PickNetworkOnFirstStart();
    // A transfer on its worker (app/transfer_run.h), whom it addresses, its
    // start and its end on the window thread.
    class TransferRun;
    friend class TransferRun;
    TransferTarget CurrentTransferTarget();
    // Starts `job` on a worker; `finished` runs on the window thread once it
    // has ended, unless the window is closing. False (and the status says
    // why) when no thread could start.
    bool StartTransfer(const QString &what, TransferTarget target, std::function<TransferOutcome(TransferFlow &)> job,
                       std::function<void(const TransferOutcome &)> finished);
    void TransferEnded();  // the worker's last action
    // The question asked when the window closes during a transfer.
    QString TransferCloseQuestion() const;
    // One upload of a local file; false when the user cancelled the path
    // dialog or a check refused it, else `finished` follows its end.
    bool UploadLocalFile(const QString &localFile, std::function<void(const TransferOutcome &)> finished);
    // One line in the transfer journal; a failure is noted in the log.
    void WriteJournal(const char *operation, const QString &remotePath, const QString &localFile, bool hasData,
                      uint64_t bytes, const std::string &sha256, const QString &result);
    // Reads a decimal integer as the framework's conversion does; shows the
    // framework's conversion error (and gives false) for anything else.
    bool ReadIntegerText(const QString &text, int *value);
    // Sends a management command text, then refreshes the listing, which
    // must show `name` (of the item type) or not, as shouldExist says.
    void SendStorageCommand(StorageCommand command, const QString &text, const char *operation, const QString &name,
                            int type, bool shouldExist);
    // Refuses, with an error box, a command text that is not GBK or longer
    // than the request's text room.
    bool CheckCommandText(const QString &text);

    // The rate panel: a transfer restarts it with done 0.
    void ShowRate(uint64_t done, uint64_t total);
    void ClearRate();

    // DNC run, window side (Unit1_dnc.cpp).
    friend class DncRun;
    friend class RunReports;
    void DncEnded();      // the worker's last action
    // The question asked when the window closes during a run.
    QString DncCloseQuestion() const;
    // The window free again, BitBtn11 enabled; with `letGo` the run's worker
    // still uses the run, which is left to it.
    void FinishDncRun(bool letGo = false);
    // Start's work once the program is settled: the memo, the controls and
    // the worker; with `restart`, the run sends its stream.
    void StartDncRun(std::shared_ptr<const DncRestartJob> restart);
    void SetDncStartEnabled(bool enabled);
    // The restart's program file, open, or null when a box said why not.
    std::shared_ptr<FileProgram> OpenRestartProgram(const QString &path);
    // Ends the running request for good before the window or the link goes
    // away (a transfer as Esc ends it, a run as Stop does): the stop, a
    // bounded wait, then the link cut under the worker if it still runs.
    // Nothing of the request reaches the window afterwards. False when it
    // still had not ended: it keeps using the link.
    bool EndRequestForClose();

    TForm1Options options_;
    bool busy_ = false;
    bool settingUp_ = false;
    bool closePending_ = false;
    bool downloading_ = false;
    bool dncClosing_ = false;   // the user chose to close: the run stops, then the window closes
    bool firstStart_ = false;   // no address book yet when the window opened
    // Runs every request, on the connection it owns. A request that would
    // not end for a close keeps it: it is then let go, never destroyed.
    std::unique_ptr<RequestWorker> worker_;
    bool workerLetGo_ = false;
    // The worker's connection to the addressed controller: both links stay
    // ready, the radio buttons choose the one that carries the frames. The
    // window sets it up only while no request runs.
    nccmd::Session &session_;
    QDateTime lastAnswer_;
    bool lastRequestUnanswered_ = false;
    MemoSource memoSource_;
    std::unique_ptr<QSettings> settings_;
    QString ip_;
    std::unique_ptr<DncRun> dnc_;  // the one run, from Start until its worker ended
    std::unique_ptr<TransferRun> transfer_;  // the one transfer, until its worker ended
    TransferOutcome lastTransfer_;
    // Where the last DNC run stopped in its program file, offered by the
    // restart dialog while the file is as it was then.
    struct DncStopPoint {
        QString path;
        uint64_t programByte = 0;
        qint64 size = -1;
        QDateTime modified;
    } lastDncStop_;
};

// Most characters the link texts may hold (GBK bytes, terminating zero not
// counted): a directory path and a remote file path.
inline constexpr int kMaxNcPathLength = 501;
inline constexpr int kMaxRemotePathLength = 99;

// The message log's line for what the link reported.
QString LinkEventText(const dnclink::LinkEvent &event);
// Panel 1 when a request is refused because a DNC run is streaming.
QString DncRunningRefusalText();

// Asks before the incomplete text of `form`'s memo is written anywhere;
// true when it is whole or the user said yes.
bool IncompleteWriteConfirmed(TForm1 &form, QWidget *parent);

// Parses a device ID as the framework's string-to-integer conversion does;
// false for anything that is not a decimal integer.
bool ParseDeviceIdText(const QString &text, int *value);
