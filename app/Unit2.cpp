/*
 * Builds the path dialog as a grid, with the label over the path field, the local-save button
 * beside the field, and OK and Cancel in a right-aligned row at the bottom. A caller fills the
 * field with Propose, runs the dialog modally and reads ChosenPath afterwards. Every way out goes
 * through done() with a Result value, so exec() returns 1 for OK, 2 for Cancel or 3 for a local
 * save.
 */
#include "app/Unit2.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>


TForm2::TForm2(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("File Save AS...."));
    resize(304, 188);

    Label2 = new QLabel(QStringLiteral("NC File Save Path:"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setMinimumWidth(238);
    Label2->setBuddy(Edit1);
    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    SpeedButton1->setToolTip(QStringLiteral("Save the text to a local file"));
    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("Cancel"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    // The dialog opens in the path field, and Enter there confirms the path:
    // OK is the default button. A button tabbed to takes Enter itself.
    BitBtn1->setDefault(true);
    BitBtn1->setAutoDefault(true);
    BitBtn2->setAutoDefault(true);

    auto *layout = new QGridLayout(this);
    layout->addWidget(Label2, 0, 0, 1, 2);
    layout->addWidget(Edit1, 1, 0);
    layout->addWidget(SpeedButton1, 1, 1);
    // The empty stretching row takes any extra height, so the field stays at the top and the
    // buttons stay at the bottom when the dialog grows.
    layout->setRowStretch(2, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    layout->addLayout(buttons, 3, 0, 1, 2);

    connect(BitBtn1, &QPushButton::clicked, this, &TForm2::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TForm2::BitBtn2Click);
    connect(SpeedButton1, &QToolButton::clicked, this, &TForm2::SpeedButton1Click);
}

void TForm2::Propose(const QString &path, bool offerLocalSave) {
    Edit1->setText(path);
    SpeedButton1->setVisible(offerLocalSave);
}

QString TForm2::ChosenPath() const { return Edit1->text(); }

void TForm2::BitBtn1Click() { done(kResultOk); }

// Cancel ends with 2, not QDialog::Rejected (0), so callers must compare exec()'s result with the
// Result values.
void TForm2::BitBtn2Click() { done(kResultCancel); }

// Escape and the close box end through reject(), so routing them here makes them return 2 as well,
// never 0.
void TForm2::reject() { done(kResultCancel); }

void TForm2::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // Ready to edit: the proposed path is in the field, and Enter takes it.
    Edit1->setFocus();
    // Set again at each showing: an auto-default button that had focus during an earlier showing
    // can have taken the default role.
    BitBtn1->setDefault(true);
}

void TForm2::SpeedButton1Click() {
    // The signal goes out while the dialog is still open, so the receiver's message boxes can use
    // it as their parent; exec() then returns 3.
    emit localSaveRequested(this);
    done(kResultLocalSave);
}
