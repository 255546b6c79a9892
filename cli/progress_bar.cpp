/*
 * Draws one line on stderr, rewritten in place, for a transfer's progress. The constructor decides
 * once whether stderr is a terminal; when it is not, Update only records the total. Update redraws
 * at most every 100 ms, always drawing the first line and a finished one. Stopped redraws the last
 * line without rate, and End or the destructor closes the line with a newline.
 */
#include "cli/progress_bar.h"

#include <cstdio>

#include "platform/console.h"

namespace dncctl {

namespace {

// 1023 gives "1023 B", 1536 gives "1.5 KiB", 3145728 gives "3.0 MiB".
std::string Bytes(double n) {
    char text[32];
    if (n < 1024) std::snprintf(text, sizeof text, "%.0f B", n);
    else if (n < 1024 * 1024) std::snprintf(text, sizeof text, "%.1f KiB", n / 1024);
    else std::snprintf(text, sizeof text, "%.1f MiB", n / (1024 * 1024));
    return text;
}

// Rounds to whole seconds; 125.6 becomes "2:06". Minutes are not wrapped into hours.
std::string Clock(double seconds) {
    const auto s = static_cast<long long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

constexpr int kBarWidth = 24;
// Redrawing more often than this only costs terminal output.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

ProgressBar::ProgressBar(std::string label)
    : label_(std::move(label)), enabled_(platform::StandardErrorIsTerminal()), start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() { End(); }

void ProgressBar::End() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
}

std::string ProgressBar::Line(const std::string &label, uint64_t done, uint64_t total, double seconds, bool stopped) {
    // A zero total shows a full bar instead of dividing by zero. Half done fills 12 of the 24
    // cells; done beyond total is held to 24 by the loop bound.
    const double fraction = total == 0 ? 1.0 : double(done) / double(total);
    const int filled = static_cast<int>(fraction * kBarWidth + 0.5);
    std::string bar(kBarWidth, ' ');
    for (int i = 0; i < filled && i < kBarWidth; ++i) bar[i] = '#';
    const double rate = seconds > 0 ? double(done) / seconds : 0;
    std::string line = label + " [" + bar + "] " + Bytes(double(done)) + " / " + Bytes(double(total));
    if (stopped) return line + "  stopped here";
    if (rate > 0) {
        line += "  " + Bytes(rate) + "/s";
        // Time left is remaining bytes over the average rate since start; it is zero once done
        // reaches total.
        line += "  " + Clock(double(total > done ? total - done : 0) / rate) + " left";
    }
    return line;
}

void ProgressBar::Update(uint64_t done, uint64_t total) {
    // Stored even when disabled, so that Stopped can show the total.
    total_ = total;
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // Skips only when a line is already up, the transfer is unfinished and under 100 ms have
    // passed.
    if (drawn_ && done < total && now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // "\33[K" clears what a longer earlier line left behind.
    std::fprintf(stderr, "\r%s\33[K", Line(label_, done, total, seconds).c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::Stopped(uint64_t done) {
    // Nothing was drawn when the transfer ended before its opening answer.
    if (!enabled_ || !drawn_) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::fprintf(stderr, "\r%s\33[K", Line(label_, done, total_, seconds, true).c_str());
    End();
}

}  // namespace dncctl
