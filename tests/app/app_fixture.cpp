/*
 * Supports the window tests with scripted dialog answers, a recorder for outgoing frames, address
 * book files and the AppFixture set-up. ScriptedDialogs logs every box in order and answers from
 * its public fields. RecordingSend parses each outgoing hex frame into a SentFrame, shows it to
 * the observer and then passes the text to the real link send. Recording is file-level state
 * shared by every test: RecordSentFrames turns it on and hooks the window opened last, Open and
 * Reopen hook each new window, and the destructor turns it off so the next test starts unrecorded.
 */
#include "tests/app/app_fixture.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QTreeWidget>
#include <cstring>

#include "app/address_book.h"
#include "app/escape_key.h"
#include "core/frame_codec.h"
#include "journal/journal.h"
#include "link/link_ops.h"
#include "nccmd/session.h"
#include "core/request_engine.h"

bool ScriptedDialogs::Confirm(QWidget *, const QString &title, const QString &text) {
    shown.append({QStringLiteral("confirm"), title, text});
    // The box is appended before it is answered, so an answer callback sees it as shown.last();
    // with no callback, confirmAnswer decides.
    return answer ? answer(shown.last()) : confirmAnswer;
}

bool ScriptedDialogs::Ask(QWidget *, const QString &title, const QString &text) {
    shown.append({QStringLiteral("ask"), title, text});
    return answer ? answer(shown.last()) : confirmAnswer;
}

void ScriptedDialogs::Inform(QWidget *, const QString &title, const QString &text) {
    shown.append({QStringLiteral("inform"), title, text});
}

void ScriptedDialogs::Error(QWidget *, const QString &title, const QString &text) {
    shown.append({QStringLiteral("error"), title, text});
}

UnsavedAnswer ScriptedDialogs::AskUnsaved(QWidget *, const QString &title, const QString &text) {
    shown.append({QStringLiteral("unsaved"), title, text});
    // onUnsaved runs before unsavedAnswer is read, so a test can still change the answer or
    // inspect the window at the moment of the question.
    if (onUnsaved) onUnsaved();
    return unsavedAnswer;
}

QString ScriptedDialogs::OpenFileName(QWidget *, const QString &initialName, const QString &) {
    // Only the initial name is kept; the filter argument is ignored, and the scripted answer comes
    // back whatever the name was.
    lastInitialName = initialName;
    return openFileAnswer;
}

QString ScriptedDialogs::SaveFileName(QWidget *, const QString &initialName, const QString &) {
    lastInitialName = initialName;
    return saveFileAnswer;
}

QStringList ScriptedDialogs::Texts() const {
    QStringList texts;
    for (const ShownBox &box : shown) texts.append(box.text);
    return texts;
}

namespace {

// Process-wide rather than per fixture: RecordSentFrames and ClearSentFrames empty the list, and
// the fixture destructor removes the observer.
std::vector<SentFrame> sentFrames;
std::function<void(const SentFrame &)> frameObserver;

// Position starts at 1 to step over the leading ':'; each GetHexByte reads from the same position,
// so the fields come out in frame order. The length is big-endian, so high 0x00 and low 0x0D give
// 13 payload bytes. The checksum and line end are not read.
void RecordingSend(void *link, const char *text) {
    // ':' address function length(2 bytes) payload checksum CR LF, all hex.
    uint16_t position = 1;
    SentFrame frame{};
    uint8_t high = 0, low = 0;
    core::GetHexByte(&frame.address, text, &position);
    core::GetHexByte(&frame.function, text, &position);
    core::GetHexByte(&high, text, &position);
    core::GetHexByte(&low, text, &position);
    frame.length = static_cast<uint16_t>(high << 8 | low);
    frame.payload.resize(frame.length);
    for (uint16_t i = 0; i < frame.length; ++i) core::GetHexByte(&frame.payload[i], text, &position);
    // This is the payload's first big-endian 32-bit value, or 0xFFFFFFFF when the payload has
    // fewer than four bytes.
    frame.number = frame.Header(0);
    sentFrames.push_back(std::move(frame));
    if (frameObserver) {
        // A frame sent by the observer is pushed onto sentFrames, which can reallocate it, so a
        // reference to back() could dangle during the call.
        const SentFrame sent = sentFrames.back();  // the observer may send frames of its own
        frameObserver(sent);
    }
    // The frame is recorded and observed before it is forwarded, so the observer runs just before
    // the real link sends the same text unchanged.
    dnclink::LinkSendFrame(link, text);
}

// The window whose frames are recorded: the one the fixture opened last,
// and whether its test asked for them (also before opening it).
TForm1 *recordedForm = nullptr;
bool recording = false;

// The form is remembered even when recording is off, so a later RecordSentFrames can still attach
// to it.
void RecordFramesOf(TForm1 *form) {
    recordedForm = form;
    if (!recording || form == nullptr) return;
    // Only the send slot is swapped for RecordingSend; receive and begin-exchange stay the plain
    // link's. It is static so the pointer given to AttachLink stays valid after this function
    // returns.
    static const core::LinkOps recordingOps{dnclink::LinkReceive, RecordingSend, nullptr, dnclink::LinkBeginExchange};
    nccmd::Session &session = form->Connection();
    session.Engine().AttachLink(&recordingOps, &session.Link());
}

}  // namespace

