/*
 * Runs one job against a controller over the worker's open line and records how it ended. RunJob
 * picks a runner by job kind, and "backup" goes to RunBackup. Every runner here that reaches the
 * controller writes exactly one journal line through WriteJournal. Each runner then ends with
 * Finish, which only sets job.state and job.result. Fetch, send and the folder commands do not
 * take the controller's answer alone: a fetch is proven by repeated reads, a send is read back,
 * and delete, mkdir and rmdir are checked against the parent folder's listing. Output goes
 * whole-or-nothing to DATA/jobs/ID.out.
 */
#include "dncd/job_run.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>

#include "cli/local_files.h"
#include "cli/local_folder.h"
#include "cli/remote_tree.h"
#include "dncd/journal_write.h"
#include "dncd/requests.h"
#include "journal/data_tally.h"
#include "journal/journal.h"
#include "nccmd/compare_remote.h"
#include "nccmd/exact_read.h"
#include "nccmd/nc_commands.h"
#include "nccmd/program_lines.h"
#include "nccmd/remote_lookup.h"
#include "nccmd/restart_stream.h"
#include "nccmd/result_explained.h"
#include "nccmd/result_texts.h"
#include "nccmd/system_names.h"
#include "nccmd/transfers.h"

namespace dncd {

namespace {

// Exit statuses carried in JobResult. RunSend relies on kExitStopped belonging only to
// CancelledResult, and uses it to tell a cancelled verify from a failed one.
constexpr int kExitController = 1;
constexpr int kExitRefused = 2;
constexpr int kExitLocal = 3;
constexpr int kExitVerify = 4;
constexpr int kExitAbnormal = 5;
constexpr int kExitStopped = 130;

// Shared by the journal lines of stopped transfers and by CancelledResult, so the job's result and
// the journal read alike.
const char *const kAbortedText = "stopped; the controller was sent the abort block";

// The device id narrowed to the one-byte address that every nccmd call here takes.
uint8_t Id(const Machine &m) { return static_cast<uint8_t>(m.deviceId); }

// Listing proofs depend only on whether the line is serial. Unlike a fetch's proof, they ignore
// job.verify.
nccmd::ReadProof ListingProof(const JobRun &run) { return nccmd::ProofFor(run.line.Serial()); }

// Code stays 0 unless the caller passes one; only controller answers set a nonzero code, through
// ControllerResult.
JobResult Failure(int exitStatus, const std::string &text, int code = 0) {
    return JobResult{code, text, "", exitStatus};
}

// A transfer that did not succeed, in dncctl's order of reasons.
void EndTransfer(JobRun &run, const nccmd::TransferResult &result, const std::string &localError) {
    // Abort or cancellation is checked first, then the controller's code, then the abnormal code,
    // then the local failure. A cancel that comes after a transfer already succeeded still ends as
    // done, because it only counts when the result did not succeed.
    if (result.aborted || (run.cancelled() && !result.Succeeded())) {
        Finish(run.job, kCancelled, CancelledResult());
    } else if (result.code != 0) {
        Finish(run.job, kFailed, ControllerResult(run.machine, result.code));
    } else if (result.abnormalCode != 0) {
        Finish(run.job, kFailed, Failure(kExitAbnormal, nccmd::DncAbnormalText(result.abnormalCode)));
    } else if (result.localFailure) {
        Finish(run.job, kFailed, LocalResult(localError));
    } else {
        Finish(run.job, kDone, DoneResult());
    }
}

// The journal's text for a transfer: what dncctl writes for it.
std::string JournalText(const nccmd::TransferResult &result, const std::string &localError) {
    // The order differs from EndTransfer: a result that is both aborted and carries a code is
    // journaled with the code's text but finished as cancelled.
    if (result.code != 0) return nccmd::ResultCodeText(result.code);
    if (result.abnormalCode != 0) return nccmd::DncAbnormalText(result.abnormalCode);
    if (result.aborted) return kAbortedText;
    if (result.localFailure) return localError;
    return nccmd::ResultCodeText(0);
}

// The job's output through WholeFileWriter: the same whole-or-nothing file
// dncctl writes, synced before it is renamed into place.
class OutputFile {
public:
    // If the jobs folder cannot be opened, writer_ stays null and error_ keeps the reason. Open
    // then returns false, so Writer() must only be used after Open succeeded.
    OutputFile(const std::string &dataDir, int64_t id) {
        std::string error;
        if (dncctl::LocalFolder::Open(JobsFolder(dataDir), &folder_, &error)) {
            writer_ = std::make_unique<dncctl::WholeFileWriter>(folder_, JobOutputName(id), true);
        } else {
            error_ = error;
        }
    }
    bool Open() { return writer_ && writer_->Open(); }
    dncctl::WholeFileWriter &Writer() { return *writer_; }
    // Before a writer exists, the error is the folder's; after that, it is the writer's.
    std::string Error() const { return writer_ ? writer_->Error() : error_; }

private:
    dncctl::LocalFolder folder_;
    std::unique_ptr<dncctl::WholeFileWriter> writer_;
    std::string error_;
};

// Reads the remote file straight into the job's output file. Nothing is put in place unless the
// read succeeded and Commit did too.
void RunFetch(JobRun &run) {
    Job &job = run.job;
    OutputFile out(run.dataDir, job.id);
    if (!out.Open()) return Finish(job, kFailed, LocalResult("cannot store the fetched file: " + out.Error()));
    // Lets the exact read begin the output again, so a retried or repeated read does not append to
    // an earlier one.
    auto restart = [&] { return out.Writer().StartOver(); };
    auto keep = [&](const uint8_t *data, size_t n) { return out.Writer().Write(data, n); };
    auto settle = [&] { run.line.Settle(); };
    nccmd::ExactReadSteps steps;
    steps.restart = restart;
    steps.keep = keep;
    steps.settle = settle;
    steps.progress = run.progress;
    steps.abortRequested = run.cancelled;
    // Two reads alike on a serial line, as dncctl get reads; verify
    // false reads once there, true twice over UDP.
    const nccmd::ReadProof proof = nccmd::ProofFor(run.line.Serial(), job.verify);
    // Gives the verdict on the reads: whether they disagreed, how many were made, and the bytes
    // and hash of the accepted copy.
    const nccmd::ExactRead read = nccmd::ReadRemoteFileExact(run.line.Session(), Id(run.machine), job.remote.c_str(), proof, steps);
    // The result text is left empty here and filled in on whichever path follows, so every path
    // journals the same paths, bytes and hash.
    JournalLine line{journal::kGet, job.remote, JobsFolder(run.dataDir) + "/" + JobOutputName(job.id), true,
                     read.bytes, read.sha256, ""};
    // Commit is not called on this path, so a disagreement leaves no .out file in place.
    if (read.disagree) {
        line.result = "verify failed: three reads of " + job.remote + " all differ (line noise?)";
        WriteJournal(run.machine, line);
        return Finish(job, kFailed, Failure(kExitVerify, line.result));
    }
    // Only a successful read is committed. A failed commit overrides the transfer's success and is
    // reported as a local failure.
    if (read.read.Succeeded() && !out.Writer().Commit()) {
        line.result = out.Writer().Error();
        WriteJournal(run.machine, line);
        return Finish(job, kFailed, LocalResult(line.result));
    }
    // The writer's error is passed on as the local error, for the case where the read reported a
    // local failure.
    line.result = JournalText(read.read, out.Writer().Error());
    // reads exceeds 1 only when the proof asked for more than one read, so "verified" is added
    // only to proven fetches.
    if (read.reads > 1 && read.read.Succeeded()) line.result += ", verified";
    WriteJournal(run.machine, line);
    // A failed fetch leaves job.bytes and job.sha256 as they were.
    if (read.read.Succeeded()) {
        job.bytes = read.bytes;
        job.sha256 = read.sha256;
    }
    EndTransfer(run, read.read, out.Writer().Error());
}

// The bytes to send, handed out piece by piece and counted as they go.
struct MemorySource {
    // Holds a reference: the string passed in must outlive the source.
    explicit MemorySource(const std::string &b) : bytes(b) {}
    const std::string &bytes;
    size_t at = 0;
    journal::DataTally handedOut;

