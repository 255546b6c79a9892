// The service's plain records: a machine, a job and a backup, as the store
// keeps them and the API shows them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dncd {

// One controller: where it is reached and what it is called.
struct Machine {
    std::string name;
    std::string link;  // "udp" or "serial"
    std::string address;  // udp: dotted IPv4
    int port = 0;         // udp
    int waitMs = 0;       // udp: each try's wait for its answer; 0: the link's default
    std::string device;   // serial: device path
    int baud = 0;         // serial
    int deviceId = 1;
    std::string backupAt;       // "HH:MM" local time, "" for none
    std::string lastBackupDay;  // "YYYY-MM-DD" the schedule last queued a backup for

    // The line the machine is reached over: jobs of one line take turns.
    // Several machines on one serial line differ by their device ID.
    std::string Line() const {
        return link == "udp" ? "udp:" + address + ":" + std::to_string(port) : "serial:" + device;
    }
};

// Job kinds and states, as the API names them.
inline constexpr const char *kKinds[] = {"send", "fetch", "dnc", "delete", "mkdir", "rmdir", "list", "backup"};
inline constexpr const char *kQueued = "queued";
inline constexpr const char *kRunning = "running";
inline constexpr const char *kDone = "done";
inline constexpr const char *kFailed = "failed";
inline constexpr const char *kCancelled = "cancelled";
inline constexpr const char *kInterrupted = "interrupted";

// The result of a job the service's end left unfinished; such a job is
// never run again by itself (a DNC run restarted from its top could crash
// a machine).
inline constexpr const char *kStoppedWhileRunningText =
    "the service stopped while this job ran; it is not run again by itself (check the machine, then queue it "
    "again if needed)";

struct JobResult {
    int code = 0;         // the controller's or the link's result code that ended it; 0 when none did
    std::string text;     // "done", or the result text as dncctl prints it
    std::string advice;   // what to check; "" for none
    int exitStatus = 0;   // the status dncctl gives the same outcome (0 done, 1 controller, 2 refused,
                          // 3 local, 4 verify, 5 abnormal state, 130 stopped)
};

struct Job {
    int64_t id = 0;
    std::string machine;
    std::string kind;
    std::string remote;  // "" for dnc and backup
    std::string name;    // the program's file name, "" when none
    std::string state = kQueued;
    std::optional<bool> verify;  // send: read back; fetch: two reads
    bool force = false;
    std::string restartJson;  // dnc: {"from_line": N} ..., "" for none
    std::string retract;      // dnc: "G53" or "G28", "" for the default
    std::optional<std::string> preamble;
    std::string origin = "api";  // "api", "outbox", "schedule"
    uint64_t progressDone = 0;
    uint64_t progressTotal = 0;
    std::optional<JobResult> result;
    uint64_t bytes = 0;
    std::string sha256;
    std::string created, started, ended;  // ISO 8601 UTC, "" when not yet

    bool Ended() const { return state != kQueued && state != kRunning; }
};

struct BackupRecord {
    int64_t job = 0;
    std::string machine;
    std::string folder;  // below DATA/backups: "M3/2026-12-13T023000Z"
    std::string created;
    int64_t files = 0;
    int64_t bytes = 0;
    std::string diffJson;  // {"added": [...], "removed": [...], "changed": [...]}, "" for the first backup
};

}  // namespace dncd
