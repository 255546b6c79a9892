// dncctl submit: the job request its command line stands for.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "cli/cli_options.h"

namespace dncctl {

// The largest local file submit sends: its base64 and the rest of the
// request must stay within the service's 64 MiB per request.
inline constexpr uint64_t kMaxSubmitBytes = 48u << 20;

struct JobRequest {
    nlohmann::json body;  // for POST /api/jobs
    std::string error;    // why there is none
    int exitStatus = 0;   // for the error
};

// From `options` (a checked submit command line: MACHINE KIND ARGUMENTS):
// remote paths written as the controller wants them, local files (send,
// dnc, a --preamble) read and base64-encoded.
JobRequest BuildJobRequest(const CliOptions &options);

}  // namespace dncctl
