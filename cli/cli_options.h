// dncctl's command line: link options, then a command and its arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/restart_options.h"
#include "cli/service_options.h"

namespace dncctl {

enum class LinkChoice { kUdp, kSerial };

// dncctl log: which entries, and how they are shown.
struct LogFilter {
    std::string device;       // --device N: that device ID only
    std::string since;        // --since: times from this one on ("2024-05-06", "2024-05-06T07:00")
    std::string until;        // --until: times up to this one, that day or minute included
    bool failed = false;      // --failed: only what did not succeed
    std::string filePattern;  // --file: remote or local path, or its last name, matches (* and ?)
    bool raw = false;         // --raw: the stored lines, also on a terminal
    bool table = false;       // --table: the table, also into a pipe
};

struct CliOptions {
    LinkChoice link = LinkChoice::kUdp;
    std::string udpHost = "127.0.0.1";
    uint16_t udpPort = 2232;
    std::string serialDevice;  // a device path, or "COMn"
    std::string baud = "115200";
    uint8_t id = 1;                // the first of `ids`
    std::vector<uint8_t> ids{1};   // --id 1,2,4: backup and diff take several
    std::optional<int32_t> timeoutMs;  // serial only; default 600
    std::optional<int32_t> retries;    // default 5; a search: 0 over UDP, 1 on serial
    bool help = false;                 // --help before the command
    bool version = false;              // --version before the command
    std::string command;               // empty: none given
    std::vector<std::string> arguments;
    bool commandHelp = false;  // COMMAND --help
    // get, put and restore: --verify / --no-verify; unset, a serial line
    // reads each file back (get: twice) and UDP does not.
    std::optional<bool> verify;
    bool dryRun = false;       // restore --dry-run
    bool force = false;        // rm, rmdir, put, restore: the controller's system names too
    RestartOptions restart;    // dnc --from-line, --from-tool, --from-block
    LogFilter log;             // log --device, --since, --until, --failed, --file, --raw, --table
    ServiceOptions service;    // --service, --token-file and the service commands' own
};

struct ParseResult {
    CliOptions options;
    std::string error;  // empty when the command line is usable
};

ParseResult ParseCommandLine(const std::vector<std::string> &args);

// The index of a serial rate in the controller's rate list, -1 if absent.
int BaudIndex(const std::string &rate);

// Usage texts: the whole tool, and one command.
std::string GeneralUsage();
std::string CommandUsage(const std::string &command);  // "" for an unknown command

}  // namespace dncctl
