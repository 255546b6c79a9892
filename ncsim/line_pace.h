// The timing of a serial line, as the simulator plays it on a
// pseudo-terminal (which carries characters at no rate at all). A character
// is 10 bits (start, 8 data, stop) at the line's rate, and the other end gets
// it only once its last bit would have arrived: never sooner than a real
// line could deliver it. The times are exact to the nanosecond (rounded up),
// counted from the start of each run of characters, so a long answer ends
// when the line would end it rather than on some later clock tick, and the
// rounding never adds up over a run.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ncsim {

using LineClock = std::chrono::steady_clock;
using LineTime = LineClock::time_point;

// How long `characters` take on a line at `baud` bits per second, rounded up
// to the nanosecond. Exact for any count (no overflow, no drift).
std::chrono::nanoseconds CharactersTime(uint64_t characters, uint32_t baud);

// How many characters have wholly crossed a line at `baud` within `elapsed`
// of its start: the largest n with CharactersTime(n) <= elapsed.
uint64_t CharactersWithin(std::chrono::nanoseconds elapsed, uint32_t baud);

// When the last of `characters` just read has wholly come in: they follow
// those still coming in (until `previous`), and started no earlier than
// `now`, when they were read.
LineTime InputComplete(LineTime previous, LineTime now, uint64_t characters, uint32_t baud);

// The characters going out on the line, and when each may be handed over.
class LinePacer {
public:
    explicit LinePacer(uint32_t baud);

    // Puts characters on the line at `now`: they follow those still going
    // out, and start no earlier than `now` nor before the line is free.
    void Queue(const std::string &characters, LineTime now);

    // Removes and returns the characters that have wholly crossed the line
    // by `now`.
    std::string TakeArrived(LineTime now);

    // When to call TakeArrived next: when the last waiting character has
    // crossed, or sooner when about a millisecond's worth of characters has
    // (the other end reads them in small bursts, as from a port's buffer,
    // not one wakeup per character). LineTime::max() when nothing waits.
    LineTime NextWake() const;

    bool Empty() const { return waiting_.empty(); }

private:
    uint32_t baud_;
    uint64_t burst_;       // characters in about a millisecond, at least 1
    std::string waiting_;  // queued, not yet handed over
    LineTime runStart_{};  // when the first character of this run started
    uint64_t taken_ = 0;   // characters of this run already handed over
    LineTime free_{};      // when the last run's last character had crossed
};

}  // namespace ncsim
