// A panel of the status bar that never hides part of its text without
// saying so: a text too long for the panel ends in "…", and the tooltip
// always holds the whole text (with the panel's own note below it, such as
// the serial device behind panel 0).
#pragma once

#include <QLabel>

class StatusPanel : public QLabel {
    Q_OBJECT
public:
    explicit StatusPanel(QWidget *parent = nullptr);

    // Hide QLabel's: both keep the tooltip in step with the text.
    void setText(const QString &text);
    void setToolTip(const QString &note);
    void clear();

    // The text as drawn in the panel's present width.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void UpdateToolTip();
    QString note_;
};
