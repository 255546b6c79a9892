#include "app/progress_bar.h"

ProgressBar::ProgressBar(QWidget *parent) : QProgressBar(parent) {
    later_.setSingleShot(true);
    connect(&later_, &QTimer::timeout, this, [this] { Show(held_); });
}

void ProgressBar::setValue(int value) {
    if (value == this->value()) return;
    const bool edge = value <= minimum() || value >= maximum();
    if (edge || !shown_.isValid() || shown_.elapsed() >= kIntervalMs) {
        Show(value);
        return;
    }
    held_ = value;
    if (!later_.isActive()) later_.start(static_cast<int>(kIntervalMs - shown_.elapsed()));
}

int ProgressBar::value() const { return later_.isActive() ? held_ : QProgressBar::value(); }

void ProgressBar::ShowHeld() {
    if (later_.isActive()) Show(held_);
}

void ProgressBar::Show(int value) {
    later_.stop();
    shown_.start();
    // With updates off, QProgressBar's own repaint does nothing; turning
    // them on again asks for an ordinary paint, which Qt joins with the
    // window's other paints.
    setUpdatesEnabled(false);
    QProgressBar::setValue(value);
    setUpdatesEnabled(true);
}
