// A virtual clock for an engine: time moves only when a test (or its
// scripted link) moves it, and every pause is counted.
#pragma once

#include <cstdint>

#include "core/engine_clock.h"

namespace fake_clock {

void Reset();
void Advance(uint32_t milliseconds);
uint32_t Now();
// Number of pauses the engine asked for and the milliseconds they took.
uint32_t Sleeps();
uint32_t SleptMs();

// The clock to give an engine.
extern const core::EngineClock kClock;

}  // namespace fake_clock
