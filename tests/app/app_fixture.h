// What the window tests share: a private working directory, a simulated
// controller on a free loopback port serving a folder the test fills, boxes
// answered by script, and a record of every frame the window sends.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QToolButton>
#include <QString>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "app/Unit1.h"
#include "app/Unit2.h"
#include "app/Unit3.h"
#include "app/journal_view.h"
#include "app/message_log.h"
#include "app/status_panel.h"
#include "app/dialogs.h"
#include "app/handed_call.h"
#include "ncsim/simulator.h"

struct ShownBox {
    QString kind;  // "confirm", "ask", "inform", "error", "unsaved"
    QString title;
    QString text;
};

class ScriptedDialogs final : public Dialogs {
public:
    QList<ShownBox> shown;
    bool confirmAnswer = true;
    // When set, answers the questions (confirm and ask) in place of
    // confirmAnswer, each seeing the box being asked.
    std::function<bool(const ShownBox &)> answer;
    QString openFileAnswer;  // empty: the user cancels
    QString saveFileAnswer;
    QString lastInitialName;  // the name a file dialog was opened with
    UnsavedAnswer unsavedAnswer = UnsavedAnswer::Discard;
    // Called when the unsaved-edits question is asked, before it is answered.
    std::function<void()> onUnsaved;
    std::function<int(QDialog *)> modal = [](QDialog *) { return 2; };

    bool Confirm(QWidget *, const QString &title, const QString &text) override;
    bool Ask(QWidget *, const QString &title, const QString &text) override;
    void Inform(QWidget *, const QString &title, const QString &text) override;
    void Error(QWidget *, const QString &title, const QString &text) override;
    QString OpenFileName(QWidget *, const QString &initialName, const QString &) override;
    QString SaveFileName(QWidget *, const QString &initialName, const QString &) override;
    UnsavedAnswer AskUnsaved(QWidget *, const QString &title, const QString &text) override;
    int ExecModal(QDialog *dialog) override { return modal(dialog); }

    QStringList Texts() const;
};

// One frame as the window sent it.
struct SentFrame {
    uint8_t address;
    uint8_t function;  // 0x24 read, 0x25 write
    uint16_t length;   // payload length
    uint32_t number;   // the first header number (block number)
    std::vector<uint8_t> payload;

    uint32_t Header(size_t offset) const;  // big-endian number at offset
    std::string TextFrom(size_t offset) const;
};

// Called with each frame just before it goes out, on the thread that sends
// it (a DNC run's worker too); null removes it.
void SetFrameObserver(std::function<void(const SentFrame &)> observer);

// Frames sent since the last ClearSentFrames (a failed try that is
// repeated shows up once per try).
const std::vector<SentFrame> &SentFrames();
void ClearSentFrames();
// Puts the recorder between the engine and the link; set-up and the link
// buttons register the plain link again.
void RecordSentFrames();

