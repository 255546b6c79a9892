// The window's progress bar. QProgressBar paints itself at once, with every
// widget beneath it, whenever the value it shows changes: fine for a loop
// that never returns to the event loop, but the window's worker reports many
// times a second, and each such paint cost the window from one to tens of
// milliseconds. This bar shows a new value at most ten times a second, with
// the window's next paint; a request's start and end (the bar's minimum and
// maximum) show at once.
#pragma once

#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>

class ProgressBar final : public QProgressBar {
public:
    explicit ProgressBar(QWidget *parent = nullptr);

    // These hide QProgressBar's own: every call in the window goes through
    // this type. value() is the latest value given, shown or held.
    void setValue(int value);
    int value() const;
    bool Holding() const { return later_.isActive(); }
    // Shows a held value now: a request has ended, or a picture is taken.
    void ShowHeld();

    static constexpr int kIntervalMs = 100;

private:
    void Show(int value);

    QTimer later_;
    QElapsedTimer shown_;
    int held_ = 0;
};
