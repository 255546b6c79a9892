// The text pane: the program text (Memo1) under a line that says where it
// came from (MemoTitle) and, when it is not a whole program, why
// (MemoState).
#pragma once

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class TForm1;

class TextPane final : public QWidget {
    Q_OBJECT
public:
    explicit TextPane(QWidget *parent);

    // The title line: where the text came from, marked " *" when edited;
    // hidden when empty.
    void ShowTitle(const QString &text, bool modified);
    // Why the text is not a whole program; hidden when empty.
    void ShowPartNote(const QString &note);

signals:
    // The user's edits began, or the text was saved or replaced.
    void modificationChanged();

private:
    friend class TForm1;  // wires the controls under their form names

    QLabel *MemoTitle;
    QLabel *MemoState;
    QPlainTextEdit *Memo1;
};
