// The store on SQLite. One connection, used under one lock: the queue sees
// few writes a second and every write is a short transaction, so a pool
// would buy nothing. Parameters are written $1, $2, ... in order, which
// SQLite and PostgreSQL both read.
#include <sqlite3.h>
#include <unistd.h>

#include <mutex>

#include "dncd/store.h"

namespace dncd {

namespace {

// Prepare runs these in order at every open; IF NOT EXISTS keeps an existing database and its
// rows. The line column stored with each machine is what NextQueued matches.
const char *const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS machines ("
    " name TEXT PRIMARY KEY, link TEXT NOT NULL, address TEXT, port INTEGER, wait_ms INTEGER,"
    " device TEXT, baud INTEGER, device_id INTEGER NOT NULL, backup_at TEXT, line TEXT NOT NULL,"
    " last_backup_day TEXT)",
    "CREATE TABLE IF NOT EXISTS jobs ("
    " id BIGINT PRIMARY KEY, machine TEXT NOT NULL, kind TEXT NOT NULL, remote TEXT, name TEXT,"
    " state TEXT NOT NULL, verify INTEGER, force_system INTEGER NOT NULL, restart_json TEXT, retract TEXT,"
    " preamble TEXT, origin TEXT NOT NULL, progress_done BIGINT NOT NULL, progress_total BIGINT NOT NULL,"
    " result_code INTEGER, result_text TEXT, result_advice TEXT, exit_status INTEGER,"
    " bytes BIGINT NOT NULL, sha256 TEXT, created TEXT NOT NULL, started TEXT, ended TEXT)",
    "CREATE INDEX IF NOT EXISTS jobs_by_state ON jobs (state, machine, id)",
    "CREATE TABLE IF NOT EXISTS backups ("
    " job BIGINT PRIMARY KEY, machine TEXT NOT NULL, folder TEXT NOT NULL, created TEXT NOT NULL,"
    " files BIGINT NOT NULL, bytes BIGINT NOT NULL, diff TEXT)",
};

// The column order here is the index order JobFrom reads: id is 0 and ended is 22. A column added
// in one place must be added in both.
const char *const kJobColumns =
    "id, machine, kind, remote, name, state, verify, force_system, restart_json, retract, preamble, origin,"
    " progress_done, progress_total, result_code, result_text, result_advice, exit_status, bytes, sha256,"
    " created, started, ended";

// MachineFrom reads these in this order; AddMachine writes the machine's line, but it is not read
// back.
const char *const kMachineColumns =
    "name, link, address, port, wait_ms, device, baud, device_id, backup_at, last_backup_day";

// One prepared statement, finalized when it goes. Bind values in the order
// of their $N.
class Statement {
public:
    // A statement that fails to prepare leaves stmt_ null; Step then gives SQLITE_ERROR, so Run
    // reports the connection's message.
    Statement(sqlite3 *db, const char *sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool Ok() const { return stmt_ != nullptr; }
    Statement &Bind(const std::string &text) {
        // Parameter indexes start at 1, hence the pre-increment. SQLITE_TRANSIENT makes SQLite
        // copy the bytes, so a temporary such as m.Line() may be bound.
        sqlite3_bind_text(stmt_, ++bound_, text.data(), int(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // An absent value is stored as NULL, while an empty string stays "": this keeps an empty
    // preamble distinct from none.
    Statement &BindOptional(const std::optional<std::string> &text) {
        if (!text) {
            sqlite3_bind_null(stmt_, ++bound_);
            return *this;
        }
        return Bind(*text);
    }
    // "" stored as NULL: the columns that may be absent.
    Statement &BindOrNull(const std::string &text) {
        return text.empty() ? BindNull() : Bind(text);
    }
    Statement &Bind(int64_t value) {
        sqlite3_bind_int64(stmt_, ++bound_, value);
        return *this;
    }
    Statement &BindNull() {
        sqlite3_bind_null(stmt_, ++bound_);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
    // SQLITE_ROW counts as success too, for a statement that returns rows; only the first step is
    // taken.
    bool Run(std::string *error) {
        const int code = Step();
        if (code == SQLITE_DONE || code == SQLITE_ROW) return true;
        if (error) *error = std::string("database: ") + sqlite3_errmsg(db_);
        return false;
    }

    std::string Text(int column) const {
        const auto *text = sqlite3_column_text(stmt_, column);
        // A NULL column reads as "". The length comes from sqlite3_column_bytes, so a NUL inside
        // the text does not cut it short.
        return text ? std::string(reinterpret_cast<const char *>(text), sqlite3_column_bytes(stmt_, column)) : "";
    }
    bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    // A NULL column reads as 0.
    int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }

private:
    sqlite3 *db_;
    sqlite3_stmt *stmt_ = nullptr;
    int bound_ = 0;
};

// Columns that BindOrNull stored as NULL come back as "", the value they had.
Machine MachineFrom(const Statement &s) {
    Machine m;
    m.name = s.Text(0);
    m.link = s.Text(1);
    m.address = s.Text(2);
    m.port = int(s.Int(3));
    m.waitMs = int(s.Int(4));
    m.device = s.Text(5);
    m.baud = int(s.Int(6));
    m.deviceId = int(s.Int(7));
    m.backupAt = s.Text(8);
    m.lastBackupDay = s.Text(9);
    return m;
}

Job JobFrom(const Statement &s) {
    Job j;
    j.id = s.Int(0);
    j.machine = s.Text(1);
    j.kind = s.Text(2);
    j.remote = s.Text(3);
    j.name = s.Text(4);
    j.state = s.Text(5);
    // verify stays unset for NULL, since AddJob stores an unset verify as NULL.
    if (!s.IsNull(6)) j.verify = s.Int(6) != 0;
    j.force = s.Int(7) != 0;
    j.restartJson = s.Text(8);
    j.retract = s.Text(9);
    // A NULL preamble stays unset, which is not the same as an empty one.
    if (!s.IsNull(10)) j.preamble = s.Text(10);
    j.origin = s.Text(11);
    j.progressDone = uint64_t(s.Int(12));
    j.progressTotal = uint64_t(s.Int(13));
    // A result exists only once result_code is set by EndJob, CancelQueued or InterruptRunning;
    // AddJob leaves it NULL.
    if (!s.IsNull(14)) {
        j.result = JobResult{int(s.Int(14)), s.Text(15), s.Text(16), int(s.Int(17))};
    }
    j.bytes = uint64_t(s.Int(18));
    j.sha256 = s.Text(19);
    j.created = s.Text(20);
    j.started = s.Text(21);
    j.ended = s.Text(22);
    return j;
}

// The fields follow the order of the SELECT in Backups.
BackupRecord BackupFrom(const Statement &s) {
    return BackupRecord{s.Int(0), s.Text(1), s.Text(2), s.Text(3), s.Int(4), s.Int(5), s.Text(6)};
}

class SqliteStore final : public Store {
public:
    explicit SqliteStore(sqlite3 *db) : db_(db) {}
    ~SqliteStore() override { sqlite3_close(db_); }

    bool Prepare(std::string *error) {
        // WAL lets the readers of the API go on while a worker writes;
        // FULL syncs every commit, so a job's end survives a power cut.
        if (!Exec("PRAGMA journal_mode=WAL", error) || !Exec("PRAGMA synchronous=FULL", error)) return false;
        // A statement that meets a lock held by another connection retries for up to 5000 ms
        // before it fails as busy.
        sqlite3_busy_timeout(db_, 5000);
        // This is checked before the schema runs, so a read-only file is named as such rather than
        // showing up as a failed CREATE.
        if (sqlite3_db_readonly(db_, "main") == 1) {
            *error = "the database file is read-only";
            return false;
        }
        for (const char *sql : kSchema) {
            if (!Exec(sql, error)) return false;
        }
        return true;
    }

    bool AddMachine(const Machine &m, bool *conflict, std::string *error) override {
        // The lookup and the insert run under one lock, so within this store two adds of one name
        // cannot both pass the check.
        std::lock_guard lock(mutex_);
        *conflict = false;
        Statement exists(db_, "SELECT 1 FROM machines WHERE name = $1");
        exists.Bind(m.name);
        // A found name is a conflict, not a database error: *error is left as it was.
        if (exists.Step() == SQLITE_ROW) {
            *conflict = true;
            return false;
        }
        Statement s(db_,
                    "INSERT INTO machines (name, link, address, port, wait_ms, device, baud, device_id, backup_at,"
                    " line, last_backup_day) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)");
        // Values are bound in the order $1 to $11 of the INSERT. An empty address, device, backup
        // time or last backup day is stored as NULL.
        s.Bind(m.name).Bind(m.link).BindOrNull(m.address).Bind(int64_t(m.port)).Bind(int64_t(m.waitMs));
        s.BindOrNull(m.device).Bind(int64_t(m.baud)).Bind(int64_t(m.deviceId)).BindOrNull(m.backupAt);
        s.Bind(m.Line()).BindOrNull(m.lastBackupDay);
        return s.Run(error);
    }

    std::vector<Machine> Machines() override {
        std::lock_guard lock(mutex_);
        Statement s(db_, (std::string("SELECT ") + kMachineColumns + " FROM machines ORDER BY name").c_str());
        std::vector<Machine> machines;
        while (s.Step() == SQLITE_ROW) machines.push_back(MachineFrom(s));
        return machines;
    }

    std::optional<Machine> FindMachine(const std::string &name) override {
        std::lock_guard lock(mutex_);
        Statement s(db_, (std::string("SELECT ") + kMachineColumns + " FROM machines WHERE name = $1").c_str());
        s.Bind(name);
        if (s.Step() != SQLITE_ROW) return std::nullopt;
        return MachineFrom(s);
    }

    bool RemoveMachine(const std::string &name, std::string *error) override {
        std::lock_guard lock(mutex_);
        Statement s(db_, "DELETE FROM machines WHERE name = $1");
        s.Bind(name);
        return s.Run(error);
    }

    bool SetLastBackupDay(const std::string &name, const std::string &day, std::string *error) override {
        std::lock_guard lock(mutex_);
        Statement s(db_, "UPDATE machines SET last_backup_day = $1 WHERE name = $2");
        s.Bind(day).Bind(name);
        return s.Run(error);
    }

    bool AddJob(Job *job, std::string *error) override {
        std::lock_guard lock(mutex_);
        // The id is the store's own: the highest so far plus one, under the
        // lock, so no database-specific counter is relied on.
        Statement next(db_, "SELECT COALESCE(MAX(id), 0) + 1 FROM jobs");
        if (next.Step() != SQLITE_ROW) {
            *error = std::string("database: ") + sqlite3_errmsg(db_);
            return false;
        }
        job->id = next.Int(0);
        Statement s(db_,
                    "INSERT INTO jobs (id, machine, kind, remote, name, state, verify, force_system, restart_json,"
                    " retract, preamble, origin, progress_done, progress_total, bytes, created)"
                    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16)");
        s.Bind(job->id).Bind(job->machine).Bind(job->kind).BindOrNull(job->remote).BindOrNull(job->name);
        s.Bind(job->state);
        // An unset verify is stored as NULL; true and false are stored as 1 and 0.
        if (job->verify) s.Bind(int64_t(*job->verify));
        else s.BindNull();
        s.Bind(int64_t(job->force)).BindOrNull(job->restartJson).BindOrNull(job->retract).BindOptional(job->preamble);
        s.Bind(job->origin).Bind(int64_t(job->progressDone)).Bind(int64_t(job->progressTotal));
        s.Bind(int64_t(job->bytes)).Bind(job->created);
        // On failure the id is reset to 0, so the caller does not keep an id the table never
        // received.
        if (!s.Run(error)) {
            job->id = 0;
            return false;
        }
        return true;
    }

    std::optional<Job> FindJob(int64_t id) override {
        std::lock_guard lock(mutex_);
        Statement s(db_, (std::string("SELECT ") + kJobColumns + " FROM jobs WHERE id = $1").c_str());
        s.Bind(id);
        if (s.Step() != SQLITE_ROW) return std::nullopt;
        return JobFrom(s);
    }

    std::vector<Job> Jobs(const JobFilter &filter) override {
        std::lock_guard lock(mutex_);
        // An empty filter value matches every row.
        Statement s(db_, (std::string("SELECT ") + kJobColumns +
                          " FROM jobs WHERE ($1 = '' OR machine = $2) AND ($3 = '' OR state = $4)"
                          " ORDER BY id DESC LIMIT $5")
                             .c_str());
        s.Bind(filter.machine).Bind(filter.machine).Bind(filter.state).Bind(filter.state).Bind(int64_t(filter.limit));
        std::vector<Job> jobs;
        while (s.Step() == SQLITE_ROW) jobs.push_back(JobFrom(s));
        return jobs;
    }

    std::optional<Job> NextQueued(const std::string &line) override {
        std::lock_guard lock(mutex_);
        // The oldest job is the one with the lowest id, since AddJob gives increasing ids.
        // Machines are matched through the line stored with each one.
        Statement s(db_, (std::string("SELECT ") + kJobColumns +
                          " FROM jobs WHERE state = 'queued' AND machine IN"
                          " (SELECT name FROM machines WHERE line = $1) ORDER BY id LIMIT 1")
                             .c_str());
        s.Bind(line);
        if (s.Step() != SQLITE_ROW) return std::nullopt;
        return JobFrom(s);
    }

    int CountQueued(const std::string &machine) override {
        std::lock_guard lock(mutex_);
        Statement s(db_, "SELECT COUNT(*) FROM jobs WHERE state = 'queued' AND machine = $1");
        s.Bind(machine);
        // A failed query counts as 0 queued.
        return s.Step() == SQLITE_ROW ? int(s.Int(0)) : 0;
    }

    bool StartJob(int64_t id, const std::string &started, std::string *error) override {
        std::lock_guard lock(mutex_);
        Statement s(db_, "UPDATE jobs SET state = 'running', started = $1 WHERE id = $2 AND state = 'queued'");
        s.Bind(started).Bind(id);
        // The state test in the WHERE makes the change conditional. sqlite3_changes, read under
        // the same lock, is 1 only if this statement moved the job, so a job cancelled after
        // NextQueued is not started.
        return s.Run(error) && sqlite3_changes(db_) == 1;
    }

    bool EndJob(const Job &job, std::string *error) override {
        std::lock_guard lock(mutex_);
        Statement s(db_,
                    "UPDATE jobs SET state = $1, progress_done = $2, progress_total = $3, result_code = $4,"
                    " result_text = $5, result_advice = $6, exit_status = $7, bytes = $8, sha256 = $9,"
                    " started = $10, ended = $11 WHERE id = $12");
        // A job ended without a result stores the JobResult defaults. result_text is always bound
        // as text, while advice, hash and start time may be NULL.
        const JobResult result = job.result.value_or(JobResult{});
        s.Bind(job.state).Bind(int64_t(job.progressDone)).Bind(int64_t(job.progressTotal));
        s.Bind(int64_t(result.code)).Bind(result.text).BindOrNull(result.advice).Bind(int64_t(result.exitStatus));
        s.Bind(int64_t(job.bytes)).BindOrNull(job.sha256).BindOrNull(job.started).Bind(job.ended).Bind(job.id);
        return s.Run(error);
    }

    bool CancelQueued(int64_t id, const std::string &ended, std::string *error) override {
        std::lock_guard lock(mutex_);
        Statement s(db_,
                    "UPDATE jobs SET state = 'cancelled', ended = $1, result_code = 0, result_text = $2,"
                    " exit_status = 130 WHERE id = $3 AND state = 'queued'");
        // Result code 0 and exit status 130 mark a job cancelled before it started. As in
        // StartJob, a job that is no longer queued changes no row and gives false with *error
        // untouched.
        s.Bind(ended).Bind(std::string("cancelled before it started")).Bind(id);
        return s.Run(error) && sqlite3_changes(db_) == 1;
    }

    std::vector<int64_t> InterruptRunning(const std::string &text, const std::string &ended,
                                          std::string *error) override {
        std::lock_guard lock(mutex_);
        std::vector<int64_t> ids;
        // The ids are read before the update, and both run under the same lock, so no call of this
        // store can change a job between them.
        Statement running(db_, "SELECT id FROM jobs WHERE state = 'running' ORDER BY id");
        while (running.Step() == SQLITE_ROW) ids.push_back(running.Int(0));
        if (ids.empty()) return ids;
        Statement s(db_,
                    "UPDATE jobs SET state = 'interrupted', ended = $1, result_code = 0, result_text = $2,"
                    " exit_status = 1 WHERE state = 'running'");
        s.Bind(ended).Bind(text);
        // When the update fails, the ids are dropped and *error is set. An empty result with an
        // empty *error means nothing was running.
        if (!s.Run(error)) ids.clear();
        return ids;
    }

    bool AddBackup(const BackupRecord &b, std::string *error) override {
        std::lock_guard lock(mutex_);
        Statement s(db_,
                    "INSERT INTO backups (job, machine, folder, created, files, bytes, diff)"
                    " VALUES ($1, $2, $3, $4, $5, $6, $7)");
        // job is the table's key, so a second backup record for one job fails as a database error.
        s.Bind(b.job).Bind(b.machine).Bind(b.folder).Bind(b.created).Bind(b.files).Bind(b.bytes).BindOrNull(b.diffJson);
        return s.Run(error);
    }

    std::vector<BackupRecord> Backups(const std::string &machine) override {
        std::lock_guard lock(mutex_);
        Statement s(db_,
                    "SELECT job, machine, folder, created, files, bytes, diff FROM backups WHERE machine = $1"
                    " ORDER BY job DESC");
        s.Bind(machine);
        std::vector<BackupRecord> backups;
        while (s.Step() == SQLITE_ROW) backups.push_back(BackupFrom(s));
        return backups;
    }

private:
    bool Exec(const char *sql, std::string *error) {
        char *message = nullptr;
        // sqlite3_exec allocates the message and it is freed with sqlite3_free; when there is no
        // message, the connection's message is used.
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
        *error = std::string("database: ") + (message ? message : sqlite3_errmsg(db_));
        sqlite3_free(message);
        return false;
    }

    // Every method takes this lock, which also makes sqlite3_errmsg and sqlite3_changes describe
    // the statement just run.
    std::mutex mutex_;
    sqlite3 *db_;
};

}  // namespace

std::unique_ptr<Store> OpenSqliteStore(const std::string &path, std::string *error) {
    sqlite3 *db = nullptr;
    // FULLMUTEX serializes the connection inside SQLite as well as through mutex_.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        *error = "cannot open the database " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        // sqlite3_open_v2 can hand back a connection even when it fails; it is closed here, and
        // closing a null one does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    auto store = std::make_unique<SqliteStore>(db);
    if (!store->Prepare(error)) {
        *error = "cannot use the database " + path + ": " + *error;
        // SQLite's words for a read-only folder are "unable to open": say what it is.
        const std::string folder = path.substr(0, path.find_last_of('/') + 1);
        if (access(path.c_str(), W_OK) != 0 || access((folder.empty() ? "." : folder).c_str(), W_OK) != 0) {
            *error += " (the database file or its folder is read-only)";
        }
        // The store is destroyed here, which closes the connection.
        return nullptr;
    }
    return store;
}

}  // namespace dncd
