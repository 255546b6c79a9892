/*
 * Keeps the tooltip in step with both the text and the note, and paints the text elided at the
 * panel's present width.
 */
#include "app/status_panel.h"

#include <QPainter>
#include <QStyle>

StatusPanel::StatusPanel(QWidget *parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

void StatusPanel::setText(const QString &text) {
    QLabel::setText(text);
    UpdateToolTip();
}

void StatusPanel::setToolTip(const QString &note) {
    note_ = note;
    UpdateToolTip();
}

void StatusPanel::clear() { setText(QString()); }

void StatusPanel::UpdateToolTip() {
    QString tip = text();
    // The note is left out when it equals the text, and it goes on a line of its own only under a
    // non-empty text.
    if (!note_.isEmpty() && note_ != tip) tip += (tip.isEmpty() ? QString() : QStringLiteral("\n")) + note_;
    QLabel::setToolTip(tip);
}

QString StatusPanel::ShownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void StatusPanel::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), ShownText(), foregroundRole());
}
