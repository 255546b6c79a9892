#include "app/Unit1.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <chrono>
#include <utility>

#include "app/Unit2.h"
#include "app/connection_panel.h"
#include "app/handed_call.h"
#include "app/device_search.h"
#include "app/memo_feed.h"
#include "app/named_controls.h"
#include "app/progress_bar.h"
#include "app/remote_browser.h"
#include "app/status_view.h"
#include "app/text_pane.h"
#include "app/Unit3.h"
#include "app/address_book.h"
#include "app/app_settings.h"
#include "app/captions.h"
#include "app/dialogs.h"
#include "app/dnc_run.h"
#include "app/dnc_worker.h"
#include "app/escape_key.h"
#include "nccmd/result_explained.h"
#include "journal/journal.h"
#include "app/journal_view.h"
#include "link/link_ops.h"
#include "app/message_log.h"
#include "app/status_panel.h"
#include "nccmd/nc_protocol.h"
#include "app/request_worker.h"
#include "core/request_engine.h"
#include "nccmd/result_texts.h"
#include "link/serial_link.h"
#include "app/serial_ports.h"
#include "app/transfer_rate.h"
#include "app/transfer_run.h"
#include "link/udp_link.h"

namespace {

// How long a run stopped by a closing window may take to end on its own.
constexpr int kDncStopWait = 2000;
// A window that goes lets its request end on its own first, then cuts the
// link under it; the engine's time-out and retries bound the rest (6 x 600
// ms at most on the serial link).
constexpr std::chrono::milliseconds kCloseStopWait{2000};
constexpr std::chrono::milliseconds kCloseCutWait{5000};

TForm1 *linkedForm = nullptr;  // receives the link's messages

// May be called from a worker thread later: hand the line over queued.
void LinkEventLine(void *, const dnclink::LinkEvent &event) {
    if (!linkedForm || event.code != dnclink::LinkEventCode::kSendFailed) return;
    const QString line = LinkEventText(event);
    QMetaObject::invokeMethod(
        linkedForm, HandOver([line] { if (linkedForm) linkedForm->AddLogLine(line); }), Qt::QueuedConnection);
}

}  // namespace

QString LinkEventText(const dnclink::LinkEvent &event) {
    // The send's own result after the colon: "网络数据发送错误:-1".
    return QStringLiteral("网络数据发送错误:%1").arg(event.result);
}

bool ParseDeviceIdText(const QString &text, int *value) {
    // Leading blanks are accepted, as the framework's conversion does;
    // anything else that is not a decimal integer is refused.
    static const QRegularExpression integer(QStringLiteral("^\\s*[+-]?[0-9]+$"));
    if (!integer.match(text).hasMatch()) return false;
    bool ok = false;
    const int parsed = text.trimmed().toInt(&ok, 10);
    if (!ok) return false;
    *value = parsed;
    return true;
}

TForm1::TForm1(const TForm1Options &options, QWidget *parent)
    : QMainWindow(parent),
      options_(options),
      worker_(std::make_unique<RequestWorker>()),
      session_(worker_->Session()) {
    setObjectName(QStringLiteral("Form1"));
    OpenDialog1.Filter = NcFileFilter();
    EscapeKeyTracker::Install();
    linkedForm = this;
    session_.SetEventHandler(&LinkEventLine, nullptr);
    settings_ = OpenAppSettings(options_.settingsFile);

    BuildControls();
    BuildLayout();
    resize(1100, 720);
    RestoreSettings();
    ConnectHandlers();
    ConnectSettings();

    firstStart_ = !QFile::exists(QString::fromLatin1(kAddressBookFile));
    FormCreate();
    PickNetworkOnFirstStart();
    Form2 = new TForm2(this);
    connect(Form2, &TForm2::localSaveRequested, this, [this](QWidget *dialog) { SaveMemoLocally(dialog); });
    Form3 = new TForm3(this);
}

