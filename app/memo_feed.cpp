#include "app/memo_feed.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

MemoFeed::MemoFeed(QPlainTextEdit *memo) : QObject(memo), memo_(memo) {
    // A zero timer runs once per pass of the event loop, after what the
    // window had to do (paints, keys, the worker's reports).
    turn_.setInterval(0);
    connect(&turn_, &QTimer::timeout, this, &MemoFeed::InsertPiece);
}

void MemoFeed::Append(const QString &text) {
    if (text.isEmpty()) return;
    if (!Feeding()) {
        // The document's undo stack would record every piece, which costs
        // more than the insertion; what arrives is not the user's edit.
        undoWas_ = memo_->isUndoRedoEnabled();
        memo_->setUndoRedoEnabled(false);
    }
    text_ += text;
    arriving_ = true;
    if (!turn_.isActive()) turn_.start();
}

void MemoFeed::Complete() {
    if (Feeding()) Insert(Waiting());
}

void MemoFeed::Drop() {
    if (!Feeding()) return;
    taken_ = text_.size();
    Done();
}

void MemoFeed::WhenDone(std::function<void()> then) {
    if (!Feeding()) {
        then();
        return;
    }
    whenDone_.push_back(std::move(then));
}

void MemoFeed::InsertPiece() {
    if (!Feeding()) {
        turn_.stop();
        return;
    }
    QElapsedTimer took;
    took.start();
    Insert(std::min(piece_, Waiting()));
    // What is in the memo leaves the feed's copy now and then, so a long
    // download holds its text about once, not twice.
    if (taken_ > 4 * kMaxPiece && taken_ * 2 > text_.size()) {
        text_.remove(0, taken_);
        taken_ = 0;
    }
    // Sized by what the last piece cost on this machine and this document:
    // grown slowly while well within the budget, halved past it.
    const double ms = static_cast<double>(took.nsecsElapsed()) / 1e6;
    if (ms * 2 < kPieceBudgetMs) piece_ = std::min(piece_ + piece_ / 4, kMaxPiece);
    else if (ms > kPieceBudgetMs) piece_ = std::max(piece_ / 2, kMinPiece);
    // While text still arrives the memo gets about half of the window's
    // time: the rest is the window's own, and the processor's for the link.
    // Then it fills at full pace, a piece per turn of the event loop.
    turn_.setInterval(arriving_ ? static_cast<int>(std::min<double>(ms, kPieceBudgetMs)) : 0);
    arriving_ = false;
}

void MemoFeed::Insert(qsizetype length) {
    // A CR LF pair goes in whole: a CR at a piece's end and its LF at the
    // next one's start would each end a line.
    if (taken_ + length < text_.size() && text_.at(taken_ + length - 1) == QLatin1Char('\r') &&
        text_.at(taken_ + length) == QLatin1Char('\n'))
        ++length;
    QTextDocument *document = memo_->document();
    const bool modified = document->isModified();
    inserting_ = true;
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringView(text_).mid(taken_, length).toString());
    // Only the user's edits mark the memo modified.
    document->setModified(modified);
    inserting_ = false;
    taken_ += length;
    if (!Feeding()) Done();
}

void MemoFeed::Done() {
    turn_.stop();
    text_.clear();
    taken_ = 0;
    memo_->setUndoRedoEnabled(undoWas_);
    // A step may append again (a new run's text): it gets a fresh list.
    std::vector<std::function<void()>> steps;
    steps.swap(whenDone_);
    for (auto &step : steps) step();
}
