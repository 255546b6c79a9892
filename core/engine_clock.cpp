/*
 * The system clock and pause behind kSystemClock: GetTickCount and Sleep on Windows, the monotonic
 * clock and nanosleep elsewhere.
 */
#include "core/engine_clock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <time.h>
#endif

namespace core {

#ifdef _WIN32

uint32_t SystemTickMs(void *) { return GetTickCount(); }
void SystemSleepMs(void *, uint32_t milliseconds) { Sleep(milliseconds); }

#else

uint32_t SystemTickMs(void *) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

void SystemSleepMs(void *, uint32_t milliseconds) {
    timespec pause{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal leaves the rest of the pause in pause, and the loop then sleeps for just that
    // remainder.
    while (nanosleep(&pause, &pause) == -1 && errno == EINTR) {
    }
}

#endif

}  // namespace core