uint32_t SentFrame::Header(size_t offset) const {
    // Returns 0xFFFFFFFF when fewer than four bytes remain at offset. For example, payload bytes
    // 00 00 01 02 at offset 0 give 258.
    if (offset + 4 > payload.size()) return 0xFFFFFFFFu;
    return uint32_t(payload[offset]) << 24 | uint32_t(payload[offset + 1]) << 16 | uint32_t(payload[offset + 2]) << 8 |
           payload[offset + 3];
}

std::string SentFrame::TextFrom(size_t offset) const {
    // An offset at or past the end gives an empty string. Otherwise the rest of the payload is
    // copied as raw bytes, so TextFrom(4) skips a leading 4-byte number.
    if (offset >= payload.size()) return {};
    return std::string(payload.begin() + static_cast<long>(offset), payload.end());
}

void SetFrameObserver(std::function<void(const SentFrame &)> observer) { frameObserver = std::move(observer); }

const std::vector<SentFrame> &SentFrames() { return sentFrames; }
void ClearSentFrames() { sentFrames.clear(); }
void RecordSentFrames() {
    // Clearing first means a test sees only the frames sent after this call; an already open
    // window is hooked at once.
    ClearSentFrames();
    recording = true;
    RecordFramesOf(recordedForm);
}

std::vector<uint8_t> AddressBookImage(uint8_t linkKind, const std::map<int, std::string> &addresses) {
    std::vector<uint8_t> image(kAddressBookSize, 0);
    image[0] = linkKind;
    for (const auto &[id, text] : addresses) std::memcpy(&image[id * kAddressEntrySize], text.data(), text.size());
    return image;
}

void WriteFileBytes(const QString &path, const std::vector<uint8_t> &bytes) {
    QFile file(path);
    // An unwritable file stops the whole run through qFatal rather than failing one test.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write %s", qPrintable(path));
    file.write(reinterpret_cast<const char *>(bytes.data()), static_cast<qint64>(bytes.size()));
}

std::vector<uint8_t> ReadFileBytes(const QString &path) {
    QFile file(path);
    // A missing or unreadable file gives an empty vector, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray all = file.readAll();
    return std::vector<uint8_t>(all.begin(), all.end());
}

AppFixture::AppFixture(bool sampleTree) : oldDirectory_(QDir::currentPath()) {
    if (!work_.isValid() || !storage_.isValid()) qFatal("no temporary directory");
    QDir::setCurrent(work_.path());
    QStandardPaths::setTestModeEnabled(true);
    // This points the journal's path variable at journal.tsv in the working directory before any
    // window exists.
    qputenv(journal::kPathVariable, JournalFile().toLocal8Bit());
    std::memset(AddressBook, 0, sizeof AddressBook);
    // Each window starts on the serial link unless its address book says otherwise.
    nccmd::Session().Select(nccmd::LinkType::kSerial);
    if (sampleTree && !ncsim::WriteSampleTree(storage_.path().toStdString())) qFatal("no sample tree");
    ncsim::Options options;
    options.root = storage_.path().toStdString();
    simulator = std::make_unique<ncsim::Simulator>(options);
    // Port 0 lets the system pick a free port; Options later passes the chosen port to each
    // window.
    if (!simulator->StartUdp("127.0.0.1", 0)) qFatal("simulator: %s", simulator->LastError().c_str());
    InstallDialogs(&dialogs);
}