TForm1::~TForm1() {
    // A window destroyed without being closed first still ends its request
    // before its controls go.
    EndRequestForClose();
    if (linkedForm == this) {
        linkedForm = nullptr;
        // A worker let go for good still uses its connection.
        if (!workerLetGo_) session_.SetEventHandler(nullptr, nullptr);
    }
    if (workerLetGo_) (void)worker_.release();
}

void TForm1::BuildControls() {
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("Panel"));
    setCentralWidget(central);

    // The views make their controls and keep them; the window makes and
    // knows by their form names only those its own handlers work.
    connection_ = new ConnectionPanel(options_.serialDevice, central);
    browser_ = new RemoteBrowser(central);
    textPane_ = new TextPane(central);
    memoFeed_ = &textPane_->Feed();
    search_ = new DeviceSearch(central);
    status_ = std::make_unique<StatusView>(statusBar());

    // The DNC run's buttons, the link's options and the window's own.
    BitBtn11 = NewButton(central, "BitBtn11", QStringLiteral("启动DNC加工"), QStyle::SP_MediaPlay);
    BitBtn12 = NewButton(central, "BitBtn12", QStringLiteral("停止DNC加工"), QStyle::SP_MediaStop);
    RestartDncButton = NewButton(central, "RestartDncButton", QStringLiteral("Restart DNC from..."),
                                 QStyle::SP_MediaSeekForward);
    BitBtn1 = NewButton(central, "BitBtn1", QStringLiteral("Close"), QStyle::SP_DialogCloseButton);

    ImageList1.images[0] = style()->standardIcon(QStyle::SP_DirIcon);
    ImageList1.images[1] = style()->standardIcon(QStyle::SP_FileIcon);
    ImageList1.images[2] = style()->standardIcon(QStyle::SP_ComputerIcon);

    ProgressBar1 = Named(new ProgressBar(central), "ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);

    GroupBox1 = Named(new QFrame(central), "GroupBox1");
    GroupBox1->setFrameShape(QFrame::HLine);
    GroupBox1->setFrameShadow(QFrame::Sunken);
    GroupBox1->setFixedHeight(9);

    Label8 = NewLabel(central, "Label8", QStringLiteral("Net wait:"));
    NetWait = Named(new QSpinBox(central), "NetWait");
    NetWait->setRange(kMinNetWaitMs, kMaxNetWaitMs);
    NetWait->setSuffix(QStringLiteral(" ms"));
    NetWait->setValue(dnclink::kUdpReceiveTimeoutMs);
    NetWait->setToolTip(QStringLiteral("How long a try over the network waits for its answer; raise it for far "
                                       "controllers"));
    Label8->setBuddy(NetWait);
    CheckVerify = Named(new QCheckBox(QStringLiteral("Verify after upload"), central), "CheckVerify");
    CheckVerify->setToolTip(QStringLiteral("Read an uploaded or saved-as file back and compare it byte for byte"));

    LogTabs = Named(new QTabWidget(central), "LogTabs");
    MessageLog1 = Named(new MessageLog(LogTabs), "MessageLog1");
    JournalView1 = Named(new JournalView(LogTabs), "JournalView1");
    LogTabs->addTab(MessageLog1, QStringLiteral("Messages"));
    LogTabs->addTab(JournalView1, QStringLiteral("Journal"));

    setWindowTitle(CurrentNcPath);
    QApplication::setApplicationDisplayName(QString());
}

