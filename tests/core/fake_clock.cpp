/*
 * Keeps virtual time in file-local counters that the engine reads through Tick and Sleep, and that
 * tests move, read or reset.
 */
#include "tests/core/fake_clock.h"

namespace {
uint32_t now = 0;
uint32_t sleeps = 0;
uint32_t slept = 0;

uint32_t Tick(void *) { return now; }
void Sleep(void *, uint32_t milliseconds) {
    ++sleeps;
    slept += milliseconds;
    // A pause moves time by its full length, so waits end without real delay.
    now += milliseconds;
}
}  // namespace

namespace fake_clock {
void Reset() { now = sleeps = slept = 0; }
void Advance(uint32_t milliseconds) { now += milliseconds; }
uint32_t Now() { return now; }
uint32_t Sleeps() { return sleeps; }
uint32_t SleptMs() { return slept; }

const core::EngineClock kClock{Tick, Sleep, nullptr};
}  // namespace fake_clock
