// dncctl's service commands: each hands the process over to dncctl-service,
// which has the real ones (see service_program.h).
#include "cli/service_commands.h"
#include "cli/service_program.h"

namespace dncctl {

int RunMachines(const CliOptions &) { return RunServiceProgram(); }
int RunJobs(const CliOptions &) { return RunServiceProgram(); }
int RunSubmit(const CliOptions &) { return RunServiceProgram(); }
int RunWait(const CliOptions &) { return RunServiceProgram(); }
int RunCancel(const CliOptions &) { return RunServiceProgram(); }

}  // namespace dncctl
