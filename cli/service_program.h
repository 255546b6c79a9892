// The service commands (machines, jobs, submit, wait, cancel) run in a
// program of their own, dncctl-service, beside dncctl or in
// libexec/dncctl/ when installed. They need an HTTP client and OpenSSL,
// whose libraries take several milliseconds to load and start; dncctl
// itself, run once per transfer by scripts, starts without them and hands
// the process over when a service command is asked for.
#pragma once

namespace dncctl {

// Kept from main() for the hand-over: the command line exactly as given.
void RememberCommandLine(char **argv);

// Runs dncctl-service with the remembered command line in place of this
// process; returns only when it could not (the exit status, with a message
// on standard error).
int RunServiceProgram();

}  // namespace dncctl
