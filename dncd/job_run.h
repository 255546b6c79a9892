// Runs one job on its machine's line: every exchange with a controller the
// service makes goes through here (and backup_run.cpp, state_poll.cpp).
// A job is "done" only by dncctl's rules: a send read back and found the
// same (unless verify is off), a fetch proven (two reads alike on a serial
// line), a delete or folder change confirmed by listing, a DNC run whose
// every block was taken.
#pragma once

#include <cstdint>
#include <string>

#include "dncd/line_session.h"
#include "dncd/model.h"
#include "dncd/store.h"
#include "nccmd/function_ref.h"

namespace dncd {

struct JobRun {
    const Machine &machine;
    Job &job;                   // fills state, result, bytes, sha256, progress
    const std::string &input;   // send and dnc: the bytes to send
    const std::string &dataDir;
    LineSession &line;          // opened for `machine`
    Store &store;               // backups record themselves
    nccmd::FunctionRef<bool()> cancelled;
    nccmd::FunctionRef<void(uint64_t done, uint64_t total)> progress;
};

// Runs the job to its end and sets job.state and job.result. The job's
// output (fetched bytes, listing, diff report, the DNC stream) is written
// as DATA/jobs/ID.out, whole or not at all.
void RunJob(JobRun &run);

// Where a job's input and output files are kept.
std::string JobsFolder(const std::string &dataDir);
std::string JobInputName(int64_t id);
std::string JobOutputName(int64_t id);

// Backups (backup_run.cpp).
void RunBackup(JobRun &run);

// Results, as dncctl reports the same outcomes.
JobResult DoneResult();
JobResult ControllerResult(const Machine &machine, uint8_t code);
JobResult LocalResult(const std::string &text);
JobResult CancelledResult();
void Finish(Job &job, const char *state, JobResult result);

// Writes `bytes` as DATA/jobs/NAME through a hidden temporary file, synced
// and renamed; "" on success, else why not.
std::string WriteJobFile(const std::string &dataDir, const std::string &name, const std::string &bytes);

}  // namespace dncd