void TForm1::BuildLayout() {
    QWidget *central = centralWidget();

    // Left column: device search and the DNC run.
    auto *left = new QGroupBox(central);
    auto *leftLayout = new QGridLayout(left);
    search_->Place(leftLayout);
    leftLayout->addWidget(BitBtn11, 3, 0, 1, 4);
    leftLayout->addWidget(RestartDncButton, 4, 0, 1, 4);
    leftLayout->addWidget(BitBtn12, 5, 0, 1, 4);
    leftLayout->addWidget(Label8, 6, 0, 1, 2);
    leftLayout->addWidget(NetWait, 6, 2, 1, 2);
    leftLayout->addWidget(CheckVerify, 7, 0, 1, 4);
    left->setMaximumWidth(230);

    auto *splitter = new QSplitter(Qt::Horizontal, central);
    splitter->setObjectName(QStringLiteral("Splitter"));
    splitter->addWidget(browser_->List());
    splitter->addWidget(textPane_);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);
    splitter->setChildrenCollapsible(false);

    // The message log and the journal under the listing and the memo.
    auto *vertical = new QSplitter(Qt::Vertical, central);
    vertical->setObjectName(QStringLiteral("LogSplitter"));
    vertical->addWidget(splitter);
    vertical->addWidget(LogTabs);
    vertical->setStretchFactor(0, 4);
    vertical->setStretchFactor(1, 1);
    vertical->setChildrenCollapsible(false);
    LogTabs->setMinimumHeight(60);

    auto *middle = new QHBoxLayout;
    middle->addWidget(left);
    middle->addWidget(vertical, 1);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(ProgressBar1, 1);
    bottom->addWidget(BitBtn1);

    auto *layout = new QVBoxLayout(central);
    layout->addWidget(connection_);
    layout->addWidget(GroupBox1);
    layout->addLayout(browser_->Buttons());
    layout->addLayout(middle, 1);
    layout->addLayout(bottom);
}

void TForm1::ConnectHandlers() {
    // Runs at every keystroke: the box keeps its focus (no request scope,
    // which would disable it), and CB3 is disabled while a request runs.
    connect(connection_, &ConnectionPanel::deviceTextChanged, this, [this] {
        if (BeginRequest()) FormCreate();
    });
    connect(connection_, &ConnectionPanel::portChanged, this, &TForm1::CB1Change);
    connect(connection_, &ConnectionPanel::rateChanged, this, &TForm1::CB2Change);
    // Checking a button that was not checked runs its click handler, also
    // when the set-up checks it.
    connect(connection_, &ConnectionPanel::serialChosen, this, &TForm1::RB1Click);
    connect(connection_, &ConnectionPanel::networkChosen, this, &TForm1::RB2Click);
    connect(connection_, &ConnectionPanel::addressBookRequested, this, &TForm1::BitBtn9Click);

    connect(browser_, &RemoteBrowser::rootRequested, this, &TForm1::BitBtn7Click);
    connect(browser_, &RemoteBrowser::upRequested, this, &TForm1::BitBtn8Click);
    connect(browser_, &RemoteBrowser::uploadRequested, this, &TForm1::BitBtn4Click);
    connect(browser_, &RemoteBrowser::saveAsRequested, this, &TForm1::BitBtn10Click);
    connect(browser_, &RemoteBrowser::itemClicked, this, &TForm1::ListView1Click);
    connect(browser_, &RemoteBrowser::itemActivated, this, &TForm1::ListView1DblClick);
    connect(browser_, &RemoteBrowser::refreshRequested, this, &TForm1::RefreshListing);
    connect(browser_, &RemoteBrowser::deleteFileRequested, this, &TForm1::N5Click);
    connect(browser_, &RemoteBrowser::createDirRequested, this, &TForm1::NC1Click);
    connect(browser_, &RemoteBrowser::deleteDirRequested, this, &TForm1::N7Click);
    connect(browser_, &RemoteBrowser::filesDropped, this, &TForm1::UploadLocalFiles);
    connect(browser_, &RemoteBrowser::menuAboutToShow, this, &TForm1::UpdateMenuStates);

    connect(search_, &DeviceSearch::searchRequested, this, &TForm1::BitBtn2Click);
    connect(search_, &DeviceSearch::deviceChosen, this, &TForm1::ListView2DblClick);
    // The menu acts on the listing's selection, also when opened here.
    connect(search_, &DeviceSearch::menuRequested, browser_, &RemoteBrowser::ShowMenu);

    connect(textPane_, &TextPane::modificationChanged, this, &TForm1::ShowMemoSource);

    connect(BitBtn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);
    connect(BitBtn11, &QPushButton::clicked, this, &TForm1::BitBtn11Click);
    connect(BitBtn12, &QPushButton::clicked, this, &TForm1::BitBtn12Click);
    connect(RestartDncButton, &QPushButton::clicked, this, &TForm1::RestartDncClick);
    auto *save = new QShortcut(QKeySequence::Save, this);
    connect(save, &QShortcut::activated, this, &TForm1::SaveMemo);
}

