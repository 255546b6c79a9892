/*
 * Runs a background thread that, about once a second, reads every machine from the store and
 * queues one backup job for each machine whose backup_at time has come today. The constructor
 * starts the thread and Stop ends it. Check compares the local minute of the day with each
 * machine's time, and it records the day in the store before submitting, so that day is not queued
 * again.
 */
#include "dncd/scheduler.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace dncd {

namespace {

// The window after backup_at in which the day's backup is still queued.
constexpr int kWindowMinutes = 60;

}  // namespace

Scheduler::Scheduler(Service &service) : service_(service) {
    thread_ = std::thread([this] { Run(); });
}

void Scheduler::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::chrono::system_clock::time_point Scheduler::Now() {
    const char *offset = std::getenv("DNCD_CLOCK_OFFSET_SECONDS");
    const long long seconds = offset ? std::strtoll(offset, nullptr, 10) : 0;
    return std::chrono::system_clock::now() + std::chrono::seconds(seconds);
}

// Check runs without the lock, so Stop can set stopping_ meanwhile; the wait ends early when Stop
// notifies, and otherwise after one second.
void Scheduler::Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        Check();
        lock.lock();
        wake_.wait_for(lock, std::chrono::seconds(1), [&] { return stopping_; });
    }
}

void Scheduler::Check() {
    const std::time_t now = std::chrono::system_clock::to_time_t(Now());
    std::tm local{};
    localtime_r(&now, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    const int minute = local.tm_hour * 60 + local.tm_min;
    for (const Machine &m : service_.Db().Machines()) {
        if (m.backupAt.empty() || m.lastBackupDay == day) continue;
        // backup_at is read as "HH:MM": "06:30" gives 6*60+30 = 390 minutes.
        const int at = std::stoi(m.backupAt.substr(0, 2)) * 60 + std::stoi(m.backupAt.substr(3, 2));
        // With at = 390 the backup is queued from minute 390 to minute 449. A time of "23:30"
        // (1410) has only until minute 1439, since minute 0 belongs to the next day.
        if (minute < at || minute >= at + kWindowMinutes) continue;
        std::string error;
        // The day is taken first: a store that cannot record it must not
        // queue a backup every second.
        if (!service_.Db().SetLastBackupDay(m.name, day, &error)) {
            std::fprintf(stderr, "dncd: schedule: %s: %s\n", m.name.c_str(), error.c_str());
            continue;
        }
        Job job;
        job.machine = m.name;
        job.kind = "backup";
        job.origin = "schedule";
        const Answer answer = service_.Submit(&job, "");
        if (answer.Ok()) {
            std::fprintf(stderr, "dncd: schedule: backup of %s queued as job %lld\n", m.name.c_str(),
                         static_cast<long long>(job.id));
        } else {
            std::fprintf(stderr, "dncd: schedule: backup of %s not queued: %s\n", m.name.c_str(), answer.error.c_str());
        }
    }
}

}  // namespace dncd
