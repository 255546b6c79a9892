/*
 * Holds the store, one LineWorker per line, the live board of running jobs and the event hub, and
 * carries out the operations that change the queue or the machines. Start must run before jobs are
 * taken: it makes the data folders, clears what a kill left behind and starts the workers. Every
 * change to the queue (submit, cancel, removing a machine) happens under queueTurn_, the lock the
 * workers' env also receives. Each change is published as a job or machine event.
 */
#include "dncd/service.h"

#include <cstdio>

#include "dncd/api_json.h"
#include "dncd/job_run.h"
#include "dncd/times.h"
#include "platform/files.h"

namespace dncd {

Service::Service(ServiceConfig config, std::unique_ptr<Store> store)
    : config_(std::move(config)), store_(std::move(store)) {}

Service::~Service() { Stop(); }

// *error must be empty on entry: a failed InterruptRunning is detected by the text it leaves, not
// by its result.
bool Service::Start(std::string *error) {
    for (const char *folder : {"jobs", "backups", "outbox", "sent", "failed"}) {
        const std::string path = config_.dataDir + "/" + folder;
        if (const int failed = platform::MakeFolders(path); failed != 0) {
            *error = "cannot make " + path + ": " + platform::ErrorText(failed);
            return false;
        }
    }
    RemoveHalfWrittenFiles();
    const std::vector<int64_t> interrupted = store_->InterruptRunning(kStoppedWhileRunningText, NowIso(), error);
    if (!error->empty()) return false;
    interruptedAtStart_.insert(interrupted.begin(), interrupted.end());
    for (const int64_t id : interrupted) {
        std::fprintf(stderr, "dncd: job %lld was running when the service stopped: interrupted\n",
                     static_cast<long long>(id));
    }
    // Several machines may share a line; EnsureWorker makes only the first worker for it.
    for (const Machine &m : store_->Machines()) EnsureWorker(m.Line());
    return true;
}

void Service::Stop() {
    // The workers are taken out under the lock and stopped outside it; stopped_ makes a second
    // Stop and any later EnsureWorker do nothing.
    std::map<std::string, std::unique_ptr<LineWorker>> workers;
    {
        std::lock_guard lock(workersMutex_);
        if (stopped_) return;
        stopped_ = true;
        workers.swap(workers_);
    }
    for (auto &[line, worker] : workers) worker->Stop();
    workers.clear();  // joins each
    events_.Close();
}

// A job file is written under a hidden temporary name and renamed whole:
// what a kill left behind is hidden, and goes at the next start.
void Service::RemoveHalfWrittenFiles() {
    platform::Folder folder;
    if (platform::Folder::Open(JobsFolder(config_.dataDir), &folder) != 0) return;
    std::vector<platform::FolderEntry> entries;
    if (folder.List(&entries) != 0) return;
    for (const platform::FolderEntry &e : entries) {
        // Only plain files whose name starts with '.' are removed; folders and finished job files
        // stay.
        if (!e.name.empty() && e.name[0] == '.' && e.info.kind == platform::FileKind::kFile) folder.Remove(e.name);
    }
}

void Service::EnsureWorker(const std::string &line) {
    std::lock_guard lock(workersMutex_);
    if (stopped_ || workers_.count(line)) return;
    // The worker gets references to the store, the live board and the queue lock, plus callbacks
    // that publish through this service, so the service must outlive its workers; Stop joins them.
    WorkerEnv env{*store_,
                  live_,
                  queueTurn_,
                  config_.dataDir,
                  config_.poll,
                  [this](const Job &job) { PublishJob(job); },
                  [this](const std::string &machine) { PublishMachine(machine); }};
    workers_[line] = std::make_unique<LineWorker>(line, std::move(env));
}

Answer Service::AddMachine(const Machine &machine) {
    bool conflict = false;
    std::string error;
    if (!store_->AddMachine(machine, &conflict, &error)) {
        if (conflict) return {Status::kConflict, "the name " + machine.name + " is in use"};
        return {Status::kStoreFailed, error};
    }
    EnsureWorker(machine.Line());
    PublishMachine(machine.name);
    return {};
}

Answer Service::RemoveMachine(const std::string &name) {
    if (!store_->FindMachine(name)) return {Status::kNotFound, "no machine " + name};
    if (live_.RunningOn(name)) return {Status::kConflict, name + " has a running job; cancel it first"};
    std::string error;
    {
        // Under the queue turn no worker can start one of these jobs between their cancelling and
        // the machine's removal. At most 1000 queued jobs are read, which is more than the 256
        // that Submit allows.
        std::lock_guard turn(queueTurn_);
        for (const Job &job : store_->Jobs({name, kQueued, 1000})) {
            if (store_->CancelQueued(job.id, NowIso(), &error)) {
                if (auto cancelled = store_->FindJob(job.id)) PublishJob(*cancelled);
            }
        }
        if (!store_->RemoveMachine(name, &error)) return {Status::kStoreFailed, error};
    }
    live_.Forget(name);
    return {};
}

std::optional<Service::MachineView> Service::ViewOf(const std::string &name) {
    const std::optional<Machine> machine = store_->FindMachine(name);
    if (!machine) return std::nullopt;
    // The store and the live board are read one after the other, not as one snapshot.
    return MachineView{*machine, live_.StateOf(name), live_.RunningOn(name), store_->CountQueued(name)};
}

std::vector<Service::MachineView> Service::Views() {
    std::vector<MachineView> views;
    for (Machine &m : store_->Machines()) {
        MachineView view{m, live_.StateOf(m.name), live_.RunningOn(m.name), store_->CountQueued(m.name)};
        views.push_back(std::move(view));
    }
    return views;
}

Answer Service::Submit(Job *job, const std::string &input) {
    const std::optional<Machine> machine = store_->FindMachine(job->machine);
    if (!machine) return {Status::kNotFound, "no machine " + job->machine};
    std::string error;
    {
        std::lock_guard turn(queueTurn_);
        // Counting and adding under one lock keeps two submits from both passing at 255: with 256
        // queued the answer is kTooMany.
        if (store_->CountQueued(job->machine) >= kMaxQueuedPerMachine) {
            return {Status::kTooMany, job->machine + " has " + std::to_string(kMaxQueuedPerMachine) +
                                          " jobs queued already; wait for some to end"};
        }
        job->state = kQueued;
        job->created = NowIso();
        // Progress of a transfer is counted in bytes of the input, so a 10000-byte send starts at
        // 0 of 10000.
        if (job->kind == "send" || job->kind == "dnc") job->progressTotal = input.size();
        if (!store_->AddJob(job, &error)) return {Status::kStoreFailed, error};
        // The input is in place before any worker can take the job (they
        // take jobs under the same turn).
        if (job->kind == "send" || job->kind == "dnc") {
            if (error = WriteJobFile(config_.dataDir, JobInputName(job->id), input); !error.empty()) {
                std::string ignored;
                // The job already has an id in the store; cancelling it keeps a queued job without
                // its input from reaching a worker.
                store_->CancelQueued(job->id, NowIso(), &ignored);
                return {Status::kStoreFailed, "cannot store the job's content: " + error};
            }
        }
    }
    PublishJob(*job);
    PublishMachine(job->machine);
    std::lock_guard lock(workersMutex_);
    // Only the worker of the machine's line is woken; a line with no worker in the map is left
    // alone.
    if (const auto worker = workers_.find(machine->Line()); worker != workers_.end()) worker->second->Wake();
    return {};
}

Answer Service::Cancel(int64_t id, Job *after) {
    std::string error;
    {
        std::lock_guard turn(queueTurn_);
        // A queued job is cancelled in the store first. CancelQueued returns false with no error
        // when the job is not queued, which leads to the running and ended cases below.
        if (store_->CancelQueued(id, NowIso(), &error)) {
            *after = *store_->FindJob(id);
            PublishJob(*after);
            PublishMachine(after->machine);
            return {};
        }
    }
    if (!error.empty()) return {Status::kStoreFailed, error};
    if (const auto running = live_.Running(id)) {
        // Only a flag is set, and the job's worker ends it. *after is read right away, so it
        // normally still shows the job running.
        running->cancel = true;
        *after = *FindJob(id);
        return {};
    }
    const std::optional<Job> job = store_->FindJob(id);
    if (!job) return {Status::kNotFound, "no job " + std::to_string(id)};
    *after = *job;
    return {Status::kConflict, "job " + std::to_string(id) + " has ended (" + job->state + ")"};
}

std::optional<Job> Service::FindJob(int64_t id) {
    std::optional<Job> job = store_->FindJob(id);
    if (job) job = WithLive(std::move(*job));
    return job;
}

Job Service::WithLive(Job job) {
    // The store holds progress only as it was when queued or ended. A running job's counts come
    // from the live board and stay as stored when the board no longer has it.
    if (job.state != kRunning) return job;
    if (const auto running = live_.Running(job.id)) {
        job.progressDone = running->done;
        job.progressTotal = running->total;
    }
    return job;
}

std::optional<double> Service::RateOf(const Job &job) {
    if (job.state != kRunning) return std::nullopt;
    const auto running = live_.Running(job.id);
    if (!running) return std::nullopt;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - running->started).count();
    // For 5000 bytes done after 2.0 seconds the rate is 2500; an elapsed time of zero gives 0
    // rather than a division by zero.
    return seconds > 0 ? double(running->done) / seconds : 0.0;
}

void Service::PublishJob(const Job &job) {
    // The replace handler turns invalid UTF-8 in job text into U+FFFD instead of letting dump
    // throw.
    events_.Publish({"job", JobJson(job, RateOf(job)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

void Service::PublishMachine(const std::string &name) {
    // A machine removed meanwhile publishes nothing.
    if (const std::optional<MachineView> view = ViewOf(name)) {
        events_.Publish({"machine", MachineJson(*view).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    }
}

}  // namespace dncd