    // A request for more than is left is refused whole, with nothing copied. For example, with 10
    // bytes left and n = 16, it returns false. handedOut counts only bytes actually given, so
    // after a failed transfer job.bytes can be less than the input.
    bool Read(uint8_t *buffer, size_t n) {
        if (n > bytes.size() - at) return false;
        std::memcpy(buffer, bytes.data() + at, n);
        handedOut.Add(buffer, n);
        at += n;
        return true;
    }
};

// Reads the file back and compares it with what was sent; on a serial
// line a difference is read again before it counts.
nccmd::Comparison ReadBack(JobRun &run) {
    // rewind lets the comparison start over at byte 0 for each read-back. expected then hands out
    // the sent bytes in order, and returns fewer near the end: with 100 bytes sent, at = 96 and n
    // = 16, it gives 4; the next call gives 0.
    size_t at = 0;
    auto rewind = [&] {
        at = 0;
        return true;
    };
    auto expected = [&](uint8_t *buffer, size_t n) -> int64_t {
        const size_t give = std::min(n, run.input.size() - at);
        std::memcpy(buffer, run.input.data() + at, give);
        at += give;
        return int64_t(give);
    };
    auto settle = [&] { run.line.Settle(); };
    return nccmd::CompareRemoteFileExact(run.line.Session(), Id(run.machine), run.job.remote.c_str(), run.input.size(), rewind, expected,
                                         nccmd::ProofFor(run.line.Serial()), false, settle, {}, run.cancelled);
}

// Sends run.input to job.remote. It is done only after a matching read-back, unless verify is off
// and the last answer arrived.
void RunSend(JobRun &run) {
    Job &job = run.job;
    // Checked before anything is sent, so a refused send never touches the line.
    if (nccmd::IsSystemFile(job.remote) && !job.force) {
        return Finish(job, kFailed,
                      Failure(kExitRefused, "refused: " + job.remote +
                                                " is the controller's system file; writing over it can leave the "
                                                "controller unable to start. Nothing was sent (force overrides this)"));
    }
    // The size goes to WriteRemoteFile as an int32_t, so anything above INT32_MAX is refused
    // rather than truncated.
    if (run.input.size() > size_t(INT32_MAX)) {
        return Finish(job, kFailed, LocalResult("the file is too large for the controller (2 GiB at most)"));
    }
    MemorySource source(run.input);
    auto read = [&](uint8_t *buffer, size_t n) { return source.Read(buffer, n); };
    const nccmd::TransferResult result = nccmd::WriteRemoteFile(run.line.Session(), Id(run.machine), job.remote.c_str(),
                                                                int32_t(run.input.size()), read, run.progress, run.cancelled);
    JournalLine line{journal::kPut, job.remote, job.name, true, source.handedOut.Bytes(),
                     source.handedOut.HexDigest(), ""};
    // The bytes and hash are of what the engine actually took, even when the send failed partway.
    job.bytes = source.handedOut.Bytes();
    job.sha256 = source.handedOut.HexDigest();
    // A lost answer to the last block: the controller may hold the whole
    // file, and reading it back tells.
    const bool lost = nccmd::LastBlockAnswerLost(result, run.input.size());
    // Without a lost last answer, a failed send or a send with verify off ends here. With a lost
    // answer, the file is read back even when verify is off, because that is the only way to tell.
    if (!lost && (!result.Succeeded() || job.verify == false)) {
        line.result = JournalText(result, "");
        WriteJournal(run.machine, line);
        return EndTransfer(run, result, "");
    }
    const nccmd::Comparison back = ReadBack(run);
    // A match makes the job done even after a lost answer, with the journal saying why.
    if (back.Same()) {
        line.result = lost ? "done: no answer to the last block of " + job.remote + " (" +
                                 nccmd::ResultCodeText(result.code) + "); the read-back matches, verified"
                           : nccmd::ResultCodeText(0) + ", verified";
        WriteJournal(run.machine, line);
        return Finish(job, kDone, DoneResult());
    }
    JobResult failure;
    // Reasons are picked in order: cancellation, a controller code on the read-back, reads that
    // disagree, then the first differing byte.
    if (back.read.aborted || run.cancelled()) {
        line.result = "verify: " + std::string(kAbortedText);
        failure = CancelledResult();
    } else if (back.read.code != 0) {
        failure = ControllerResult(run.machine, back.read.code);
        failure.text = "verify: " + failure.text;
        line.result = failure.text;
    } else if (back.readsDisagree) {
        line.result = "verify failed: the reads of " + job.remote + " disagree (line noise?)";
        failure = Failure(kExitController, line.result);
    } else {
        line.result = "verify failed: differs from byte " + std::to_string(back.firstDifference) + " on";
        failure = Failure(kExitVerify, line.result);
    }
    // After a lost answer, the send's own answer is put in front. For example: "<answer text>;
    // verify failed: differs from byte 12 on: not done".
    if (lost) {
        line.result = nccmd::ResultCodeText(result.code) + "; " + line.result + ": not done";
        failure.text = line.result;
    }
    WriteJournal(run.machine, line);
    // Only CancelledResult carries kExitStopped here, so only a stopped verify ends as cancelled.
    Finish(job, failure.exitStatus == kExitStopped ? kCancelled : kFailed, failure);
}

// Lists a remote folder and stores the listing as JSON in the job's output file.
void RunList(JobRun &run) {
    Job &job = run.job;
    std::vector<nccmd::ListingEntry> entries;
    auto settle = [&] { run.line.Settle(); };
    const uint8_t code =
        nccmd::ListRemoteDirectory(run.line.Session(), Id(run.machine), job.remote, &entries, run.cancelled, ListingProof(run), settle);
    // Journaled before the result is checked, so failed and stopped listings are recorded too. A
    // listing has no data, so bytes and hash stay empty.
    WriteJournal(run.machine, {"ls", job.remote, "", false, 0, "",
                               code == nccmd::kResultStopped ? kAbortedText : nccmd::ResultCodeText(code)});
    if (code == nccmd::kResultStopped) return Finish(job, kCancelled, CancelledResult());
    if (code != 0) return Finish(job, kFailed, ControllerResult(run.machine, code));
    nlohmann::json listing = {{"path", job.remote}, {"entries", nlohmann::json::array()}};
    for (const nccmd::ListingEntry &e : entries) {
        listing["entries"].push_back(
            {{"name", dncctl::EntryName(e)}, {"size", e.size}, {"directory", e.IsDirectory()}});
    }
    // Names come from the controller in its own code page: bytes that are
    // not UTF-8 are shown replaced, never passed on raw.
    const std::string text = listing.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A listing that cannot be stored fails the job, although the controller answered.
    if (std::string error = WriteJobFile(run.dataDir, JobOutputName(job.id), text); !error.empty()) {
        return Finish(job, kFailed, LocalResult(error));
    }
    // job.bytes is the size of the JSON text, not of the listing itself. No hash is set.
    job.bytes = text.size();
    Finish(job, kDone, DoneResult());
}

// What delete, mkdir and rmdir do, for their checks and messages.
struct TextCommandKind {
    // Sends the command text and returns the controller's answer code.
    uint8_t (*send)(nccmd::Session &, uint8_t, const char *);
    // Put in front of the remote path to form the command text that is sent.
    std::string_view word;
    const char *operation;
    const char *verb;
    bool folder;   // the name is a folder's
    bool present;  // the name must be in the listing afterwards
    // Passed to FindRefusal when the controller refuses, to look for the reason.
    nccmd::RefusedCommand refused;
};

// Delete acts on a file that must be gone afterwards, mkdir on a folder that must then exist, and
// rmdir on a folder that must be gone.
const TextCommandKind kDeleteKind{nccmd::NcDeleteFile, nccmd::kDeleteFileWord, journal::kRemove, "deleting",
                                  false, false, nccmd::RefusedCommand::kRemoveFile};
const TextCommandKind kMkdirKind{nccmd::NcCreateDir, nccmd::kCreateDirWord, journal::kMakeDir,
                                 "creating the folder", true, true, nccmd::RefusedCommand::kMakeDir};
const TextCommandKind kRmdirKind{nccmd::NcDeleteDir, nccmd::kDeleteDirWord, journal::kRemoveDir,
                                 "deleting the folder", true, false, nccmd::RefusedCommand::kRemoveDir};

// Whether a listing shows the name as the command leaves it; unknown when
// the listing failed or is full.
std::optional<bool> ShowsChanged(const TextCommandKind &kind, const nccmd::RemoteLookup &lookup) {
    // A name counts as there only if the entry is of the right kind. For removals it must also
    // match in exact case, so a name listed in other case counts as gone. For example, rmdir of
    // "OLD" with a folder listed only as "old" gives there = false, so the result is true. A full
    // listing without the name cannot prove absence.
    if (lookup.code != 0) return std::nullopt;
    const bool there = lookup.found && lookup.isDirectory == kind.folder && (kind.present || lookup.exactCase);
    if (!there && lookup.listingFull) return std::nullopt;
    return there == kind.present;
}

// The controller's "Operation Successful" to these commands is not taken on
// trust (they echo no block number): the parent's listing must agree, and
// when the answer was lost the listing before and after decide.
void RunTextCommand(JobRun &run, const TextCommandKind &kind) {
    // Sends delete, mkdir or rmdir and decides the outcome from the answer and the listings.
    Job &job = run.job;
    // Only the removals are checked against system names; mkdir is never refused this way.
    const bool system = kind.present ? false : kind.folder ? nccmd::IsSystemDir(job.remote)
                                                           : nccmd::IsSystemFile(job.remote);
    if (system && !job.force) {
        return Finish(job, kFailed,
                      Failure(kExitRefused, "refused: " + job.remote + " is one of the controller's system " +
                                                (kind.folder ? "folders" : "files") +
                                                "; deleting it can leave the controller unable to start. Nothing "
                                                "was sent (force overrides this)"));
    }
    auto settle = [&] { run.line.Settle(); };
    // Taken before the command is sent. It matters only when the answer is lost, as the state to
    // compare against.
    const nccmd::RemoteLookup before = nccmd::LookUpRemote(run.line.Session(), Id(run.machine), job.remote, ListingProof(run), settle);
    const std::string text = std::string(kind.word) + job.remote;
    const uint8_t code = kind.send(run.line.Session(), Id(run.machine), text.c_str());
    std::string said = nccmd::ResultCodeText(code);
    JobResult result = DoneResult();
    const char *state = kDone;
    // A definite answer other than success fails at once, with no listing after.
    if (code != 0 && !nccmd::AnswerLost(code)) {
        result = ControllerResult(run.machine, code);
        // For this one answer code, the refusal's likely reason is looked up and added as advice
        // and to the journal text.
        if (code == 0x04) {
            size_t entries = 0;
            const nccmd::Refusal refusal =
                nccmd::FindRefusal(run.line.Session(), Id(run.machine), kind.refused, job.remote, &entries, ListingProof(run), settle);
            const std::string why =
                nccmd::RefusalText(refusal, dncctl::PrintableName(job.remote), entries, nccmd::Reader::kCommandLine);
            if (!why.empty()) {
                result.advice = why;
                said += ": " + why;
            }
        }
        state = kFailed;
    } else {
        // Reached on success or a lost answer: the parent's listing after the command decides.
        const nccmd::RemoteLookup after =
            nccmd::LookUpRemote(run.line.Session(), Id(run.machine), job.remote, ListingProof(run), settle);
        const std::optional<bool> changedAfter = ShowsChanged(kind, after);
        const std::optional<bool> changedBefore = ShowsChanged(kind, before);
        const std::string claimed = "the controller answered " + nccmd::ResultCodeText(0) + " to " + kind.verb + " " +
                                    job.remote + ", but ";
        // A success that cannot be confirmed because the listing itself failed is reported with
        // the listing's code.
        if (code == 0 && after.code != 0) {
            state = kFailed;
            said = claimed + "listing its folder to confirm it failed: " + nccmd::ResultCodeText(after.code);
            result = ControllerResult(run.machine, after.code);
        } else if (code == 0 && changedAfter == false) {
            state = kFailed;
            said = claimed + "its folder's listing does not agree";
            result = Failure(kExitController, said);
        } else if (code == 0) {
            // Confirmed, or a full listing that cannot tell: the answer stands, as in dncctl.
        } else if (changedAfter == true && changedBefore == false) {
            said = "done: no answer to " + std::string(kind.verb) + " " + job.remote + " (" +
                   nccmd::ResultCodeText(code) + "); the listing shows it done";
        } else {
            state = kFailed;
            result = ControllerResult(run.machine, code);
            said += "; the listing cannot show it done: not done";
        }
        // Failures carry the same text the journal gets.
        if (state == kFailed) result.text = said;
    }
    WriteJournal(run.machine, {kind.operation, job.remote, "", false, 0, "", said});
    Finish(job, state, result);
}

// The restart request the job names, or why it cannot be made.
std::string RestartRequestOf(const Job &job, nccmd::RestartRequest *request) {
    const nlohmann::json restart = nlohmann::json::parse(job.restartJson, nullptr, false);
    return ParseRestart(restart, job.retract, job.preamble, request);
}

// Streams a program to the controller, whole or from a restart point, and journals the bytes
// actually taken.
void RunDnc(JobRun &run) {
    Job &job = run.job;
    std::string stream;
    std::string note;
    // With a restart asked for, the stream is rebuilt from the input by the plan, and the plan's
    // line numbers are added to the journal text.
    if (!job.restartJson.empty()) {
        nccmd::RestartRequest request;
        if (std::string why = RestartRequestOf(job, &request); !why.empty()) {
            return Finish(job, kFailed, Failure(kExitRefused, why));
        }
        const nccmd::RestartPlan plan = nccmd::PlanRestart(run.input, request);
        if (!plan.Ok()) {
            return Finish(job, kFailed, Failure(kExitRefused, "cannot restart: " + plan.message + "; nothing was sent"));
        }
        stream = nccmd::RestartStreamOf(run.input, plan);
        note = " (restarted from line " + std::to_string(plan.line) + " of " + std::to_string(plan.lineCount) + ")";
    } else {
        stream = run.input;
    }
    // The stream's size goes to RunDncStream as an int32_t.
    if (stream.size() > size_t(INT32_MAX)) {
        return Finish(job, kFailed, LocalResult("the program is too large for the controller (2 GiB at most)"));
    }
    // Kept before the run: the page shows what is being sent.
    if (std::string error = WriteJobFile(run.dataDir, JobOutputName(job.id), stream); !error.empty()) {
        return Finish(job, kFailed, LocalResult(error));
    }
    MemorySource source(stream);
    auto read = [&](uint8_t *buffer, size_t n) { return source.Read(buffer, n); };
    nccmd::DncCallbacks callbacks;
    callbacks.source = read;
    callbacks.progress = run.progress;
    callbacks.stopRequested = run.cancelled;
    const nccmd::TransferResult result = nccmd::RunDncStream(run.line.Session(), Id(run.machine), int32_t(stream.size()), callbacks);
    // Counts what the engine took, so a stopped run records only the part sent.
    job.bytes = source.handedOut.Bytes();
    job.sha256 = source.handedOut.HexDigest();
    WriteJournal(run.machine, {journal::kDnc, "", job.name, true, job.bytes, job.sha256,
                               JournalText(result, "") + note});
    EndTransfer(run, result, "");
}

}  // namespace

// For id 42, these give "DATA/jobs", "42.in" and "42.out".
std::string JobsFolder(const std::string &dataDir) { return dataDir + "/jobs"; }
std::string JobInputName(int64_t id) { return std::to_string(id) + ".in"; }
std::string JobOutputName(int64_t id) { return std::to_string(id) + ".out"; }

JobResult DoneResult() { return JobResult{0, "done", "", 0}; }

// Builds the link's description so ExplainResult can fit its advice to this machine. Tries are the
// default retries plus one. A UDP machine with waitMs 0 is described with 100 ms; a serial one
// uses the default timeout.
JobResult ControllerResult(const Machine &machine, uint8_t code) {
    nccmd::LinkDescription link;
    link.network = machine.link == "udp";
    link.deviceId = machine.deviceId;
    link.where = link.network ? machine.address + ":" + std::to_string(machine.port)
                              : machine.device + " at " + std::to_string(machine.baud) + " baud";
    const nccmd::SessionTiming timing = nccmd::DefaultTiming(link.network ? nccmd::LinkType::kUdp
                                                                          : nccmd::LinkType::kSerial);
    link.tries = timing.normal.retries + 1;
    link.waitMs = link.network ? (machine.waitMs > 0 ? machine.waitMs : 100) : timing.normal.timeout;
    return JobResult{code, nccmd::ResultCodeText(code), nccmd::ExplainResult(code, link, nccmd::Reader::kCommandLine),
                     kExitController};
}

JobResult LocalResult(const std::string &text) { return JobResult{0, text, "", kExitLocal}; }

JobResult CancelledResult() { return JobResult{0, std::string("cancelled; ") + kAbortedText, "", kExitStopped}; }

// Only sets the fields. RunOne stores the job and sends its events afterwards.
void Finish(Job &job, const char *state, JobResult result) {
    job.state = state;
    job.result = std::move(result);
}

// Stops at the first step that fails, returning that step's error. "" means the file was
// committed.
std::string WriteJobFile(const std::string &dataDir, const std::string &name, const std::string &bytes) {
    dncctl::LocalFolder folder;
    std::string error;
    if (!dncctl::LocalFolder::Open(JobsFolder(dataDir), &folder, &error)) return error;
    dncctl::WholeFileWriter out(folder, name, true);
    if (!out.Open() || !out.Write(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()) || !out.Commit()) {
        return out.Error();
    }
    return "";
}

// An unknown kind is refused without touching the line.
void RunJob(JobRun &run) {
    const std::string &kind = run.job.kind;
    if (kind == "send") RunSend(run);
    else if (kind == "fetch") RunFetch(run);
    else if (kind == "dnc") RunDnc(run);
    else if (kind == "delete") RunTextCommand(run, kDeleteKind);
    else if (kind == "mkdir") RunTextCommand(run, kMkdirKind);
    else if (kind == "rmdir") RunTextCommand(run, kRmdirKind);
    else if (kind == "list") RunList(run);
    else if (kind == "backup") RunBackup(run);
    else Finish(run.job, kFailed, Failure(kExitRefused, "unknown job kind " + kind));
}

}  // namespace dncd