void TForm1::FormCreate() {
    settingUp_ = true;
    connection_->OfferDeviceIds(1, 100);
    LoadAddressBook();

    int id = 0;
    if (!ReadIntegerText(connection_->DeviceText(), &id)) {
        settingUp_ = false;
        return;
    }
    ip_ = QString::fromLatin1(AddressText(id));
    connection_->ShowAddress(ip_);

    if (StoredLinkKind() == uint8_t(nccmd::LinkType::kSerial)) {
        connection_->ShowLink(nccmd::LinkType::kSerial);
        session_.Select(nccmd::LinkType::kSerial);
    } else if (StoredLinkKind() == uint8_t(nccmd::LinkType::kUdp)) {
        connection_->ShowLink(nccmd::LinkType::kUdp);
        session_.Select(nccmd::LinkType::kUdp);
    }

    // By name, within the form's own controls (the path dialog has a Label2
    // of its own).
    for (const Caption &caption : EnglishCaptions())
        if (QWidget *control = centralWidget()->findChild<QWidget *>(QLatin1String(caption.control)))
            control->setProperty("text", caption.text);

    DeviceId = static_cast<uint8_t>(id);
    nccmd::UdpEndpoint udp;
    udp.address = ip_.toLatin1().toStdString();
    udp.port = options_.udpPort;
    session_.PrepareUdp(udp);
    InitEngineForLink();

    CurrentNcPath = QStringLiteral("\\");
    SelectedFileName.clear();
    // The listing belongs to the device it was read from.
    browser_->Clear();
    ShowPath();
    ShowVerifyForLink();
    lastAnswer_ = QDateTime();
    lastRequestUnanswered_ = false;

    OpenSerialPort(true);
    settingUp_ = false;
}

void TForm1::PickNetworkOnFirstStart() {
    // A first start on a computer without a serial port would otherwise
    // greet the user with a port error for a link nobody can use.
    if (!firstStart_ || session_.Selected() != nccmd::LinkType::kSerial || session_.Link().Serial().CurrentSerialConfig().open) return;
    if (!options_.serialDevice.isEmpty() || !ExtraSerialDevices().isEmpty()) return;
    connection_->ShowLink(nccmd::LinkType::kUdp);
    AddLogLine(QStringLiteral("No serial port was found on this computer: the network link is selected."));
}

void TForm1::InitEngineForLink() {
    if (session_.Selected() == nccmd::LinkType::kUdp) session_.SetUdpAddress(ip_.toLatin1().toStdString());
    session_.Wire(DeviceId, nccmd::DefaultTiming(session_.Selected()));
}

bool TForm1::ReadIntegerText(const QString &text, int *value) {
    if (ParseDeviceIdText(text, value)) return true;
    AppDialogs().Error(this, QStringLiteral("dncpanel"), QStringLiteral("'%1' is not a valid integer value.").arg(text));
    return false;
}

void TForm1::OpenSerialPort(bool english) {
    const int baudIndex = connection_->BaudIndex();
    const QString name = connection_->SerialPortName();
    const bool open = session_.OpenSerial({name.toLocal8Bit().toStdString(), baudIndex});
    const QString baud = QString::fromLatin1(dnclink::BaudRateTable[baudIndex].text);
    const dnclink::SerialLink &serial = session_.Link().Serial();
    const QString device = QString::fromLocal8Bit(serial.SerialDevicePath());
    if (open) {
        status_->ShowPortState(english ? QStringLiteral("%1 BaudRate:%2 Data:8").arg(name, baud)
                                       : QStringLiteral("%1 波特率:%2 数据位:8").arg(name, baud),
                               device);
    } else {
        status_->ShowPortState(english ? QStringLiteral("OPEN %1 Error").arg(name) : QStringLiteral("打开%1错误").arg(name),
                               SerialOpenFailureReason(device, QString::fromLocal8Bit(serial.SerialLastError()),
                                                       serial.SerialLastErrno()));
    }
    UpdateConnectionLine();
}

