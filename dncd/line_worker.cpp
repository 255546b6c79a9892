/*
 * Runs one thread per line, serving that line's jobs one at a time and polling its machines' state
 * between them. Run loops: it takes the next queued job, polls when the poll time has come, or
 * else sleeps until that time or a Wake. woken_ and stopping_ are guarded by mutex_. shutdown_ is
 * also read, without the mutex, by a running job's cancel check. queueTurn from the environment
 * makes taking and starting a job one step across workers.
 */
#include "dncd/line_worker.h"

#include <cstdio>

#include "cli/local_folder.h"
#include "dncd/job_run.h"
#include "dncd/state_poll.h"
#include "dncd/times.h"

namespace dncd {

namespace {

// Progress events at most this often per job.
constexpr auto kProgressEvery = std::chrono::milliseconds(250);
// The bound on a job's input, as the API takes it.
constexpr uint64_t kMaxInputBytes = 64ull * 1024 * 1024;

// The input must be readable in full and at most 64 MiB. Otherwise error says why, and the job
// fails before the line is opened.
bool ReadInput(const std::string &dataDir, int64_t id, std::string *bytes, std::string *error) {
    dncctl::LocalFolder folder;
    dncctl::RegularFile file;
    if (!dncctl::LocalFolder::Open(JobsFolder(dataDir), &folder, error) ||
        !folder.OpenFile(JobInputName(id), &file, error)) {
        return false;
    }
    if (file.size > kMaxInputBytes) {
        *error = "the job's input is larger than 64 MiB";
        return false;
    }
    bytes->resize(file.size);
    if (dncctl::ReadFully(file.file, bytes->data(), bytes->size()) != int64_t(bytes->size())) {
        *error = "cannot read the job's input to its end";
        return false;
    }
    return true;
}

}  // namespace

// Starts the thread last in construction, after line_ and env_ are set.
LineWorker::LineWorker(std::string line, WorkerEnv env) : line_(std::move(line)), env_(std::move(env)) {
    thread_ = std::thread([this] { Run(); });
}

LineWorker::~LineWorker() {
    Stop();
    if (thread_.joinable()) thread_.join();
}

// woken_ keeps a wake that comes while the thread is busy, so its next WaitFor returns at once
// instead of sleeping.
void LineWorker::Wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wake_.notify_one();
}

void LineWorker::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Set apart from stopping_ so a job in progress sees the stop through its cancel check.
    shutdown_ = true;
    wake_.notify_one();
}

void LineWorker::WaitFor(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, until, [&] { return woken_ || stopping_; });
    // Cleared after any wait, whether woken or timed out.
    woken_ = false;
}

void LineWorker::Run() {
    // The first poll is due at once.
    auto nextPoll = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        if (RunNextJob()) {
            // A line that was just used answered: the state query waits a full round.
            nextPoll = std::chrono::steady_clock::now() + env_.poll;
            continue;
        }
        if (std::chrono::steady_clock::now() >= nextPoll) {
            PollMachines();
            nextPoll = std::chrono::steady_clock::now() + env_.poll;
            continue;  // a job may have come meanwhile
        }
        WaitFor(nextPoll);
    }
}

// Returns true when the loop should look for work again at once. It returns false when no job is
// queued or the store cannot be written.
bool LineWorker::RunNextJob() {
    std::optional<Job> job;
    std::shared_ptr<RunningJob> running;
    {
        std::lock_guard turn(env_.queueTurn);
        job = env_.store.NextQueued(line_);
        if (!job) return false;
        // On the board before it is running in the store: a cancel that
        // finds it no longer queued finds it here.
        running = env_.live.Begin(job->id, job->machine);
        job->started = NowIso();
        std::string error;
        // A failure with no error means the job was cancelled between NextQueued and StartJob.
        if (!env_.store.StartJob(job->id, job->started, &error)) {
            env_.live.End(job->id);
            if (!error.empty()) {
                std::fprintf(stderr, "dncd: line %s: cannot start job %lld: %s\n", line_.c_str(),
                             static_cast<long long>(job->id), error.c_str());
                return false;  // the store cannot be written: wait instead of spinning
            }
            return true;  // cancelled meanwhile: look again
        }
    }
    job->state = kRunning;
    RunOne(std::move(*job));
    return true;
}

