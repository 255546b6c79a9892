// The service's jobs and machines as dncctl reads and shows them. Every
// field comes from the network: a missing field or one of the wrong type
// reads as absent, and texts are escaped before they reach a terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace dncctl {

struct JobView {
    int64_t id = 0;
    std::string machine;
    std::string kind;
    std::string remote;
    std::string name;
    std::string state;
    uint64_t done = 0;   // progress
    uint64_t total = 0;
    std::optional<int64_t> code;  // result, once ended
    std::string text;
    std::string advice;
    std::optional<uint64_t> bytes;
    std::string sha256;
    std::string created;
    std::string started;
    std::string ended;
};

struct MachineView {
    std::string name;
    std::string line;
    std::optional<int64_t> deviceId;
    std::optional<bool> online;
    std::optional<int64_t> abnormalCode;
    std::string abnormalText;
    std::string checked;
    std::optional<int64_t> job;  // the running one
    int64_t queued = 0;
};

JobView ReadJob(const nlohmann::json &json);
MachineView ReadMachine(const nlohmann::json &json);

// Whether a job in `state` has ended: it changes no more.
bool JobEnded(const std::string &state);

// The exit status dncctl gives a job that ended as `job` did, the same as
// for the command run by hand: 0 done; 1 a controller's or a link's error;
// 2 a system name refused without --force; 4 a read-back that differs; 5
// an abnormal state during a DNC run; 130 stopped (cancelled, or the
// service ended while it ran).
int JobExitStatus(const JobView &job);

// What dncctl says on stderr about a job that did not end done: its result
// and what to check, one line each.
std::string JobOutcomeLines(const JobView &job);

// An ISO 8601 UTC time of the service as local time "2026-12-13 09:30:00";
// a text that is not such a time is shown as it is (escaped); "" stays "".
std::string LocalTimeOf(const std::string &iso);

// dncctl jobs and dncctl machines: a heading and one row each, columns as
// dncctl log lays them out.
std::string JobsHeading();
std::string JobsRow(const JobView &job);
std::string MachinesHeading();
std::string MachinesRow(const MachineView &machine);

}  // namespace dncctl