void TForm1::CB1Change() {
    if (settingUp_) return;
    OpenSerialPort(false);
}

void TForm1::CB2Change() {
    if (settingUp_) return;
    OpenSerialPort(false);
}

void TForm1::RB1Click() { SelectLink(nccmd::LinkType::kSerial); }

void TForm1::RB2Click() { SelectLink(nccmd::LinkType::kUdp); }

void TForm1::SelectLink(nccmd::LinkType link) {
    session_.Select(link);
    // The address book's button belongs to the network link.
    connection_->EnableAddressBook(link == nccmd::LinkType::kUdp && !busy_);
    SetStoredLinkKind(uint8_t(link));
    SaveAddressBook();
    // The engine's time-out suits one link only: switch it with the link.
    if (!settingUp_) InitEngineForLink();
    lastAnswer_ = QDateTime();
    ShowVerifyForLink();
    UpdateConnectionLine();
}

void TForm1::BitBtn1Click() { close(); }

void TForm1::BitBtn9Click() {
    if (!BeginRequest()) return;
    if (AppDialogs().ExecModal(Form3) != QDialog::Accepted) return;
    // An address just given takes effect at once: a device that had none
    // can be reached without choosing it again first.
    ip_ = QString::fromLatin1(AddressText(DeviceId));
    connection_->ShowAddress(ip_);
    session_.SetUdpAddress(ip_.toLatin1().toStdString());
    UpdateConnectionLine();
}

void TForm1::ShowPendingReports() {
    worker_->RunPending();
    if (transfer_) transfer_->ShowHeldRate();
    if (dnc_) dnc_->ShowHeldRate();
    ProgressBar1->ShowHeld();
}

bool TForm1::MemoFilling() const { return memoFeed_->Feeding(); }

void TForm1::closeEvent(QCloseEvent *event) {
    // A run still waiting for its program is not asked for one now: the
    // window goes first, whenever the worker posted its question.
    if (dnc_ && !dnc_->programChosen) dnc_->closingBeforeChoice = true;
    // The question names the latest block, and a run that has just ended is
    // no longer asked about.
    ShowPendingReports();
    if (dnc_ && dnc_->programChosen) {
        // A run is streaming: the user decides, and the run ends the way
        // Stop ends it, journal line included, before the window closes.
        event->ignore();
        if (dncClosing_) return;
        if (!AppDialogs().Ask(this, QStringLiteral("Close during a DNC run"), DncCloseQuestion())) return;
        dncClosing_ = true;
        BitBtn12Click();
        // A controller that keeps answering "busy" to the abort block would
        // hold the run for ever: past the stop's wait the link is cut, and
        // the engine's own time-out and retries end the run.
        QTimer::singleShot(kDncStopWait, this, [this] {
            if (dnc_ && dncClosing_) session_.Link().Cut(true);
        });
        return;
    }
    if (transfer_) {
        // As during a DNC run: the user decides, and the transfer ends the
        // way Esc ends it, journal line included, before the window closes.
        event->ignore();
        if (closePending_) return;
        if (!AppDialogs().Ask(this, QStringLiteral("Close during a transfer"), TransferCloseQuestion())) return;
        closePending_ = true;
        worker_->RequestAbort();
        status_->ShowOperation(QStringLiteral("Closing after the running operation ends..."));
        return;
    }
    if (!busy_ && !dnc_ && !ConfirmDiscardMemo()) {
        event->ignore();
        return;
    }
    if (busy_) {
        // A listing, command or search is running: it stops at its next
        // step, and the window closes once it has ended.
        closePending_ = true;
        worker_->RequestAbort();
        status_->ShowOperation(QStringLiteral("Closing after the running operation ends..."));
        event->ignore();
        return;
    }
    // The run ends before the port goes; a worker that would not end keeps
    // the port it is still using.
    if (EndRequestForClose()) session_.Close();  // FormClose
    settings_->setValue(settings_keys::kGeometry, saveGeometry());
    event->accept();
}