// Builds a 4040-byte address book image.
std::vector<uint8_t> AddressBookImage(uint8_t linkKind, const std::map<int, std::string> &addresses);
void WriteFileBytes(const QString &path, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> ReadFileBytes(const QString &path);

class AppFixture {
public:
    // Enters a fresh working directory and starts the simulator serving the
    // sample tree (or an empty folder). The window's settings and the
    // journal live in the working directory.
    explicit AppFixture(bool sampleTree = true);
    ~AppFixture();

    // Writes IpAddr.dat (device 1 at the simulator, unless given) and opens
    // the window on it.
    TForm1 &Open(uint8_t linkKind = 1, std::map<int, std::string> addresses = {{1, "127.0.0.1"}},
                 const QString &serialDevice = {});

    // Replaces the simulator by one with these options, serving the same
    // folder on a fresh port; call before Open.
    void RestartSimulator(ncsim::Options options);

    // Opens the window again on the same working directory, settings and
    // journal, as a restart of the program would.
    TForm1 &Reopen();
    TForm1Options Options() const;
    QString SettingsFile() const { return WorkPath(QStringLiteral("dncpanel.conf")); }
    QString JournalFile() const { return WorkPath(QStringLiteral("journal.tsv")); }

    QString StoragePath(const QString &relative = {}) const;
    QString WorkPath(const QString &relative = {}) const;

    ScriptedDialogs dialogs;
    std::unique_ptr<ncsim::Simulator> simulator;
    std::unique_ptr<TForm1> form;

private:
    QString oldDirectory_;
    QTemporaryDir work_;
    QTemporaryDir storage_;
};

// Every request runs on the window's worker: waits, with the window's events
// going on, until the request in progress has ended and the memo holds all it
// brought (a failure is recorded when that takes more than a minute).
void WaitIdle(TForm1 &form);
// A download as the window starts it, waited for; its result code.
uint8_t Download(TForm1 &form, const QString &remotePath);
// Runs `action` on the window thread and waits for it: what a test's Escape
// test (called on the transfer's worker) does to the window.
void OnWindowThread(const std::function<void()> &action);

// The window's control of this object name, never one of its dialogs' (they
// have controls of the same names); the test stops when there is none.
template <class T>
T *Control(const TForm1 &form, const char *name) {
    for (T *control : form.findChildren<T *>(QLatin1String(name))) {
        if constexpr (std::is_base_of_v<QWidget, T>) {
            // A popup menu and a dialog of the window are windows of their own.
            const bool own = control->window() == &form || (control->isWindow() && control->parentWidget() == &form);
            if (!own) continue;
        }
        return control;
    }
    qFatal("the window has no control named %s", name);
}

// A dialog's control of this object name; the test stops when there is none.
template <class T>
T *Child(const QWidget &dialog, const char *name) {
    if (T *control = dialog.findChild<T *>(QLatin1String(name))) return control;
    qFatal("the dialog has no control named %s", name);
}

// The window's controls by their object names.
inline QLabel *Label1(const TForm1 &form) { return Control<QLabel>(form, "Label1"); }
inline QLabel *Label2(const TForm1 &form) { return Control<QLabel>(form, "Label2"); }
inline QLabel *Label3(const TForm1 &form) { return Control<QLabel>(form, "Label3"); }
inline QLabel *Label4(const TForm1 &form) { return Control<QLabel>(form, "Label4"); }
inline QLabel *Label5(const TForm1 &form) { return Control<QLabel>(form, "Label5"); }
inline QLabel *Label6(const TForm1 &form) { return Control<QLabel>(form, "Label6"); }
inline QLabel *Label7(const TForm1 &form) { return Control<QLabel>(form, "Label7"); }
inline QLabel *Label8(const TForm1 &form) { return Control<QLabel>(form, "Label8"); }
inline QLabel *MemoTitle(const TForm1 &form) { return Control<QLabel>(form, "MemoTitle"); }
inline QLabel *MemoState(const TForm1 &form) { return Control<QLabel>(form, "MemoState"); }
inline QLabel *ConnectionLine(const TForm1 &form) { return Control<QLabel>(form, "ConnectionLine"); }
inline QComboBox *CB1(const TForm1 &form) { return Control<QComboBox>(form, "CB1"); }
inline QComboBox *CB2(const TForm1 &form) { return Control<QComboBox>(form, "CB2"); }
inline QComboBox *CB3(const TForm1 &form) { return Control<QComboBox>(form, "CB3"); }
inline QComboBox *CB4(const TForm1 &form) { return Control<QComboBox>(form, "CB4"); }
inline QPushButton *BitBtn1(const TForm1 &form) { return Control<QPushButton>(form, "BitBtn1"); }
inline QPushButton *BitBtn2(const TForm1 &form) { return Control<QPushButton>(form, "BitBtn2"); }
inline QPushButton *BitBtn4(const TForm1 &form) { return Control<QPushButton>(form, "BitBtn4"); }
inline QPushButton *BitBtn7(const TForm1 &form) { return Control<QPushButton>(form, "BitBtn7"); }
inline QPushButton *BitBtn8(const TForm1 &form) { return Control<QPushButton>(form, "BitBtn8"); }
inline QPushButton *BitBtn9(const TForm1 &form) { return Control<QPushButton>(form, "BitBtn9"); }
inline QPushButton *BitBtn10(const TForm1 &form) { return Control<QPushButton>(form, "BitBtn10"); }
inline QPushButton *BitBtn11(const TForm1 &form) { return Control<QPushButton>(form, "BitBtn11"); }
inline QPushButton *BitBtn12(const TForm1 &form) { return Control<QPushButton>(form, "BitBtn12"); }
inline QPushButton *RestartDncButton(const TForm1 &form) { return Control<QPushButton>(form, "RestartDncButton"); }
inline QRadioButton *RB1(const TForm1 &form) { return Control<QRadioButton>(form, "RB1"); }
inline QRadioButton *RB2(const TForm1 &form) { return Control<QRadioButton>(form, "RB2"); }
inline QTreeWidget *ListView1(const TForm1 &form) { return Control<QTreeWidget>(form, "ListView1"); }
inline QTreeWidget *ListView2(const TForm1 &form) { return Control<QTreeWidget>(form, "ListView2"); }
inline QPlainTextEdit *Memo1(const TForm1 &form) { return Control<QPlainTextEdit>(form, "Memo1"); }
inline QLineEdit *Edit1(const TForm1 &form) { return Control<QLineEdit>(form, "Edit1"); }
inline QLineEdit *Edit2(const TForm1 &form) { return Control<QLineEdit>(form, "Edit2"); }
inline QProgressBar *ProgressBar1(const TForm1 &form) { return Control<QProgressBar>(form, "ProgressBar1"); }
inline QStatusBar *StatusBar1(const TForm1 &form) { return Control<QStatusBar>(form, "StatusBar1"); }
inline StatusPanel *StatusPanel0(const TForm1 &form) { return Control<StatusPanel>(form, "StatusPanel0"); }
inline StatusPanel *StatusPanel1(const TForm1 &form) { return Control<StatusPanel>(form, "StatusPanel1"); }
inline StatusPanel *StatusPanel2(const TForm1 &form) { return Control<StatusPanel>(form, "StatusPanel2"); }
inline QMenu *PopupMenu1(const TForm1 &form) { return Control<QMenu>(form, "PopupMenu1"); }
inline QAction *N1(const TForm1 &form) { return Control<QAction>(form, "N1"); }
inline QAction *N2(const TForm1 &form) { return Control<QAction>(form, "N2"); }
inline QAction *N4(const TForm1 &form) { return Control<QAction>(form, "N4"); }
inline QAction *N5(const TForm1 &form) { return Control<QAction>(form, "N5"); }
inline QAction *NC1(const TForm1 &form) { return Control<QAction>(form, "NC1"); }
inline QAction *N7(const TForm1 &form) { return Control<QAction>(form, "N7"); }
inline QFrame *GroupBox1(const TForm1 &form) { return Control<QFrame>(form, "GroupBox1"); }
inline QSpinBox *NetWait(const TForm1 &form) { return Control<QSpinBox>(form, "NetWait"); }
inline QCheckBox *CheckVerify(const TForm1 &form) { return Control<QCheckBox>(form, "CheckVerify"); }
inline QTabWidget *LogTabs(const TForm1 &form) { return Control<QTabWidget>(form, "LogTabs"); }
inline MessageLog *MessageLog1(const TForm1 &form) { return Control<MessageLog>(form, "MessageLog1"); }
inline JournalView *JournalView1(const TForm1 &form) { return Control<JournalView>(form, "JournalView1"); }
inline TForm2 *Form2(const TForm1 &form) { return Control<TForm2>(form, "Form2"); }
inline TForm3 *Form3(const TForm1 &form) { return Control<TForm3>(form, "Form3"); }

// Selects the item with this caption in ListView1 as a click does.
bool ClickItem(TForm1 &form, const QString &caption);
QStringList ListCaptions(const TForm1 &form);

// The root of the sample tree as the controller lists it.
inline const QStringList kSampleRoot{"DATA", "PRG", "QVT", "O1234.NC"};
