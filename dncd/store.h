// Everything the service keeps: machines, the job queue with its history and
// results, and the backups made. One small interface, so that the database
// behind it can change; its SQL is plain enough for PostgreSQL too (ids are
// given by the store itself, never taken from the database's own counters).
//
// Every method is safe to call from any thread. A method that writes
// returns false with the database's words in *error when the write did not
// happen (read-only file, disk full): the caller says so and goes on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dncd/model.h"

namespace dncd {

struct JobFilter {
    std::string machine;  // "" for every machine
    std::string state;    // "" for every state
    int limit = 100;
};

class Store {
public:
    virtual ~Store() = default;

    // Machines
    // False with *conflict set when the name is in use.
    virtual bool AddMachine(const Machine &machine, bool *conflict, std::string *error) = 0;
    virtual std::vector<Machine> Machines() = 0;
    virtual std::optional<Machine> FindMachine(const std::string &name) = 0;
    virtual bool RemoveMachine(const std::string &name, std::string *error) = 0;
    virtual bool SetLastBackupDay(const std::string &name, const std::string &day, std::string *error) = 0;

    // Jobs
    // Stores a new queued job and gives it its id.
    virtual bool AddJob(Job *job, std::string *error) = 0;
    virtual std::optional<Job> FindJob(int64_t id) = 0;
    // Newest first.
    virtual std::vector<Job> Jobs(const JobFilter &filter) = 0;
    // The oldest queued job of any machine of `line`.
    virtual std::optional<Job> NextQueued(const std::string &line) = 0;
    virtual int CountQueued(const std::string &machine) = 0;
    // queued -> running; false when it was no longer queued (cancelled meanwhile).
    virtual bool StartJob(int64_t id, const std::string &started, std::string *error) = 0;
    // Stores the end of a job: its state, result, progress, bytes and hash.
    virtual bool EndJob(const Job &job, std::string *error) = 0;
    // queued -> cancelled; false when it was not queued.
    virtual bool CancelQueued(int64_t id, const std::string &ended, std::string *error) = 0;
    // Every job still `running` (the service ended while it ran) becomes
    // `interrupted` with `text`; returns their ids.
    virtual std::vector<int64_t> InterruptRunning(const std::string &text, const std::string &ended,
                                                  std::string *error) = 0;

    // Backups
    virtual bool AddBackup(const BackupRecord &backup, std::string *error) = 0;
    // Newest first.
    virtual std::vector<BackupRecord> Backups(const std::string &machine) = 0;
};

// The SQLite store in `path` (write-ahead log, every commit synced). Null
// with *error when it cannot be opened or its tables made.
std::unique_ptr<Store> OpenSqliteStore(const std::string &path, std::string *error);

}  // namespace dncd
