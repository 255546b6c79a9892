// dncctl's commands that talk to a dncd service rather than to a
// controller: their options, and the checks of their command lines.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace dncctl {

struct CliOptions;

struct ServiceOptions {
    std::string url;           // --service URL
    std::string tokenFile;     // --token-file FILE; empty: $DNCD_TOKEN_FILE, else ./token
    std::string machine;       // jobs --machine NAME
    std::string state;         // jobs --state STATE
    std::optional<int> limit;  // jobs --limit N
    std::string output;        // wait, submit --wait: --output FILE ("-": standard output)
    bool wait = false;         // submit --wait: follow the job as wait does
};

// The commands that need --service, in the order the help names them.
inline const std::vector<std::string> kServiceCommands = {"machines", "jobs", "submit", "wait", "cancel"};
bool IsServiceCommand(const std::string &command);

// The job kinds submit takes.
inline const std::vector<std::string> kJobKinds = {"send", "fetch", "dnc", "delete", "mkdir", "rmdir", "list", "backup"};

// The job states the service reports, which jobs --state takes.
inline const std::vector<std::string> kJobStates = {"queued", "running", "done", "failed", "cancelled", "interrupted"};

// Adds the options of the service command `command` (its name) to it.
void AddServiceOptions(CLI::App &command, ServiceOptions *options);

// "" when the command line of a service command is usable (and when
// --service is not given to a controller's command), else why not.
std::string CheckServiceCommandLine(const CliOptions &options);

}  // namespace dncctl
