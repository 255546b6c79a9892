// The dncctl commands, each on an engine already connected to its link.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "cli/cli_options.h"

namespace dncctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitController = 1;  // a result code other than 0
inline constexpr int kExitUsage = 2;
inline constexpr int kExitLocal = 3;       // local file or port
inline constexpr int kExitVerify = 4;      // put --verify found a difference
inline constexpr int kExitAbnormal = 5;    // DNC run ended by an abnormal state

// The options a command takes after its name, besides --help.
enum CommandOptions : unsigned {
    kNoOptions = 0,
    kVerifyOptions = 1u << 0,   // --verify, --no-verify
    kForceOption = 1u << 1,     // --force
    kDryRunOption = 1u << 2,    // --dry-run
    kRestartOptions = 1u << 3,  // --from-line, --from-tool, --from-block, --retract, --preamble, --show
    kLogOptions = 1u << 4,      // --device, --since, --until, --failed, --file, --raw, --table
    kServiceOptions = 1u << 5,  // a service command's own (service_options.h)
};

// One dncctl command: the arguments it takes, whether it talks to the
// controller (the link is opened for it first), its options, what runs it,
// and its help text (the first line is its synopsis).
struct CommandSpec {
    size_t minArgs;
    size_t maxArgs;
    bool needsLink;
    unsigned options;  // CommandOptions
    int (*run)(const CliOptions &options);
    const char *usage;
};

// Every command by name: the one list the parser, the help and main use.
const std::map<std::string, CommandSpec> &CommandTable();

// Runs options.command; returns the exit status.
int RunCommand(const CliOptions &options);

}  // namespace dncctl
