// A one-line progress display on stderr: bytes, rate and time left. Shown
// only when stderr is a terminal, so scripts and logs get no control
// characters.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace dncctl {

class ProgressBar {
public:
    explicit ProgressBar(std::string label);
    ~ProgressBar();  // ends the line if one was drawn

    // Ends the line if one was drawn, so that messages start on their own.
    void End();

    void Update(uint64_t done, uint64_t total);

    // Ends the display of a transfer that did not finish: the last line
    // shows the bytes moved before it stopped, without rate or time left,
    // whatever the last update said; then ends the line.
    void Stopped(uint64_t done);

    // The line for the given state; kept apart from drawing for tests.
    static std::string Line(const std::string &label, uint64_t done, uint64_t total, double seconds,
                            bool stopped = false);

private:
    std::string label_;
    bool enabled_;
    bool drawn_ = false;
    uint64_t total_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace dncctl
