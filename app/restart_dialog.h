// "Restart DNC from...": the operator picks where a program goes on (a
// line, the Nth tool change, an N-word block, or where the last run
// stopped) and how the approach first takes the tool up, and reads apart
// what the preamble restores and how it brings the tool to the restart
// point, then the stream as it is sent. A refused restart says why and
// offers the nearest lines to restart from. The preamble can be edited:
// an edited preamble is the operator's whole preamble. The dialog plans
// without a controller and hands back the plan it showed; the window sends
// exactly that plan's stream.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nccmd/restart_stream.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

struct RestartDialogInput {
    QString path;
    // The program file, read as a stream each time the dialog plans.
    std::shared_ptr<nccmd::ProgramSource> program;
    // Where the last run of this very file stopped: the offset of the first
    // byte the controller did not take.
    std::optional<uint64_t> stoppedAt;
    // The retract chosen last for programs of this folder.
    nccmd::Retract retract = nccmd::Retract::kMachineZero;
};

struct RestartChoice {
    nccmd::RestartRequest request;
    nccmd::RestartPlan plan;
    // The dialog was accepted with this plan to send.
    bool accepted = false;
};

class RestartDialog final : public QDialog {
    Q_OBJECT
public:
    explicit RestartDialog(RestartDialogInput input, QWidget *parent = nullptr);

    // What was accepted; a refused plan before that.
    const RestartChoice &Result() const { return result_; }
    nccmd::Retract ChosenRetract() const;

    // Index order of the From box.
    static constexpr int kFromLine = 0, kFromToolChange = 1, kFromBlock = 2;
    // Index order of the RetractChoice box.
    static constexpr int kRetractG53 = 0, kRetractG28 = 1;


    // Shows a restart point as if the operator had chosen it.
    void ChoosePoint(int from, long long number);

    void accept() override;

private:
    // The controls; each carries its name as its object name too, by which
    // tests and tools find it.
    QComboBox *From;
    QLineEdit *Number;
    QComboBox *RetractChoice;
    QListWidget *ToolChanges;
    QLabel *StopOffer;              // shown after a stopped run of this file
    QPushButton *StoppedLine;       // restart where the run stopped
    QPushButton *StoppedToolChange; // restart at the tool change before that
    QPlainTextEdit *Restored;       // the state the preamble puts back
    QPlainTextEdit *Approach;       // how it brings the tool to the restart point
    QPlainTextEdit *Preamble;       // what is sent, editable
    QPushButton *ComputedPreamble;  // puts the computed preamble back
    QPlainTextEdit *Warnings;       // what of the skipped lines is not restored, and notes
    QLabel *PreviewTitle;
    QPlainTextEdit *Preview;
    QLabel *Message;                // why nothing can be sent as it stands
    QPushButton *SafeBefore;        // the nearest lines a refused restart offers
    QPushButton *SafeAfter;
    QPushButton *StartButton;

    // The restart point or the retract changed: a new computed preamble,
    // then Replan.
    void PointChanged();
    // Plans with the preamble as it stands in the box; fills the boxes,
    // the preview and the message.
    void Replan();
    // The request the controls describe; false with the message set when
    // they describe none.
    bool Request(nccmd::RestartRequest *request, QString *problem) const;
    void ShowPlan(const nccmd::RestartPlan &plan);

    RestartDialogInput input_;
    RestartChoice result_;
    std::vector<std::string> computed_;  // the computed preamble's lines, to tell an edit
    bool settingPoint_ = false;
    bool planned_ = false;  // result_ holds a plan of what the controls say
};