bool TForm1::BeginRequest() {
    // The window is closing with a request that would not end.
    if (workerLetGo_) return false;
    // The engine serves one request at a time: a request started now would
    // be mixed into the run's stream.
    if (dnc_) {
        status_->ShowOperation(DncRunningRefusalText());
        return false;
    }
    if (!busy_) return true;
    status_->ShowOperation(QStringLiteral("Busy: wait until the running operation ends (Esc aborts a transfer)"));
    return false;
}

bool TForm1::RunRequest(std::function<void(WindowQueue &window)> work) {
    std::shared_ptr<WindowQueue> queue = WindowQueue::Create(this);
    busy_ = true;
    SetRequestControlsEnabled(false);
    worker_->Start(queue, [queue, work = std::move(work)] { work(*queue); }, [this, queue] {
        queue->Detach();
        RequestEnded();
    });
    return true;
}

bool TForm1::RequestEnded() {
    busy_ = false;
    ProgressBar1->ShowHeld();
    SetRequestControlsEnabled(true);
    ClearRate();
    if (!closePending_) return true;
    // The user closed the window during the request: it has ended, now the
    // window goes.
    closePending_ = false;
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    return false;
}

bool TForm1::EndRequestForClose() {
    const bool ended = worker_->EndForClose(
        [this] {
            if (dnc_) DncStopRequested.store(1);
            if (transfer_) transfer_->queue->Detach();
        },
        kCloseStopWait, kCloseCutWait);
    if (!ended) {
        // Not ended within the bound: the worker keeps its request (and the
        // cut link) to itself, and the window lets go of all of it without
        // touching it.
        workerLetGo_ = true;
        (void)transfer_.release();
    }
    transfer_.reset();
    if (dnc_) FinishDncRun(!ended);
    busy_ = false;
    SetRequestControlsEnabled(true);
    return ended;
}

void TForm1::SetRequestControlsEnabled(bool enabled) {
    // Changing the device, port or link under a running request would pull
    // the link away from it.
    connection_->EnableChanges(enabled, session_.Selected() == nccmd::LinkType::kUdp);
    // The network wait belongs to the link a worker may be using.
    NetWait->setEnabled(enabled);
    browser_->SetAcceptsDrops(enabled);
}

void TForm1::ShowResultCode(uint8_t code) {
    const QString text = QString::fromUtf8(nccmd::ResultCodeText(code));
    status_->ShowOperation(text);
    NoteResult(code);
    if (code != 0) AddLogLine(text + QStringLiteral(": ") + FailureExplanation(code));
}

QString TForm1::FailureExplanation(uint8_t code) const {
    nccmd::LinkDescription link;
    link.network = session_.Selected() == nccmd::LinkType::kUdp;
    link.deviceId = DeviceId;
    link.where = LinkAddressText().toStdString();
    link.tries = session_.CurrentTiming().retries + 1;
    link.waitMs = link.network ? session_.UdpWait() : session_.CurrentTiming().timeout;
    return QString::fromStdString(nccmd::ExplainResult(code, link, nccmd::Reader::kWindow));
}

QString TForm1::StatusText(int panel) const { return panel == 0 ? status_->PortStateText() : status_->OperationText(); }

QString TForm1::ListingRequest() const { return QString::fromLatin1(nccmd::kDirListWord.data(), nccmd::kDirListWord.size()) + CurrentNcPath; }

void TForm1::ShowPath() {
    browser_->ShowRequest(ListingRequest());
    ShowMemoSource();
}

void TForm1::AddLogLine(const QString &line) { MessageLog1->AddLine(line); }

void TForm1::ShowRate(uint64_t done, uint64_t total) { status_->ShowRate(done, total); }

// Both end what the rate panel showed: progress it held back stays out.
void TForm1::ClearRate() {
    DropHeldRate();
    status_->ClearRate();
}

void TForm1::ShowEndNote(const QString &text) {
    DropHeldRate();
    status_->ShowEndNote(text);
}

void TForm1::DropHeldRate() {
    if (transfer_) transfer_->DropHeldRate();
    if (dnc_) dnc_->DropHeldRate();
}
