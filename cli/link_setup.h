// Connects the request engine to the link the command line chose.
#pragma once

#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "nccmd/exact_read.h"
#include "nccmd/result_explained.h"
#include "nccmd/session.h"
#include "nccmd/transfers.h"

namespace dncctl {

// The session the command line describes: its link, device, endpoint and
// timing (--timeout and --retries over the link's own).
nccmd::SessionConfig SessionConfigFor(const CliOptions &options);

// The link, device and timing the command line describes, in the words
// that explain a failed request ("127.0.0.1:2232", "/dev/ttyUSB0 at 115200
// baud").
nccmd::LinkDescription DescribeLink(const CliOptions &options);

// Opens the link and wires it to the engine. Returns "" on success, else
// why it failed (unknown host, serial port that does not open, ...).
std::string SetUpLink(const CliOptions &options);

// The connection SetUpLink opened, for the commands that change its timing.
nccmd::Session &LinkSession();

// The proof a file read needs on the chosen link, as --verify and
// --no-verify set it: two reads alike on a serial line, one over UDP.
nccmd::ReadProof ProofOf(const CliOptions &options);

// Lets late answers of the file just read pass before the next one.
void SettleLine();

// The proof a listing needs on the chosen link: two alike on a serial
// line, one over UDP (--verify is about files).
nccmd::ReadProof ListingProofOf(const CliOptions &options);

// Lists a remote folder of device `id` under the proof the link needs:
// twice on a serial line, once over UDP.
uint8_t ListFolder(const CliOptions &options, uint8_t id, const std::string &folder,
                   std::vector<nccmd::ListingEntry> *entries, nccmd::AbortTest abortRequested = {});

// Closes the connection (a serial port only once its late answers are in).
void TearDownLink();

}  // namespace dncctl
