/*
 * Builds the steps of an exact remote read from the local writer, the line settling and the Ctrl-C
 * check, then runs ReadRemoteFileExact on the current link session with the proof the options call
 * for.
 */
#include "cli/read_into.h"

#include "cli/interrupt.h"
#include "cli/link_setup.h"

namespace dncctl {

nccmd::ExactRead ReadInto(const CliOptions &options, uint8_t id, const std::string &remote, WholeFileWriter &out,
                          nccmd::FunctionRef<void(int read)> starting, nccmd::ProgressFn progress) {
    auto restart = [&] { return out.StartOver(); };
    auto keep = [&](const uint8_t *data, size_t n) { return out.Write(data, n); };
    auto settle = [] { SettleLine(); };
    auto stop = [] { return StopRequested(); };
    nccmd::ExactReadSteps steps;
    steps.restart = restart;
    steps.keep = keep;
    steps.settle = settle;
    steps.starting = starting;
    steps.progress = progress;
    steps.abortRequested = stop;
    // ReadRemoteFileExact decides when each step runs; these only forward to the writer or to the
    // process-wide helpers.
    return nccmd::ReadRemoteFileExact(LinkSession(), id, remote.c_str(), ProofOf(options), steps);
}

}  // namespace dncctl
