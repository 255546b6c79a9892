// The text pane: the program text (Memo1) under a line that says where it
// came from (MemoTitle) and, when it is not a whole program, why
// (MemoState).
#pragma once

#include <QWidget>

class MemoFeed;
class QLabel;
class QPlainTextEdit;

class TextPane final : public QWidget {
    Q_OBJECT
public:
    explicit TextPane(QWidget *parent);

    // The title line: where the text came from, marked " *" when edited;
    // hidden when empty.
    void ShowTitle(const QString &text, bool modified);
    // Why the text is not a whole program; hidden when empty.
    void ShowPartNote(const QString &note);

    // The memo's text.
    QString Text() const;
    bool IsEmpty() const;
    void Clear();
    // What puts streamed text (a download, a DNC run) at the memo's end, a
    // piece per turn of the window.
    MemoFeed &Feed() { return *feed_; }
    // The user's edits since the text was last saved or replaced.
    bool IsModified() const;
    // The text is as it was saved or came: no edits of the user's.
    void MarkUnmodified();
    // A read-only memo refuses the user's edits (while a program streams in).
    bool IsReadOnly() const;
    void SetReadOnly(bool readOnly);

signals:
    // The user's edits began, or the text was saved or replaced.
    void modificationChanged();

private:
    QLabel *MemoTitle;
    QLabel *MemoState;
    QPlainTextEdit *Memo1;
    MemoFeed *feed_;  // a child of Memo1
};