AppFixture::~AppFixture() {
    // The window is destroyed first, while the simulator still runs and the scripted dialogs are
    // still installed.
    form.reset();
    // The next test's window is recorded only when that test asks.
    recordedForm = nullptr;
    recording = false;
    SetFrameObserver(nullptr);
    simulator->Stop();
    InstallDialogs(nullptr);
    SetEscapeHeldOverride(nullptr);
    // The old directory is restored here; the QTemporaryDir members are destroyed after this body,
    // so the process leaves the work directory before it is removed.
    QDir::setCurrent(oldDirectory_);
}

TForm1 &AppFixture::Open(uint8_t linkKind, std::map<int, std::string> addresses, const QString &serialDevice) {
    // The address book is written before the window is built. Note that make_unique below builds
    // the new window before the previous one, if any, is released.
    WriteFileBytes(WorkPath(QStringLiteral("IpAddr.dat")), AddressBookImage(linkKind, addresses));
    TForm1Options options = Options();
    options.serialDevice = serialDevice;
    form = std::make_unique<TForm1>(options);
    RecordFramesOf(form.get());
    return *form;
}

TForm1Options AppFixture::Options() const {
    TForm1Options options;
    // The port is read at each call, so a window opened after RestartSimulator reaches the new
    // simulator, while one already open keeps the old port.
    options.udpPort = simulator->UdpPort();
    options.settingsFile = SettingsFile();
    return options;
}

TForm1 &AppFixture::Reopen() {
    // Resetting first lets the old window finish its teardown before the new one starts, as a
    // program restart would.
    form.reset();
    form = std::make_unique<TForm1>(Options());
    RecordFramesOf(form.get());
    return *form;
}

void AppFixture::RestartSimulator(ncsim::Options options) {
    simulator->Stop();
    // The root is overwritten, so the new simulator always serves the same storage folder whatever
    // the options say.
    options.root = storage_.path().toStdString();
    simulator = std::make_unique<ncsim::Simulator>(options);
    if (!simulator->StartUdp("127.0.0.1", 0)) qFatal("simulator: %s", simulator->LastError().c_str());
}

QString AppFixture::StoragePath(const QString &relative) const {
    // An empty relative path gives the directory itself.
    return relative.isEmpty() ? storage_.path() : storage_.filePath(relative);
}

QString AppFixture::WorkPath(const QString &relative) const {
    return relative.isEmpty() ? work_.path() : work_.filePath(relative);
}

bool ClickItem(TForm1 &form, const QString &caption) {
    // Without MatchRecursive this searches only top-level items, matching the exact caption in the
    // file column.
    const auto found = ListView1(form)->findItems(caption, Qt::MatchExactly, kColumnFile);
    if (found.isEmpty()) return false;
    // Clearing the selection leaves this item as the only one selected before the click handler
    // runs directly.
    ListView1(form)->clearSelection();
    found.first()->setSelected(true);
    form.ListView1Click();
    return true;
}

QStringList ListCaptions(const TForm1 &form) {
    QStringList captions;
    for (int i = 0; i < ListView1(form)->topLevelItemCount(); ++i)
        captions.append(ListView1(form)->topLevelItem(i)->text(kColumnFile));
    return captions;
}

void WaitIdle(TForm1 &form) {
    // qWaitFor keeps processing events while it polls both flags for up to 60000 ms. On a timeout
    // qFail records a failure, but WaitIdle still returns and the caller goes on.
    if (!QTest::qWaitFor([&form] { return !form.Busy() && !form.MemoFilling(); }, 60000))
        QTest::qFail("the transfer did not end", __FILE__, __LINE__);
}

uint8_t Download(TForm1 &form, const QString &remotePath) {
    // The download targets the window's current DeviceId; the code is read only after the window
    // is idle.
    form.ReadNcFile(form.DeviceId, remotePath);
    WaitIdle(form);
    return form.LastTransfer().transfer.code;
}

void OnWindowThread(const std::function<void()> &action) {
    QCoreApplication *app = QCoreApplication::instance();
    // On the window thread the action runs directly, because a blocking queued call to the
    // thread's own object would never return. From any other thread, the caller blocks until the
    // window thread has run it.
    if (QThread::currentThread() == app->thread()) action();
    else QMetaObject::invokeMethod(app, HandOver(action), Qt::BlockingQueuedConnection);
}
