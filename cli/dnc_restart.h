// dncctl dnc --from-line / --from-tool / --from-block: the restart plan read
// from the program, printed, and handed to the one DNC loop as its source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cli/cli_options.h"
#include "cli/local_folder.h"
#include "journal/data_tally.h"
#include "nccmd/restart_stream.h"

namespace dncctl {

// A program file read through a ProgramSource: the plan reads it as a
// stream, and the run reads it again as it sends.
class FileProgram final : public nccmd::ProgramSource {
public:
    explicit FileProgram(RegularFile file) : file_(std::move(file)) {}
    bool Rewind() override { return file_.file.Rewind() == 0; }
    int64_t Read(char *buffer, size_t n) override { return ReadFully(file_.file, buffer, n); }
    uint64_t Size() const { return file_.size; }

private:
    RegularFile file_;
};

class RestartRun {
public:
    // Reads the program and plans the restart; prints the plan (to stdout
    // with --show, else to stderr). Returns -1 when the run is to go on,
    // else the exit status (a refusal, or --show done): nothing was sent.
    int Prepare(const CliOptions &options);

    int32_t Size() const { return static_cast<int32_t>(plan_.StreamSize()); }
    // The DNC loop's source: the stream in order.
    bool Read(uint8_t *buffer, size_t n);
    uint64_t BytesRead() const { return sent_.Bytes(); }
    std::string StreamSha256() const { return sent_.HexDigest(); }
    // What the journal line adds to the result text.
    std::string JournalNote() const;
    const nccmd::RestartPlan &Plan() const { return plan_; }
    nccmd::ProgramSource &Program() { return *program_; }

private:
    nccmd::RestartPlan plan_;
    std::unique_ptr<FileProgram> program_;
    std::unique_ptr<nccmd::RestartStreamReader> stream_;
    journal::DataTally sent_;
};

// --show: plans and prints without a link. Returns the exit status.
int ShowRestart(const CliOptions &options);

// After a run that did not finish: where it stopped and how to go on, on
// stderr, as a command that repeats the run's link options. `streamTaken`
// is how many bytes of the stream the controller took (of the restart
// stream when `restart` is given, else of the program file). Nothing is
// said for a program that is not text.
void OfferResume(const CliOptions &options, RestartRun *restart, uint64_t streamTaken);

// The link options of a command line as dncctl takes them, each value
// quoted for a POSIX shell where it needs it: "--udp 10.0.0.5:2232 --id 3".
std::string LinkOptionsText(const CliOptions &options);
std::string ShellQuoted(const std::string &word);

}  // namespace dncctl
