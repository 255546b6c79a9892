#include "app/status_view.h"

#include <QLabel>
#include <QStatusBar>

#include "app/named_controls.h"
#include "app/status_panel.h"
#include "app/transfer_rate.h"

StatusView::StatusView(QStatusBar *bar) : StatusBar1(bar) {
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(true);
    StatusPanel0 = Named(new StatusPanel(StatusBar1), "StatusPanel0");
    StatusPanel0->setFixedWidth(300);
    StatusPanel1 = Named(new StatusPanel(StatusBar1), "StatusPanel1");
    StatusPanel1->setMinimumWidth(50);
    StatusPanel1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    StatusPanel2 = Named(new StatusPanel(StatusBar1), "StatusPanel2");
    StatusPanel2->setMinimumWidth(260);
    ConnectionLine = Named(new QLabel(StatusBar1), "ConnectionLine");
    // As wide as its text: the operation's text beside it gives way first.
    ConnectionLine->setContentsMargins(0, 0, 12, 0);
    StatusBar1->addWidget(ConnectionLine);
    StatusBar1->addWidget(StatusPanel0);
    StatusBar1->addWidget(StatusPanel1, 1);
    StatusBar1->addWidget(StatusPanel2);
}

StatusView::~StatusView() = default;

void StatusView::ShowPortState(const QString &text, const QString &detail) {
    StatusPanel0->setText(text);
    StatusPanel0->setToolTip(detail);
}

QString StatusView::PortStateText() const { return StatusPanel0->text(); }

void StatusView::ShowOperation(const QString &text) { StatusPanel1->setText(text); }

QString StatusView::OperationText() const { return StatusPanel1->text(); }

void StatusView::ShowConnection(const QString &text, bool serialInUse) {
    ConnectionLine->setText(text);
    ConnectionLine->setToolTip(text);
    // Panel 0 reports the serial port; while the network carries the frames
    // a port error there is stale news about a link not in use.
    StatusPanel0->setVisible(serialInUse);
}

void StatusView::ShowRate(uint64_t done, uint64_t total) {
    if (!rate_ || done == 0) {
        rate_ = std::make_unique<TransferRate>();
        rate_->Start();
        endNoteShown_ = false;
    }
    StatusPanel2->setText(rate_->Text(done, total));
}

void StatusView::ClearRate() {
    rate_.reset();
    // Where the last transfer stopped stays in view until the next one.
    if (!endNoteShown_) StatusPanel2->clear();
}

void StatusView::ShowEndNote(const QString &text) {
    rate_.reset();
    endNoteShown_ = true;
    StatusPanel2->setText(text);
    StatusPanel2->setToolTip(text);
}
