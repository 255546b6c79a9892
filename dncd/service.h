// The service's core: the store, a worker per line, the live board and the
// event hub, and the operations the API, the watched folders and the
// schedule share (add a machine, queue a job, cancel one).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "dncd/events.h"
#include "dncd/line_worker.h"
#include "dncd/live.h"
#include "dncd/model.h"
#include "dncd/store.h"

namespace dncd {

enum class Status { kOk, kBadRequest, kNotFound, kConflict, kTooMany, kStoreFailed };

struct Answer {
    Status status = Status::kOk;
    std::string error;
    bool Ok() const { return status == Status::kOk; }
};

struct ServiceConfig {
    std::string dataDir;
    std::chrono::milliseconds poll{15000};
};

class Service {
public:
    // Jobs queued on one machine at most; more get 429.
    static constexpr int kMaxQueuedPerMachine = 256;

    Service(ServiceConfig config, std::unique_ptr<Store> store);
    ~Service();

    // Marks the jobs the last run left running as interrupted, removes
    // half-written job files and starts a worker for every line.
    bool Start(std::string *error);
    // Stops the workers (a running transfer is asked to stop) and the events.
    void Stop();

    Store &Db() { return *store_; }
    EventHub &Events() { return events_; }
    const std::string &DataDir() const { return config_.dataDir; }

    Answer AddMachine(const Machine &machine);
    // Queued jobs of the machine are cancelled; refused while one runs.
    Answer RemoveMachine(const std::string &name);
    // The machine with its state, running job and queue length.
    struct MachineView {
        Machine machine;
        MachineState state;
        std::optional<int64_t> job;
        int queued = 0;
    };
    std::optional<MachineView> ViewOf(const std::string &name);
    std::vector<MachineView> Views();

    // Stores `input` (send, dnc) and queues the job; job->id and created
    // are set.
    Answer Submit(Job *job, const std::string &input);
    // A queued job is cancelled at once; a running one is asked to stop
    // (the abort block) and ends cancelled. *after is the job now.
    Answer Cancel(int64_t id, Job *after);
    // The job with a running job's live progress.
    std::optional<Job> FindJob(int64_t id);
    Job WithLive(Job job);
    // Bytes a second of a running job; nullopt for others.
    std::optional<double> RateOf(const Job &job);

    // Whether Start found job `id` running and marked it interrupted.
    bool InterruptedAtStart(int64_t id) const { return interruptedAtStart_.count(id) != 0; }

    void PublishJob(const Job &job);
    void PublishMachine(const std::string &name);

private:
    void EnsureWorker(const std::string &line);
    void RemoveHalfWrittenFiles();

    ServiceConfig config_;
    std::unique_ptr<Store> store_;
    EventHub events_;
    LiveBoard live_;
    std::mutex queueTurn_;
    std::mutex workersMutex_;
    std::map<std::string, std::unique_ptr<LineWorker>> workers_;
    bool stopped_ = false;
    std::set<int64_t> interruptedAtStart_;
};

}  // namespace dncd
