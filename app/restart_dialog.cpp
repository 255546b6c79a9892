/*
 * Lets the operator pick where a DNC run restarts (a line, a tool change or an N-word block) and
 * how the tool first retracts, then shows what nccmd::PlanRestart makes of that choice and lets
 * the operator replace the computed preamble. Changing the point or the retract goes through
 * ChoosePoint or PointChanged, which recompute the planner's own preamble into the Preamble box
 * and then call Replan. Replan rebuilds the request from the controls, plans it into result_ and
 * shows the plan with ShowPlan. settingPoint_ is set while the code itself changes controls, so
 * their change signals do not re-enter this chain halfway. accept plans once more, asks about an
 * empty preamble, and closes only on a plan that is Ok, leaving result_ for the caller.
 */
#include "app/restart_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/dialogs.h"
#include "app/gbk_text.h"

namespace {

// Program bytes are GBK text, so every line shown goes through FromGbk.
QString Text(const std::string &bytes) { return FromGbk(QByteArray::fromStdString(bytes)); }

// Each line gets its own trailing line break: {"G0", "G1"} gives "G0\nG1\n", and an empty vector
// gives an empty string.
QString Lines(const std::vector<std::string> &lines) {
    QString text;
    for (const std::string &line : lines) text += Text(line) + QLatin1Char('\n');
    return text;
}

// A fixed-pitch font and no wrapping keep each program line on one row with its characters
// aligned.
QPlainTextEdit *NewTextBox(QWidget *parent, const char *name, bool readOnly) {
    auto *box = new QPlainTextEdit(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setReadOnly(readOnly);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return box;
}

QLabel *NewLabel(QWidget *parent, const QString &text) {
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

RestartDialog::RestartDialog(RestartDialogInput input, QWidget *parent) : QDialog(parent), input_(std::move(input)) {
    setObjectName(QStringLiteral("RestartDialog"));
    setWindowTitle(QStringLiteral("Restart DNC from..."));
    // A first plan for the program's shape: its lines and tool changes.
    nccmd::RestartRequest whole;
    // The request's other fields stay at their defaults; only lineCount, programSize and
    // toolChanges of this plan are used, for the label and the tool-change list.
    whole.number = 1;
    const nccmd::RestartPlan shape = nccmd::PlanRestart(*input_.program, whole);

    auto *program = new QLabel(QStringLiteral("Program: %1 (%2 lines, %3 bytes)")
                                   .arg(input_.path)
                                   .arg(shape.lineCount)
                                   .arg(shape.programSize),
                               this);
    program->setObjectName(QStringLiteral("ProgramLabel"));
    // Kept as a dynamic property, so the line count can be read from the dialog with
    // property("lineCount").
    setProperty("lineCount", QVariant::fromValue(static_cast<qlonglong>(shape.lineCount)));
    program->setTextInteractionFlags(Qt::TextSelectableByMouse);

    StopOffer = new QLabel(this);
    StopOffer->setObjectName(QStringLiteral("StopOffer"));
    StoppedLine = new QPushButton(this);
    StoppedLine->setObjectName(QStringLiteral("StoppedLine"));
    StoppedToolChange = new QPushButton(this);
    StoppedToolChange->setObjectName(QStringLiteral("StoppedToolChange"));
    auto *offer = new QHBoxLayout;
    offer->addWidget(StopOffer, 1);
    offer->addWidget(StoppedLine);
    offer->addWidget(StoppedToolChange);
    // The stop offer stays hidden unless a point where the last run stopped is found below.
    StopOffer->hide();
    StoppedLine->hide();
    StoppedToolChange->hide();
    // The point offered first: the tool change before where the last run
    // stopped, else that line, else the first tool change, else line 1.
    int firstFrom = shape.toolChanges.empty() ? kFromLine : kFromToolChange;
    long long firstNumber = 1;
    if (input_.stoppedAt) {
        const nccmd::ResumePoint point = nccmd::ResumePointAt(*input_.program, *input_.stoppedAt);
        // A line of 0 means no resume point was found; the offer then stays hidden and the first
        // point stays as set above.
        if (point.line > 0) {
            StopOffer->setText(QStringLiteral("The last run of this program stopped on line %1; the controller may "
                                              "not have machined all it took.")
                                   .arg(point.line));
            StoppedLine->setText(QStringLiteral("From line %1").arg(point.line));
            connect(StoppedLine, &QPushButton::clicked, this,
                    [this, line = point.line] { ChoosePoint(kFromLine, static_cast<long long>(line)); });
            StopOffer->show();
            StoppedLine->show();
            firstFrom = kFromLine;
            firstNumber = static_cast<long long>(point.line);
            if (point.toolChange > 0) {
                firstFrom = kFromToolChange;
                firstNumber = static_cast<long long>(point.toolChange);
                StoppedToolChange->setText(QStringLiteral("From tool change %1 (line %2)")
                                               .arg(point.toolChange)
                                               .arg(point.toolChangeLine));
                connect(StoppedToolChange, &QPushButton::clicked, this, [this, k = point.toolChange] {
                    ChoosePoint(kFromToolChange, static_cast<long long>(k));
                });
                StoppedToolChange->show();
            }
        }
    }

    ToolChanges = new QListWidget(this);
    ToolChanges->setObjectName(QStringLiteral("ToolChanges"));
    for (size_t i = 0; i < shape.toolChanges.size(); ++i) {
        const nccmd::ToolChange &change = shape.toolChanges[i];
        // The list counts from 1, as the tool-change numbers typed into Number do, so row 0 is
        // tool change 1.
        ToolChanges->addItem(QStringLiteral("%1. line %2, T%3").arg(i + 1).arg(change.line).arg(Text(change.tool)));
    }
    // Choosing a tool change makes it the restart point.
    connect(ToolChanges, &QListWidget::currentRowChanged, this, [this](int row) {
        // Row -1 comes from a cleared selection and is ignored; the guard keeps PointChanged's own
        // setCurrentRow from choosing the point a second time.
        if (row >= 0 && !settingPoint_) ChoosePoint(kFromToolChange, row + 1);
    });

    From = new QComboBox(this);
    From->setObjectName(QStringLiteral("From"));
    From->addItems({QStringLiteral("Line"), QStringLiteral("Tool change"), QStringLiteral("Block (N word)")});
    Number = new QLineEdit(this);
    Number->setObjectName(QStringLiteral("Number"));
    Number->setMaximumWidth(110);
    // A new kind, number or retract means a new computed preamble, so these changes go through
    // PointChanged and replace any edit in the Preamble box.
    connect(From, &QComboBox::currentIndexChanged, this, [this] {
        if (!settingPoint_) PointChanged();
    });
    connect(Number, &QLineEdit::textChanged, this, [this] {
        if (!settingPoint_) PointChanged();
    });
    RetractChoice = new QComboBox(this);
    RetractChoice->setObjectName(QStringLiteral("RetractChoice"));
    RetractChoice->addItems({QStringLiteral("G53 G00 Z0. (machine Z zero)"),
                             QStringLiteral("G91 G28 Z0. then G90 (reference)")});
    RetractChoice->setToolTip(QStringLiteral("How the approach first takes the tool up; remembered for this folder"));
    // Only kReference shows the G28 entry; any other stored retract shows G53.
    RetractChoice->setCurrentIndex(input_.retract == nccmd::Retract::kReference ? kRetractG28 : kRetractG53);
    connect(RetractChoice, &QComboBox::currentIndexChanged, this, [this] {
        if (!settingPoint_) PointChanged();
    });

    Restored = NewTextBox(this, "Restored", true);
    Approach = NewTextBox(this, "Approach", true);
    Restored->setMinimumHeight(180);
    Approach->setMinimumHeight(180);
    Preamble = NewTextBox(this, "Preamble", false);
    Preamble->setMaximumHeight(120);
    ComputedPreamble = new QPushButton(QStringLiteral("Computed preamble"), this);
    ComputedPreamble->setObjectName(QStringLiteral("ComputedPreamble"));
    ComputedPreamble->setToolTip(QStringLiteral("Put back the preamble computed for this restart point"));
    // Discards the operator's edit: PointChanged refills the box with the preamble computed for
    // the current point.
    connect(ComputedPreamble, &QPushButton::clicked, this, &RestartDialog::PointChanged);
    // An edit only replans; the box's text is then sent as the operator's whole preamble.
    connect(Preamble, &QPlainTextEdit::textChanged, this, [this] {
        if (!settingPoint_) Replan();
    });
    Warnings = NewTextBox(this, "Warnings", true);
    Warnings->setMaximumHeight(70);
    PreviewTitle = new QLabel(this);
    PreviewTitle->setObjectName(QStringLiteral("PreviewTitle"));
    Preview = NewTextBox(this, "Preview", true);
    Message = new QLabel(this);
    Message->setObjectName(QStringLiteral("Message"));
    Message->setWordWrap(true);
    Message->setStyleSheet(QStringLiteral("QLabel { color: #b00000; font-weight: bold; }"));
    SafeBefore = new QPushButton(this);
    SafeBefore->setObjectName(QStringLiteral("SafeBefore"));
    SafeAfter = new QPushButton(this);
    SafeAfter->setObjectName(QStringLiteral("SafeAfter"));
    // Each button stays hidden until Replan puts a line number into its "line" property, which the
    // click then chooses.
    for (QPushButton *button : {SafeBefore, SafeAfter}) {
        button->hide();
        connect(button, &QPushButton::clicked, this,
                [this, button] { ChoosePoint(kFromLine, button->property("line").toLongLong()); });
    }

    auto *buttons = new QDialogButtonBox(this);
    // Its accepted signal runs this class's accept override, which may keep the dialog open.
    StartButton = buttons->addButton(QStringLiteral("Start restart"), QDialogButtonBox::AcceptRole);
    StartButton->setObjectName(QStringLiteral("StartButton"));
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &RestartDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &RestartDialog::reject);

    auto *point = new QHBoxLayout;
    point->addWidget(new QLabel(QStringLiteral("Restart from"), this));
    point->addWidget(From);
    point->addWidget(Number);
    point->addSpacing(16);
    point->addWidget(new QLabel(QStringLiteral("Retract"), this));
    point->addWidget(RetractChoice);
    point->addStretch(1);

    auto *parts = new QGridLayout;
    parts->addWidget(NewLabel(this, QStringLiteral("Restored state")), 0, 0);
    parts->addWidget(NewLabel(this, QStringLiteral("Approach")), 0, 1);
    parts->addWidget(Restored, 1, 0);
    parts->addWidget(Approach, 1, 1);
    auto *preambleTitle = new QHBoxLayout;
    preambleTitle->addWidget(NewLabel(this, QStringLiteral("Preamble as sent (edit it to give the whole preamble "
                                                           "yourself)")),
                             1);
    preambleTitle->addWidget(ComputedPreamble);
    parts->addLayout(preambleTitle, 2, 0, 1, 2);
    parts->addWidget(Preamble, 3, 0, 1, 2);

    auto *grid = new QGridLayout;
    grid->addWidget(NewLabel(this, QStringLiteral("Tool changes (M06)")), 0, 0);
    grid->addWidget(ToolChanges, 1, 0);
    grid->addLayout(point, 0, 1);
    grid->addLayout(parts, 1, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 3);

    auto *refusal = new QHBoxLayout;
    refusal->addWidget(Message, 1);
    refusal->addWidget(SafeBefore);
    refusal->addWidget(SafeAfter);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(program);
    layout->addLayout(offer);
    layout->addLayout(grid, 3);
    layout->addLayout(refusal);
    layout->addWidget(new QLabel(QStringLiteral("Warnings: what the skipped lines do that is not restored"), this));
    layout->addWidget(Warnings);
    layout->addWidget(PreviewTitle);
    layout->addWidget(Preview, 2);
    layout->addWidget(buttons);
    resize(900, 760);

    // Called last so every control that PointChanged and Replan read already exists.
    ChoosePoint(firstFrom, firstNumber);
}

nccmd::Retract RestartDialog::ChosenRetract() const {
    // Any index other than kRetractG28 maps to machine Z zero.
    return RetractChoice->currentIndex() == kRetractG28 ? nccmd::Retract::kReference : nccmd::Retract::kMachineZero;
}

// Both controls are set under the guard so neither set call runs PointChanged with the other still
// holding the old value; one PointChanged follows.
void RestartDialog::ChoosePoint(int from, long long number) {
    settingPoint_ = true;
    From->setCurrentIndex(from);
    Number->setText(QString::number(number));
    settingPoint_ = false;
    PointChanged();
}

bool RestartDialog::Request(nccmd::RestartRequest *request, QString *problem) const {
    bool ok = false;
    // Surrounding spaces are dropped: " 12 " gives 12, while "12a" or an empty box fails. The
    // number is not range-checked here; that is left to the planner.
    const long long number = Number->text().trimmed().toLongLong(&ok);
    if (!ok) {
        *problem = QStringLiteral("Type the number of a %1.").arg(From->currentText().toLower());
        return false;
    }
    // An index that is neither a tool change nor a block counts as a line.
    request->from = From->currentIndex() == kFromToolChange ? nccmd::RestartFrom::kToolChange
                    : From->currentIndex() == kFromBlock    ? nccmd::RestartFrom::kBlockNumber
                                                            : nccmd::RestartFrom::kLine;
    request->number = number;
    request->retract = ChosenRetract();
    // The box's lines as they are sent; the empty line under a last line
    // break is only where the cursor goes.
    QStringList lines = Preamble->toPlainText().split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    std::vector<std::string> preamble;
    for (const QString &line : lines) {
        // The first character GBK cannot encode refuses the whole request.
        if (const QString character = FirstNonGbkCharacter(line); !character.isEmpty()) {
            *problem = NonGbkRefusal(QStringLiteral("preamble"), character);
            return false;
        }
        preamble.push_back(ToGbk(line).toStdString());
    }
    // The computed preamble as it stands is the planner's; an edited one
    // is the operator's whole preamble.
    if (preamble != computed_) request->preamble = std::move(preamble);
    return true;
}

void RestartDialog::PointChanged() {
    nccmd::RestartRequest request;
    QString problem;
    // With the box emptied under the guard, the Request below finds no operator lines; the reset
    // then makes the planner compute its own preamble. When the number is bad, computed_ and the
    // box both stay empty.
    computed_.clear();
    settingPoint_ = true;
    Preamble->clear();
    settingPoint_ = false;
    if (Request(&request, &problem)) {
        request.preamble.reset();
        for (const nccmd::PreambleLine &line : nccmd::PlanRestart(*input_.program, request).computedPreamble) {
            computed_.push_back(line.text);
        }
    }
    settingPoint_ = true;
    // Refilled under the guard, so textChanged does not replan before the list is synced; the
    // single Replan below then finds the box equal to computed_ and sends no preamble of its own.
    Preamble->setPlainText(Lines(computed_));
    // The list follows a tool change typed into the box.
    const bool tool = From->currentIndex() == kFromToolChange;
    // Tool change 3 selects row 2; text that is not a number gives toInt 0, so row -1 clears the
    // selection, as an out-of-range number does.
    const int row = tool ? Number->text().toInt() - 1 : -1;
    ToolChanges->setCurrentRow(row >= 0 && row < ToolChanges->count() ? row : -1);
    settingPoint_ = false;
    Replan();
}

void RestartDialog::Replan() {
    nccmd::RestartRequest request;
    QString problem;
    // Cleared first, so a request that fails leaves neither the last plan nor its line offers
    // behind.
    result_ = {};
    planned_ = false;
    SafeBefore->hide();
    SafeAfter->hide();
    if (!Request(&request, &problem)) {
        // Shows an empty plan in place of the last one, with the reason in Message.
        ShowPlan({});
        Message->setText(problem);
        StartButton->setEnabled(false);
        return;
    }
    result_.request = request;
    result_.plan = nccmd::PlanRestart(*input_.program, request);
    planned_ = true;
    // A plan refused only for an empty preamble stays refused in result_, but the preview shows
    // the plan as if confirmed, and Start stays enabled so accept can ask.
    if (result_.plan.error == nccmd::RestartError::kEmptyPreamble) {
        // Shown as it would go, and asked about at the start.
        nccmd::RestartRequest confirmed = request;
        confirmed.emptyPreambleConfirmed = true;
        ShowPlan(nccmd::PlanRestart(*input_.program, confirmed));
        Message->setText(QString::fromStdString(result_.plan.message) +
                         QStringLiteral(". Start asks before sending it without a preamble."));
        StartButton->setEnabled(true);
        return;
    }
    ShowPlan(result_.plan);
    Message->setText(result_.plan.Ok() ? QString()
                                       : QStringLiteral("Refused: %1.").arg(QString::fromStdString(result_.plan.message)));
    // A line of 0 means no offer; each non-zero line becomes a "From line N" button that chooses
    // that line.
    const std::pair<QPushButton *, size_t> offers[] = {{SafeBefore, result_.plan.safeBefore},
                                                       {SafeAfter, result_.plan.safeAfter}};
    for (const auto &[button, line] : offers) {
        if (line == 0) continue;
        button->setText(QStringLiteral("From line %1").arg(line));
        button->setProperty("line", QVariant::fromValue(static_cast<qlonglong>(line)));
        button->show();
    }
    StartButton->setEnabled(result_.plan.Ok());
}

void RestartDialog::ShowPlan(const nccmd::RestartPlan &plan) {
    QString warnings;
    for (const nccmd::ScanWarning &w : plan.warnings) {
        warnings += QStringLiteral("line %1 (%2): %3").arg(w.line).arg(Text(w.text), QString::fromStdString(w.reason));
        if (w.more > 0) warnings += QStringLiteral(" (and %1 more lines)").arg(w.more);
        warnings += QLatin1Char('\n');
    }
    for (const std::string &note : plan.notes) warnings += QStringLiteral("note: %1\n").arg(QString::fromStdString(note));
    Warnings->setPlainText(warnings);
    // The preamble counts as the operator's only when it is non-empty and every one of its lines
    // is of kind kGiven.
    const bool given = !plan.preamble.empty() && plan.LinesOf(nccmd::PreambleKind::kGiven).size() == plan.preamble.size();
    std::vector<std::string> restored, approach;
    // Approach lines go to the Approach pane and lines of every other kind go to Restored; both
    // come from the computed preamble even when the operator's preamble is sent.
    for (const nccmd::PreambleLine &line : plan.computedPreamble) {
        (line.kind == nccmd::PreambleKind::kApproach ? approach : restored).push_back(line.text);
    }
    Restored->setPlainText(Lines(restored));
    Approach->setPlainText(given ? QStringLiteral("(your own preamble is sent in place of the computed one)\n") + Lines(approach)
                                 : Lines(approach));
    if (!plan.Ok()) {
        PreviewTitle->setText(QStringLiteral("Nothing to send"));
        Preview->clear();
        return;
    }
    // The opening, the preamble, then the program's first lines from the
    // restart line on, exactly as they go.
    std::vector<std::string> sent = plan.openingLines;
    for (const nccmd::PreambleLine &line : plan.preamble) sent.push_back(line.text);
    const size_t ahead = sent.size();
    sent.insert(sent.end(), plan.programLines.begin(), plan.programLines.end());
    Preview->setPlainText(Lines(sent));
    const size_t total = ahead + (plan.lineCount - plan.line + 1);
    QString title = QStringLiteral("Sent: the first %1 of %2 lines (%3 bytes, lines end in %4); from line %5 on, "
                                   "the program's own bytes")
                        .arg(sent.size())
                        .arg(total)
                        .arg(plan.StreamSize())
                        .arg(plan.lineEnding == "\r\n" ? QStringLiteral("CR LF")
                             : plan.lineEnding == "\r" ? QStringLiteral("CR")
                                                       : QStringLiteral("LF"))
                        .arg(plan.line);
    if (!sent.empty() && !plan.openingLines.empty() && plan.openingLines[0].starts_with('%'))
        title += QStringLiteral("; the first '%' goes as CR");
    PreviewTitle->setText(title);
}

void RestartDialog::accept() {
    // Plans again, so result_ matches the controls as they are now.
    Replan();
    if (result_.plan.error == nccmd::RestartError::kEmptyPreamble) {
        const QString question = QString::fromStdString(result_.plan.message) +
                                 QStringLiteral(".\nSend the program from line %1 without a preamble?")
                                     .arg(result_.plan.line);
        // Declining returns without accepting, so the dialog stays open.
        if (!AppDialogs().Ask(this, QStringLiteral("Restart without a preamble"), question)) return;
        result_.request.emptyPreambleConfirmed = true;
        // Planned again with the confirmation, then checked like any other plan below.
        result_.plan = nccmd::PlanRestart(*input_.program, result_.request);
    }
    // A refused plan, or none, keeps the dialog open with its reason.
    if (!planned_ || !result_.plan.Ok()) return;
    // Tells the caller that result_ holds the plan to run.
    result_.accepted = true;
    QDialog::accept();
}
