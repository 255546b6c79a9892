// Daily backups: a machine whose backup_at time of day (the service's local
// time) has come queues one backup job that day. The day it was queued for
// is stored with the machine, so a restart does not queue it twice. A
// service that is down for the whole hour after the time skips that day.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "dncd/service.h"

namespace dncd {

class Scheduler {
public:
    explicit Scheduler(Service &service);
    ~Scheduler() { Stop(); }
    void Stop();

    // The scheduler's clock: the system's, moved by DNCD_CLOCK_OFFSET_SECONDS
    // when set (for tests of a schedule; read by nothing else).
    static std::chrono::system_clock::time_point Now();

private:
    void Run();
    void Check();

    Service &service_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace dncd
