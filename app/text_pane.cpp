/*
 * Builds the pane from top to bottom: a title label, a bold red note that stays hidden until set,
 * and an unwrapped fixed-width memo that takes the spare height, with a MemoFeed bound to it.
 * Changes to the memo document's modified state pass on as modificationChanged, except those made
 * while the feed inserts.
 */
#include "app/text_pane.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "app/memo_feed.h"
#include "app/named_controls.h"

TextPane::TextPane(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TextPane"));
    MemoTitle = NewLabel(this, "MemoTitle", QString());
    // An ignored width policy lets a long title be cut rather than widen the pane.
    MemoTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    MemoTitle->setTextInteractionFlags(Qt::TextSelectableByMouse);
    MemoState = NewLabel(this, "MemoState", QString());
    MemoState->setStyleSheet(QStringLiteral("QLabel { color: #b00000; font-weight: bold; }"));
    MemoState->setWordWrap(true);
    MemoState->hide();

    Memo1 = Named(new QPlainTextEdit(this), "Memo1");
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Scroll bars that are always on keep the text area's size from changing as lines come and go.
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    Memo1->setMinimumHeight(60);
    // Made before the connect below, whose lambda reads it.
    feed_ = new MemoFeed(Memo1);
    // The feed's insertions mark the document modified and at once unmark
    // it: no change of the user's, and the title is not set twice a piece.
    connect(Memo1->document(), &QTextDocument::modificationChanged, this, [this] {
        if (!feed_->Inserting()) emit modificationChanged();
    });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(MemoTitle);
    layout->addWidget(MemoState);
    layout->addWidget(Memo1, 1);
}

void TextPane::ShowTitle(const QString &text, bool modified) {
    // An empty text gives an empty title, so no lone " *" shows; the tooltip carries the whole
    // title.
    MemoTitle->setText(text.isEmpty() ? QString() : text + (modified ? QStringLiteral(" *") : QString()));
    MemoTitle->setToolTip(MemoTitle->text());
    MemoTitle->setVisible(!text.isEmpty());
}

void TextPane::ShowPartNote(const QString &note) {
    MemoState->setText(note);
    MemoState->setVisible(!note.isEmpty());
}

QString TextPane::Text() const { return Memo1->toPlainText(); }

bool TextPane::IsEmpty() const { return Memo1->document()->isEmpty(); }

void TextPane::Clear() { Memo1->clear(); }

bool TextPane::IsModified() const { return Memo1->document()->isModified(); }

void TextPane::MarkUnmodified() { Memo1->document()->setModified(false); }

bool TextPane::IsReadOnly() const { return Memo1->isReadOnly(); }

void TextPane::SetReadOnly(bool readOnly) { Memo1->setReadOnly(readOnly); }
