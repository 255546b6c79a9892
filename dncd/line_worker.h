// One thread per line (a serial device, or a UDP address and port): it
// runs the jobs of the line's machines one at a time in the order they were
// queued, and asks the machines for their state while the line is idle. A
// line that hangs holds only its own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "dncd/line_session.h"
#include "dncd/live.h"
#include "dncd/model.h"
#include "dncd/store.h"

namespace dncd {

struct WorkerEnv {
    Store &store;
    LiveBoard &live;
    // Held while a job is queued with its input and while a worker takes
    // the next job, so a worker never takes a job whose input is not there yet.
    std::mutex &queueTurn;
    std::string dataDir;
    std::chrono::milliseconds poll;
    std::function<void(const Job &job)> jobChanged;
    std::function<void(const std::string &machine)> machineChanged;
};

class LineWorker {
public:
    LineWorker(std::string line, WorkerEnv env);
    ~LineWorker();  // stops and joins
    LineWorker(const LineWorker &) = delete;
    LineWorker &operator=(const LineWorker &) = delete;

    // A job was queued for this line.
    void Wake();
    // Asks the thread to end after the exchange in hand; the running job's
    // transfer is asked to stop too (it ends cancelled only by a cancel).
    void Stop();

private:
    void Run();
    bool RunNextJob();
    void RunOne(Job job);
    void PollMachines();
    void WaitFor(std::chrono::steady_clock::time_point until);

    const std::string line_;
    WorkerEnv env_;
    LineSession session_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
    bool stopping_ = false;
    std::atomic<bool> shutdown_{false};
    std::thread thread_;
};

}  // namespace dncd
