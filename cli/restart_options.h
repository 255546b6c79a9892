// dncctl dnc's options for restarting a run from a program line.
#pragma once

#include <optional>
#include <string>

#include "nccmd/restart_stream.h"

namespace dncctl {

struct RestartOptions {
    std::optional<nccmd::RestartFrom> from;  // --from-line, --from-tool or --from-block
    long long number = 0;
    std::string preambleFile;  // --preamble FILE; empty: the computed preamble
    bool show = false;         // --show: print the plan, send nothing
    // --retract G53|G28: how the approach takes the tool up first.
    nccmd::Retract retract = nccmd::Retract::kMachineZero;
    bool retractGiven = false;

    bool Active() const { return from.has_value(); }
};

// The restart options that take a value, in the order the help names them.
inline constexpr const char *kRestartValueOptions[] = {"--from-line", "--from-tool", "--from-block", "--retract",
                                                       "--preamble"};

// Takes `value` for the restart option `option` (one of
// kRestartValueOptions). Returns "" when it is usable, else why not.
std::string SetRestartOption(const std::string &option, const std::string &value, RestartOptions *options);

// "" when the options go together, else why not.
std::string CheckRestartOptions(const RestartOptions &options);

}  // namespace dncctl
