// dncctl machines, jobs, submit, wait and cancel: the commands that talk to
// a dncd service, which drives the controllers and keeps the jobs.
#pragma once

#include "cli/commands.h"

namespace dncctl {

// These are declared once here and defined twice: in service_commands.cpp, which talks to the
// service, and in service_forward.cpp, which hands the process over to dncctl-service. A build
// links one of the two.
int RunMachines(const CliOptions &options);
int RunJobs(const CliOptions &options);
int RunSubmit(const CliOptions &options);
int RunWait(const CliOptions &options);
int RunCancel(const CliOptions &options);

// The help names no arguments for machines, and only the service option set is allowed.
inline constexpr CommandSpec kMachinesCommand{
    0, 0, false, kServiceOptions, RunMachines,
    "machines\n"
    "  List the service's machines, one a line: name, line, device ID, whether\n"
    "  it answered the last state query (yes, no, ? before the first), when\n"
    "  that was, the job running on it, the jobs queued for it, and its\n"
    "  abnormal code.\n"};

// The jobs filters become the machine, state and limit query parameters that RunJobs sends; the
// default of 100 and the cap of 1000 are the service's and are not checked here.
inline constexpr CommandSpec kJobsCommand{
    0, 0, false, kServiceOptions, RunJobs,
    "jobs [--machine NAME] [--state STATE] [--limit N]\n"
    "  List the service's jobs, newest last, as log shows the journal: local\n"
    "  time queued, job ID, machine, kind, remote path, size, the first 12\n"
    "  digits of the SHA-256, state (queued, running, done, failed, cancelled,\n"
    "  interrupted) and result. --machine, --state: only those; --limit N: the\n"
    "  N newest (default 100, at most 1000).\n"};

// submit combines the verify, force and restart option sets with the service ones, which covers
// --no-verify, --force and the --from and --retract flags that dnc takes; BuildJobRequest checks
// the kind and its arguments.
inline constexpr CommandSpec kSubmitCommand{
    2, 4, false, kVerifyOptions | kForceOption | kRestartOptions | kServiceOptions, RunSubmit,
    "submit MACHINE KIND [ARGUMENTS] [options] [--wait [--output FILE|-]]\n"
    "  Queue a job for MACHINE and print its ID. KIND and its arguments:\n"
    "    send LOCAL [REMOTE]   write a local file (read back unless --no-verify)\n"
    "    fetch REMOTE          read a file (dncctl wait ID --output FILE keeps it)\n"
    "    dnc LOCAL             stream a program while the machine runs it; with\n"
    "                          --from-line L, --from-tool K or --from-block N\n"
    "                          [--retract G53|G28 | --preamble FILE] as dnc takes\n"
    "    delete REMOTE, mkdir REMOTE_DIR, rmdir REMOTE_DIR, list [REMOTE_DIR]\n"
    "    backup                the whole controller, into the service's data folder\n"
    "  --force: the controller's system names too (send, delete, rmdir).\n"
    "  --wait: then follow the job as wait does.\n"};

// Like kCancelCommand, its usage takes exactly one ID, and RunWait and RunCancel read arguments[0]
// without checking the count themselves.
inline constexpr CommandSpec kWaitCommand{
    1, 1, false, kServiceOptions, RunWait,
    "wait ID [--output FILE|-]\n"
    "  Follow the job until it ends, with a progress line on a terminal; the\n"
    "  exit status is the one the command run by hand would have (see below).\n"
    "  A list prints its entries as ls does, a backup its differences from the\n"
    "  one before. --output FILE (- for standard output) writes what the job\n"
    "  produced: the fetched file, whole or not at all, checked against the\n"
    "  SHA-256 the service stored; the lines a dnc run sent; a listing as JSON.\n"
    "  Ctrl-C stops waiting, not the job (cancel stops it).\n"};

// The help's two outcomes match RunCancel's two messages: cancelled for a job that has ended, and
// stopping, with the abort block sent, for one still running.
inline constexpr CommandSpec kCancelCommand{
    1, 1, false, kServiceOptions, RunCancel,
    "cancel ID\n"
    "  Cancel a queued job, or stop a running one as Ctrl-C stops dncctl (the\n"
    "  controller is sent the abort block).\n"};

}  // namespace dncctl
