// Puts text at the end of the memo a piece per turn of the window. A fast
// link brings a program faster than a text document can take it in (a
// mebibyte of NC text costs the document tens of milliseconds in one piece
// and several times that in small ones), so neither a transfer nor a DNC
// run waits for the memo, and no turn of the window spends more than a few
// milliseconds inserting: the window paints and takes keys meanwhile.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

class QPlainTextEdit;

class MemoFeed final : public QObject {
public:
    explicit MemoFeed(QPlainTextEdit *memo);

    // Text for the memo's end, behind what already waits. A CR at the end
    // of one text and an LF at the start of the next are two line ends, as
    // in two insertions into the memo: callers hand over whole pairs.
    void Append(const QString &text);
    // Characters given and not yet in the memo.
    qsizetype Waiting() const { return text_.size() - taken_; }
    bool Feeding() const { return Waiting() > 0; }
    // True while a piece goes in: the document's changes meanwhile are the
    // feed's, and its modified mark is put back after each piece.
    bool Inserting() const { return inserting_; }
    // Puts in at once all that waits: for code about to read the memo's
    // text, which must be the whole of what was given.
    void Complete();
    // Puts in at once what waits when it is no more than one piece: a
    // short text is whole when the request that brought it ends.
    void CompleteIfShort() {
        if (Waiting() <= piece_) Complete();
    }
    // Forgets what waits: the memo is being cleared or replaced.
    void Drop();
    // Runs `then` once all that waits now and later is in the memo; at once
    // when nothing waits. Dropped text counts as done.
    void WhenDone(std::function<void()> then);

    // The time one piece may take, and the piece sizes it is kept within.
    static constexpr int kPieceBudgetMs = 4;
    static constexpr qsizetype kMinPiece = 1024;
    static constexpr qsizetype kMaxPiece = 64 * 1024;

private:
    void InsertPiece();
    void Insert(qsizetype length);
    void Done();

    QPlainTextEdit *memo_;
    QTimer turn_;
    QString text_;
    qsizetype taken_ = 0;  // characters of text_ already in the memo
    qsizetype piece_ = 4096;
    bool arriving_ = false;
    bool inserting_ = false;  // text came since the last piece
    bool undoWas_ = true;
    std::vector<std::function<void()>> whenDone_;
};
