// The time services an engine is given: a monotonic millisecond counter
// (differences taken modulo 2^32) and a pause. Tests give an engine a
// virtual clock; everything else uses the system's.
#pragma once

#include <cstdint>

namespace core {

struct EngineClock {
    uint32_t (*tickMs)(void *context);
    void (*sleepMs)(void *context, uint32_t milliseconds);
    void *context;
};

// The system's monotonic clock and sleep.
uint32_t SystemTickMs(void *context);
void SystemSleepMs(void *context, uint32_t milliseconds);
inline constexpr EngineClock kSystemClock{SystemTickMs, SystemSleepMs, nullptr};

}  // namespace core
