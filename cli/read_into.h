// A remote file read into a local file the way every dncctl command keeps
// one: under the proof the link needs (two reads alike on a serial line),
// each later read after the line has settled, Ctrl-C asking the read to
// stop with the abort block.
#pragma once

#include <cstdint>
#include <string>

#include "cli/cli_options.h"
#include "cli/local_files.h"
#include "nccmd/exact_read.h"

namespace dncctl {

// `starting` is told before read 1, 2 and 3; `progress` follows each read.
nccmd::ExactRead ReadInto(const CliOptions &options, uint8_t id, const std::string &remote, WholeFileWriter &out,
                          nccmd::FunctionRef<void(int read)> starting, nccmd::ProgressFn progress);

}  // namespace dncctl