void LineWorker::RunOne(Job job) {
    std::shared_ptr<RunningJob> running = env_.live.Running(job.id);
    env_.jobChanged(job);
    env_.machineChanged(job.machine);
    std::fprintf(stderr, "dncd: job %lld: %s %s on %s started\n", static_cast<long long>(job.id), job.kind.c_str(),
                 job.remote.c_str(), job.machine.c_str());
    const std::optional<Machine> machine = env_.store.FindMachine(job.machine);
    std::string input;
    std::string error;
    if (!machine) {
        Finish(job, kFailed, LocalResult("the machine " + job.machine + " was removed"));
    } else if ((job.kind == "send" || job.kind == "dnc") && !ReadInput(env_.dataDir, job.id, &input, &error)) {
        Finish(job, kFailed, LocalResult(error));
    } else if (error = session_.Open(*machine); !error.empty()) {
        Finish(job, kFailed, LocalResult("cannot open the line " + machine->Line() + ": " + error));
    } else {
        // Set back by one interval so the first progress call sends an event.
        auto lastEvent = std::chrono::steady_clock::now() - kProgressEvery;
        auto cancelled = [&] { return running->cancel.load() || shutdown_.load(); };
        auto progress = [&](uint64_t done, uint64_t total) {
            running->done = done;
            running->total = total;
            job.progressDone = done;
            job.progressTotal = total;
            const auto now = std::chrono::steady_clock::now();
            // Progress is always recorded, but events are spaced out: calls at 0, 100 and 300 ms
            // send events at 0 and 300.
            if (now - lastEvent < kProgressEvery) return;
            lastEvent = now;
            env_.jobChanged(job);
        };
        JobRun run{*machine, job, input, env_.dataDir, session_, env_.store, cancelled, progress};
        RunJob(run);
        // Closed after each job, so the next job or poll opens the port afresh.
        session_.Close();
        // Stopped by the service's own end, not by a user: it is not run
        // again by itself, as after a kill.
        if (shutdown_ && !running->cancel && job.state == kCancelled) {
            job.state = kInterrupted;
            job.result = JobResult{0, kStoppedWhileRunningText, "", 1};
        }
    }
    // Every path stamps an end, including jobs that failed before the line was opened.
    job.ended = NowIso();
    if (!env_.store.EndJob(job, &error)) {
        std::fprintf(stderr, "dncd: job %lld: cannot store its end (%s): %s\n", static_cast<long long>(job.id),
                     job.state.c_str(), error.c_str());
    }
    // Taken off the board before the final events, so listeners see the stored end.
    env_.live.End(job.id);
    std::fprintf(stderr, "dncd: job %lld: %s%s%s\n", static_cast<long long>(job.id), job.state.c_str(),
                 job.result && job.state != kDone ? ": " : "",
                 job.result && job.state != kDone ? job.result->text.c_str() : "");
    env_.jobChanged(job);
    env_.machineChanged(job.machine);
}

void LineWorker::PollMachines() {
    // Polls only the machines on this line, checking for a stop between machines. A line that will
    // not open marks the machine offline, with the time checked.
    for (const Machine &machine : env_.store.Machines()) {
        if (machine.Line() != line_) continue;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        MachineState state;
        if (const std::string error = session_.Open(machine); error.empty()) {
            state = QueryState(session_, machine);
            session_.Close();
        } else {
            state.online = false;
            state.checked = NowIso();
        }
        // An event is sent only when the state changed.
        const bool changed = env_.live.SetState(machine.name, state);
        if (changed) env_.machineChanged(machine.name);
    }
}

}  // namespace dncd
