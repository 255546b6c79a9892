/*
 * Runs the dncctl commands that talk to a controller, plus the local journal printout, and maps
 * each command name to its handler. Each handler takes the parsed options, drives nccmd calls over
 * LinkSession(), prints its messages on stderr and returns an exit status. A transfer runs between
 * BeginStoppableTransfer and EndStoppableTransfer so Ctrl-C becomes its abort test, and it is
 * recorded with OweJournalLine before it starts and WriteJournalLine when it ends. A lost or
 * doubtful answer is not trusted: uploads are judged by reading the file back, and rm, mkdir and
 * rmdir by listing the parent folder. RunCommand sets the shared `running` pointer that ReportCode
 * uses to explain result codes for the link in use, then dispatches through CommandTable.
 */
#include "cli/commands.h"

#include <algorithm>
#include <map>
#include <optional>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/dnc_restart.h"
#include "cli/interrupt.h"
#include "cli/last_words.h"
#include "journal/journal.h"
#include "cli/local_folder.h"
#include "cli/remote_tree.h"
#include "nccmd/system_names.h"
#include "cli/journal_line.h"
#include "cli/local_files.h"
#include "journal/data_tally.h"
#include "cli/link_setup.h"
#include "nccmd/nc_commands.h"
#include "cli/progress_bar.h"
#include "cli/read_into.h"
#include "cli/read_ahead.h"
#include "cli/remote_path.h"
#include "nccmd/remote_lookup.h"
#include "nccmd/result_explained.h"
#include "nccmd/result_texts.h"
#include "nccmd/compare_remote.h"
#include "nccmd/transfers.h"
#include "cli/tree_commands.h"
#ifdef DNCCTL_SERVICE_CLIENT
#include "cli/service_commands.h"
#endif

namespace dncctl {

namespace {

// The options of the command being run: the link a failure is explained by.
const CliOptions *running = nullptr;

// The result code's text as the window shows it, then on a line of its own
// what it means on this link and what to check; `why`, when a listing has
// told, replaces the general explanation.
int ReportCode(uint8_t code, const std::string &why = "") {
    // The code's own text always comes first, so the user sees it even when no explanation
    // follows.
    std::fprintf(stderr, "dncctl: %s\n", nccmd::ResultCodeText(code).c_str());
    // A non-empty `why` wins; otherwise the explanation depends on `running`, which is null until
    // RunCommand sets it, and then only the code text is printed.
    const std::string explanation =
        !why.empty() ? why
        : running    ? nccmd::ExplainResult(code, DescribeLink(*running), nccmd::Reader::kCommandLine)
                     : std::string();
    if (!explanation.empty()) std::fprintf(stderr, "dncctl: %s\n", explanation.c_str());
    // Always kExitController, so callers can write `return ReportCode(...)`; TransferStatus and
    // JudgeByReadBack call it only for the message and pick their own status.
    return kExitController;
}

// Why the controller refused `command` with 0x04, as a listing tells it;
// "" when it does not.
std::string RefusalFor(const CliOptions &o, nccmd::RefusedCommand command, const std::string &path) {
    // FindRefusal fills this with the number of entries it saw, and RefusalText puts that count
    // into its wording.
    size_t entries = 0;
    auto settle = [] { SettleLine(); };
    // Takes a fresh listing over the same link to find the reason, under the proof the options ask
    // for, with SettleLine as its settle callback.
    const nccmd::Refusal refusal = nccmd::FindRefusal(LinkSession(), o.id, command, path, &entries, ListingProofOf(o), settle);
    // A folder is named without the '\\' that ends its listing request.
    std::string shown = path;
    // "PRG\\" is shown as "PRG"; a lone "\\" has size 1 and is kept, so the root is still named.
    if (shown.size() > 1 && shown.back() == '\\') shown.pop_back();
    return nccmd::RefusalText(refusal, PrintableName(shown), entries, nccmd::Reader::kCommandLine);
}

// A command dncctl will not send as it stands.
int ReportRefused(const std::string &what) {
    // kExitUsage: the user must change the command line (for example add --force) before anything
    // is sent.
    std::fprintf(stderr, "dncctl: refused: %s\n", what.c_str());
    return kExitUsage;
}

// Local trouble (files, stdout) has its own exit status, kExitLocal, apart from the controller's.
int ReportLocal(const std::string &what) {
    std::fprintf(stderr, "dncctl: %s\n", what.c_str());
    return kExitLocal;
}

// The exit status of a finished transfer, with its message on stderr.
int TransferStatus(const nccmd::TransferResult &result, const std::string &localError) {
    // The code is printed before the stop checks, so an aborted transfer that also carried a code
    // shows both lines.
    if (result.code != 0) ReportCode(result.code);
    // Checks go in this order: abort block sent, Ctrl-C, local failure, then the code. For
    // example, a code with aborted set prints the code text and the stop line and returns
    // kExitInterrupted.
    if (result.aborted) {
        std::fprintf(stderr, "dncctl: stopped; the controller was sent the abort block\n");
        return kExitInterrupted;
    }
    // Ctrl-C, and the transfer ended otherwise before it could send the
    // abort block (a controller that stopped answering): still a stop.
    if (StopRequested()) {
        std::fprintf(stderr, "dncctl: stopped\n");
        return kExitInterrupted;
    }
    // A local failure with no error text still gets a message, "local file error".
    if (result.localFailure) return ReportLocal(localError.empty() ? "local file error" : localError);
    return result.code != 0 ? kExitController : kExitOk;
}

// The journal's result text of a finished transfer: what the user was told.
std::string ResultText(const nccmd::TransferResult &result, const std::string &localError) {
    // The order here differs from TransferStatus: a result with both a code and `aborted` is
    // journaled as the code's text, while its exit status says interrupted.
    if (result.code != 0) return nccmd::ResultCodeText(result.code);
    if (result.abnormalCode != 0) return nccmd::DncAbnormalText(result.abnormalCode);
    if (result.aborted) return "stopped; the controller was sent the abort block";
    if (result.localFailure) return localError.empty() ? "local file error" : localError;
    return nccmd::ResultCodeText(0);
}

// Runs a transfer with Ctrl-C turned into the transfer's abort test.
template <typename Transfer>
nccmd::TransferResult Stoppable(Transfer transfer) {
    // The result is kept in a local so EndStoppableTransfer runs after the transfer and before the
    // caller sees the result.
    BeginStoppableTransfer();
    const nccmd::TransferResult result = transfer();
    EndStoppableTransfer();
    return result;
}

int List(const CliOptions &o) {
    // ListFolder fills these; they are printed only after the whole listing has arrived with code
    // 0.
    std::vector<nccmd::ListingEntry> entries;
    // With no argument, RemoteDirPath("") names the folder ls lists by default, the root per the
    // usage text.
    const std::string path = RemoteDirPath(o.arguments.empty() ? "" : o.arguments[0]);
    BeginStoppableTransfer();
    // The stop callback is polled during the listing, so Ctrl-C ends it with the abort block.
    const uint8_t code = ListFolder(o, o.id, path, &entries, [] { return StopRequested(); });
    EndStoppableTransfer();
    // kResultStopped is the listing's own stop answer, not a controller code, so ReportCode is not
    // used for it.
    if (code == nccmd::kResultStopped) {
        std::fprintf(stderr, "dncctl: stopped; the controller was sent the abort block\n");
        return kExitInterrupted;
    }
    if (code != 0) {
        // Only 0x04 is worth a second listing to explain the refusal; any other code gets the
        // general explanation.
        return ReportCode(code, code == 0x04 ? RefusalFor(o, nccmd::RefusedCommand::kList, path) : "");
    }
    for (const nccmd::ListingEntry &e : entries) {
        // Names come from the controller: a newline or an escape in one
        // must not split a line or reach the terminal.
        std::printf("%-4s %10u %s\n", e.IsDirectory() ? "dir" : "file", e.size, PrintableName(EntryName(e)).c_str());
    }
    // Checking the flush catches a write error on stdout, such as a closed pipe or a full disk,
    // and turns it into kExitLocal instead of a silent success.
    return std::fflush(stdout) == 0 ? kExitOk : ReportLocal("cannot write the listing");
}

// The labels of a get's reads on its progress bar.
const char *ReadLabel(const char *first, int read) {
    // Read 1 takes the caller's label, read 2 is "verify", and any later read is labelled "read
    // 3".
    return read == 1 ? first : read == 2 ? "verify" : "read 3";
}

// Reads `remote` into `out` under the proof the options ask for, with a
// progress bar per read; Ctrl-C stops it with the abort block.
nccmd::ExactRead ReadExactly(const CliOptions &o, const std::string &remote, WholeFileWriter &out) {
    // Ctrl-C is armed for all reads together, not one by one, so a stop between reads still
    // counts.
    BeginStoppableTransfer();
    std::optional<ProgressBar> bar;
    // ReadInto calls this at the start of each read; the old bar is dropped before the new one is
    // built, so only one exists at a time.
    auto starting = [&](int read) {
        bar.reset();
        bar.emplace(ReadLabel("get", read));
    };
    // This dereferences `bar` unchecked, so it relies on `starting` having run before the first
    // progress call.
    auto progress = [&](uint64_t done, uint64_t total) { bar->Update(done, total); };
    const nccmd::ExactRead read = ReadInto(o, o.id, remote, out, starting, progress);
    // A read that did not end whole leaves its line where it stopped.
    if (bar && !read.read.Succeeded()) bar->Stopped(read.read.bytesDone);
    bar.reset();
    EndStoppableTransfer();
    return read;
}

int Get(const CliOptions &o) {
    // arguments[0] is always there: the table gives get one or two arguments.
    const std::string remote = RemoteFilePath(o.arguments[0]);
    // With no LOCAL, the file lands under the remote file's last name in the current folder.
    std::string local = o.arguments.size() > 1 ? o.arguments[1] : BaseName(remote);
    // Like cp: a folder as the target receives the file under its own name.
    platform::FileInfo target;
    // "-" means standard output and is never looked up; a path that does not exist yet fails Stat
    // and is used as given.
    if (local != "-" && platform::Stat(local, platform::Links::kFollow, &target) == 0 &&
        target.kind == platform::FileKind::kFolder) {
        // For example, get of PRG/O1000.NC with an existing folder "out" as LOCAL writes
        // out/O1000.NC.
        local += "/" + BaseName(remote);
    }
    // A local path whose last name is empty is refused here, before anything is opened or sent.
    if (BaseName(local).empty()) return ReportLocal("no local file name in '" + o.arguments[0] + "'");
    WholeFileWriter out(local, false);
    // Opening happens before the link is used, so a bad local path costs no transfer.
    if (!out.Open()) return ReportLocal(out.Error());
    // From here on every return writes the journal record; the early returns above leave no
    // journal line.
    OweJournalLine(o, {journal::kGet, remote, local});
    const nccmd::ExactRead read = ReadExactly(o, remote, out);
    // The record starts with the read's byte count and SHA-256; its result text is filled in on
    // each path below.
    JournalRecord record{journal::kGet, remote, local, true, read.bytes, read.sha256, {}};
    // Reads that disagree leave nothing committed; exit status kExitVerify tells them apart from
    // controller errors.
    if (read.disagree) {
        // Standard output cannot take back the first read for a third.
        const bool toStdout = local == "-";
        // Standard output takes only two reads, since the first cannot be taken back for a third;
        // a file gets three before it is given up.
        record.result = toStdout ? "verify failed: two reads of " + remote + " differ (line noise?)"
                                 : "verify failed: three reads of " + remote + " all differ (line noise?)";
        WriteJournalLine(o, record);
        std::fprintf(stderr, "dncctl: %s; %s\n", record.result.c_str(),
                     toStdout ? "what went to standard output is not to be trusted"
                              : (local + " was not written").c_str());
        return kExitVerify;
    }
    // Only a read that succeeded is committed; a failed read is never committed, which is how the
    // usage's "no partial file" is kept.
    if (read.read.Succeeded() && !out.Commit()) {
        record.result = out.Error();
        WriteJournalLine(o, record);
        return ReportLocal(out.Error());
    }
    record.result = ResultText(read.read, out.Error());
    // With more than one read, success gets ", verified" appended; a failure gets the prefix
    // "verify: ", so the journal shows a verifying read failed.
    if (read.reads > 1 && read.read.Succeeded()) record.result += ", verified";
    else if (read.reads > 1) record.result = "verify: " + record.result;
    WriteJournalLine(o, record);
    // Exit status and stderr message come from the same result the journal text was built from.
    return TransferStatus(read.read, out.Error());
}

// A local file opened for reading with its size, which must fit the
// controller's signed 32-bit sizes. Only a regular file is read: a FIFO or
// a device is refused before anything waits on it.
struct LocalInput {
    // Must stay declared before `reader`: members are built in order, and `reader` is built on
    // `file.file`.
    RegularFile file;
    ReadAhead reader{file.file};
    // Stays 0 when the file cannot be opened or is too large; callers check Usable() first.
    int32_t size = 0;
    std::string error;

    explicit LocalInput(const std::string &path) {
        if (!OpenRegularFile(path, &file, &error)) return;
        // A 3 GiB file is refused here; exactly INT32_MAX bytes still fits and is accepted.
        if (file.size > uint64_t(INT32_MAX)) {
            error = path + " is too large for the controller (2 GiB at most)";
        } else {
            size = static_cast<int32_t>(file.size);
        }
    }
    // Usable exactly when no error text was set by the constructor.
    bool Usable() const { return error.empty(); }

    // A short read, such as a file that shrank since it was opened, returns false and those bytes
    // are not tallied, so handedOut counts only whole chunks given to the transfer.
    bool Read(uint8_t *buffer, size_t n) {
        if (reader.Read(buffer, n) != int64_t(n)) return false;
        handedOut.Add(buffer, n);
        return true;
    }

    // The journal's byte count and digest come from here: what was handed to the transfer, not
    // what the file holds.
    journal::DataTally handedOut;  // the bytes Read handed out so far
};

// Reads the remote file back and compares it with the local one; on a
// serial line a difference is read again before it counts.
nccmd::Comparison ReadBack(const CliOptions &o, const std::string &remote, LocalInput &input) {
    // Returned as is when the local rewind fails, with only localFailure set and nothing sent.
    nccmd::Comparison comparison;
    ProgressBar bar("verify");
    Stoppable([&] {
        // The comparison may rewind the local file again for a second read; success is a zero
        // return.
        auto rewind = [&] { return input.reader.Rewind() == 0; };
        auto expected = [&](uint8_t *buffer, size_t n) -> int64_t {
            // A failed local read counts as 0 bytes rather than a negative count.
            return std::max<int64_t>(0, input.reader.Read(buffer, n));
        };
        auto settle = [] { SettleLine(); };
        // The upload left the reader at the end of the file, so it must go back to the start
        // before anything is compared.
        if (!rewind()) {
            comparison.read.localFailure = true;
            return comparison.read;
        }
        // The proof depends on the link, so a serial line reads differing bytes again before they
        // count, as the comment above says; the local size bounds what is compared.
        comparison = nccmd::CompareRemoteFileExact(LinkSession(), 
            o.id, remote.c_str(), uint64_t(input.size), rewind, expected, nccmd::ProofFor(o.link == LinkChoice::kSerial),
            false, settle, [&](uint64_t done, uint64_t total) { bar.Update(done, total); }, [] { return StopRequested(); });
        return comparison.read;
    });
    // Only a failed read-back leaves its bar stopped at the bytes done.
    if (!comparison.read.Succeeded()) bar.Stopped(comparison.read.bytesDone);
    return comparison;
}

// Checks go in this order: the read itself, then disagreeing reads, then the first differing byte.
// `outcome` always receives the journal's text.
int Verify(const CliOptions &o, const std::string &remote, LocalInput &input, const std::string &localPath,
           std::string *outcome) {
    const nccmd::Comparison comparison = ReadBack(o, remote, input);
    const nccmd::TransferResult &result = comparison.read;
    const uint64_t firstDifference = comparison.firstDifference;
    // TransferStatus has already printed the failure, so only the journal text is set here.
    if (const int status = TransferStatus(result, ""); status != kExitOk) {
        *outcome = "verify: " + ResultText(result, "");
        return status;
    }
    // Disagreeing reads prove nothing either way, so they give kExitController rather than
    // kExitVerify.
    if (comparison.readsDisagree) {
        *outcome = "verify failed: the reads of " + remote + " disagree (line noise?)";
        std::fprintf(stderr, "dncctl: %s; nothing is proven either way\n", outcome->c_str());
        return kExitController;
    }
    // For example, a difference first seen at byte 1234 is reported as "differs from byte 1234
    // on", with exit status kExitVerify.
    if (firstDifference != nccmd::kNoDifference) {
        std::fprintf(stderr, "dncctl: verify failed: %s on the controller differs from %s from byte %llu on\n",
                     remote.c_str(), localPath.c_str(), static_cast<unsigned long long>(firstDifference));
        *outcome = "verify failed: differs from byte " + std::to_string(firstDifference) + " on";
        return kExitVerify;
    }
    *outcome = nccmd::ResultCodeText(0) + ", verified";
    return kExitOk;
}

// An upload whose last answer was lost is judged by reading the file back:
// the same bytes as the local file mean it was done. The message says both.
int JudgeByReadBack(const CliOptions &o, const std::string &remote, LocalInput &input, const std::string &localPath,
                    const nccmd::TransferResult &result) {
    // Names the lost answer with its code, so both the done and the not-done messages start from
    // it.
    const std::string lost = "no answer to the last block of " + PrintableName(remote) + " (" +
                             nccmd::ResultCodeText(result.code) + ")";
    // ReadBack reads the local file through `reader`, not Read, so the handedOut tally below still
    // describes the upload.
    const nccmd::Comparison back = ReadBack(o, remote, input);
    JournalRecord record{journal::kPut, remote, localPath, true, input.handedOut.Bytes(), input.handedOut.HexDigest(), ""};
    // A matching read-back turns the lost answer into success, exit kExitOk, and the journal says
    // "done:".
    if (back.Same()) {
        std::fprintf(stderr, "dncctl: %s; reading it back shows the whole file, %llu bytes, the same as %s: done\n",
                     lost.c_str(), static_cast<unsigned long long>(input.size), localPath.c_str());
        record.result = "done: " + lost + "; the read-back matches, verified";
        WriteJournalLine(o, record);
        return kExitOk;
    }
    // The first matching reason is used: read-back stopped, file missing (code 0xE2), read-back
    // code, local failure, disagreeing reads, else the first differing byte.
    std::string shows;
    if (back.read.aborted) shows = "the read-back was stopped";
    else if (back.read.code == 0xE2) shows = "reading it back finds no such file";
    else if (back.read.code != 0) shows = "reading it back failed too: " + nccmd::ResultCodeText(back.read.code);
    else if (back.read.localFailure) shows = "cannot read " + localPath + " again to compare";
    else if (back.readsDisagree) shows = "reading it back gives different bytes each time (line noise?)";
    else shows = "reading it back shows it differs from " + localPath + " from byte " + std::to_string(back.firstDifference) + " on";
    // The message is about the upload's own lost code, not the read-back's.
    ReportCode(result.code);
    std::fprintf(stderr, "dncctl: %s: not done\n", shows.c_str());
    record.result = nccmd::ResultCodeText(result.code) + "; " + shows + ": not done";
    WriteJournalLine(o, record);
    // Ctrl-C during the read-back gives kExitInterrupted; every other failure gives
    // kExitController.
    return back.read.aborted ? kExitInterrupted : kExitController;
}

int Put(const CliOptions &o) {
    const std::string &localPath = o.arguments[0];
    // RemotePutPath works out the remote name from REMOTE, empty when it was not given, and the
    // local path.
    const std::string remote = RemotePutPath(o.arguments.size() > 1 ? o.arguments[1] : "", localPath);
    // This check comes before the local file is opened and before anything reaches the link.
    if (nccmd::IsSystemFile(remote) && !o.force) {
        return ReportRefused(remote + " is the controller's system file; writing over it can leave the controller "
                                      "unable to start. Nothing was sent (--force overrides this)");
    }
    LocalInput input(localPath);
    if (!input.Usable()) return ReportLocal(input.error);
    // Everything below ends in WriteJournalLine, here or inside JudgeByReadBack.
    OweJournalLine(o, {journal::kPut, remote, localPath});
    ProgressBar bar("put");
    const nccmd::TransferResult result = Stoppable([&] {
        return nccmd::WriteRemoteFile(LinkSession(), 
            o.id, remote.c_str(), input.size, [&](uint8_t *buffer, size_t n) { return input.Read(buffer, n); },
            [&](uint64_t done, uint64_t total) { bar.Update(done, total); }, [] { return StopRequested(); });
    });
    // A failed transfer's bar stops at the bytes done rather than filling up.
    if (result.Succeeded()) bar.End();
    else bar.Stopped(result.bytesDone);
    // Shown when the local file could not be read to its end, for example because it shrank during
    // the upload.
    const std::string localError = "cannot read " + localPath + " to its end (did it change?)";
    // JudgeByReadBack writes its own journal line and returns the exit status.
    if (nccmd::LastBlockAnswerLost(result, uint64_t(input.size))) return JudgeByReadBack(o, remote, input, localPath, result);
    const int status = TransferStatus(result, localError);
    JournalRecord record{journal::kPut, remote, localPath, true, input.handedOut.Bytes(),
                         input.handedOut.HexDigest(), ResultText(result, localError)};
    // A serial line's checksum misses most damage in a long request: there
    // the file is read back unless the user says not to.
    if (status != kExitOk || !o.verify.value_or(o.link == LinkChoice::kSerial)) {
        WriteJournalLine(o, record);
        return status;
    }
    // Verify overwrites the record's result with its outcome, so the journal shows the read-back,
    // not just the upload.
    const int verified = Verify(o, remote, input, localPath, &record.result);
    WriteJournalLine(o, record);
    return verified;
}

// What rm, mkdir and rmdir do, for their checks and messages.
struct TextCommandKind {
    // Sends the request text built from `word` and the path to the device ID and returns the
    // result code.
    uint8_t (*send)(nccmd::Session &, uint8_t, const char *);
    // Put before the path to make the request text, as TextCommand does.
    std::string_view word;
    const char *operation;  // the journal's name
    const char *verb;       // "deleting", "creating the folder", ...
    bool folder;            // the name is a folder's
    bool present;           // the name must be in the listing afterwards
    nccmd::RefusedCommand refused;  // what a 0x04 answer is explained as
};

// rm: a file that must be gone afterwards.
const TextCommandKind kRemoveFile{nccmd::NcDeleteFile, nccmd::kDeleteFileWord, journal::kRemove, "deleting", false, false,
                               nccmd::RefusedCommand::kRemoveFile};
// mkdir: a folder that must be there afterwards, in any case.
const TextCommandKind kMakeDir{nccmd::NcCreateDir, nccmd::kCreateDirWord, journal::kMakeDir, "creating the folder", true,
                               true, nccmd::RefusedCommand::kMakeDir};
// rmdir: a folder that must be gone afterwards.
const TextCommandKind kRemoveDir{nccmd::NcDeleteDir, nccmd::kDeleteDirWord, journal::kRemoveDir, "deleting the folder",
                                 true, false, nccmd::RefusedCommand::kRemoveDir};

// The controller's "Operation Successful" is not taken on trust: these
// commands echo no block number, so an answer meant for another request
// could pass for theirs. The parent folder's listing says whether the name
// is there. "" when it agrees, else the contradiction in words.
std::string ConfirmByListing(const CliOptions &o, const TextCommandKind &kind, const std::string &path) {
    // An empty last name (such as the root) cannot be checked, and then the success is accepted.
    const std::string name(nccmd::LastRemoteComponent(path));
    if (name.empty()) return "";
    // The parent is the path with the last name cut from its end, so its separator stays on.
    const std::string parent = path.substr(0, path.size() - name.size());
    const std::string said = "the controller answered " + nccmd::ResultCodeText(0) + " to " + kind.verb + " " +
                             PrintableName(path);
    std::vector<nccmd::ListingEntry> entries;
    // A failed confirming listing is returned as a contradiction, which makes the command fail.
    if (const uint8_t code = ListFolder(o, o.id, parent, &entries); code != 0) {
        return said + ", but listing " + PrintableName(parent) + " to confirm it failed: " + nccmd::ResultCodeText(code);
    }
    bool shown = false;
    for (const nccmd::ListingEntry &e : entries) {
        // Entries of the other kind do not count: a file named like a new folder does not confirm
        // a mkdir.
        if (e.IsDirectory() != kind.folder) continue;
        const std::string listed = EntryName(e);
        // A controller may keep names in its own case: a new folder counts
        // as present in any case, a deleted name as gone only when no entry
        // carries it exactly.
        const bool same = listed == name || (kind.present && std::equal(listed.begin(), listed.end(), name.begin(),
                                                                         name.end(), [](char a, char b) {
                                                                             return std::toupper((unsigned char)a) ==
                                                                                    std::toupper((unsigned char)b);
                                                                         }));
        if (same) shown = true;
    }
    // An empty return means the listing agrees with the success answer.
    if (shown == kind.present) return "";
    if (!kind.present) return said + ", but its listing of " + PrintableName(parent) + " still shows " + PrintableName(name);
    // A full listing may leave out a new name past its end, so a missing name is noted on stderr
    // and not counted as a contradiction.
    if (entries.size() >= nccmd::kListingBufferSize / nccmd::kListingEntrySize) {
        std::fprintf(stderr, "dncctl: %s; its listing of %s is full (%zu entries), so it cannot be confirmed\n",
                     said.c_str(), PrintableName(parent).c_str(), entries.size());
        return "";
    }
    return said + ", but its listing of " + PrintableName(parent) + " does not show " + PrintableName(name);
}

// Whether the listing shows the name as `kind` leaves it: there after a
// mkdir, gone after an rm or rmdir; unknown (nullopt) when the listing
// failed, or a name missing from a full listing may lie beyond it. A
// deleted name counts as gone only when no entry carries it exactly; a new
// folder counts as there in any case.
std::optional<bool> ShowsChanged(const TextCommandKind &kind, const nccmd::RemoteLookup &lookup) {
    // A failed lookup tells nothing about either state.
    if (lookup.code != 0) return std::nullopt;
    // For example, rmdir with the folder found in exact case gives there = true, so it is not
    // changed yet.
    const bool there = lookup.found && lookup.isDirectory == kind.folder && (kind.present || lookup.exactCase);
    // Only an absent name in a full listing is in doubt; a name found in a full listing still
    // counts.
    if (!there && lookup.listingFull) return std::nullopt;
    // True when the name is as the command leaves it: there after mkdir, gone after rm or rmdir.
    return there == kind.present;
}

// A command whose answer was lost may have been carried out all the same:
// the controller acts before it answers. The parent folder's listing
// decides, against the listing taken before the command was sent (an rm of
// a file that was never there did nothing), and the message says both.
int JudgeByListing(const CliOptions &o, const TextCommandKind &kind, const std::string &path, uint8_t code,
                   const nccmd::RemoteLookup &before, std::string *result) {
    const std::string name(nccmd::LastRemoteComponent(path));
    const std::string parent = path.substr(0, path.size() - name.size());
    const std::string lost = "no answer to " + std::string(kind.verb) + " " + PrintableName(path) + " (" +
                             nccmd::ResultCodeText(code) + ")";
    auto settle = [] { SettleLine(); };
    // This second lookup runs after the send, so it sees whatever the controller did before its
    // answer was lost.
    const nccmd::RemoteLookup after = nccmd::LookUpRemote(LinkSession(), o.id, path, ListingProofOf(o), settle);
    const std::optional<bool> changedBefore = ShowsChanged(kind, before);
    const std::optional<bool> changedAfter = ShowsChanged(kind, after);
    std::string shows;
    // The cases go in this order: after unknown, before unknown, already changed before, then the
    // after state decides.
    if (!changedAfter) {
        shows = after.code != 0 ? "listing " + PrintableName(parent) + " to see whether it was done failed too: " +
                                      nccmd::ResultCodeText(after.code)
                                : "the listing of " + PrintableName(parent) + " is full and cannot tell";
    } else if (!changedBefore) {
        shows = "the listing of " + PrintableName(parent) + " before it could not be read, so it cannot tell";
    } else if (*changedBefore) {
        shows = "the listing of " + PrintableName(parent) + (kind.present ? " showed " : " did not show ") +
                PrintableName(name) + " already before: nothing was changed";
    } else {
        // Translates "changed" back into "shown" for the wording: for rm, changed means not shown.
        const bool thereAfter = *changedAfter == kind.present;
        shows = "the listing of " + PrintableName(parent) + (thereAfter ? " shows " : " does not show ") +
                PrintableName(name) + (*changedAfter ? ": done" : ": not done");
    }
    // Done only when the name changed between the two listings: for example, mkdir X not listed
    // before and listed after returns kExitOk.
    if (changedAfter && changedBefore && *changedAfter && !*changedBefore) {
        std::fprintf(stderr, "dncctl: %s; %s\n", lost.c_str(), shows.c_str());
        *result = "done: " + lost + "; " + shows;
        return kExitOk;
    }
    // In every other case the lost code is reported and the command fails with kExitController.
    ReportCode(code);
    std::fprintf(stderr, "dncctl: %s\n", shows.c_str());
    *result = nccmd::ResultCodeText(code) + "; " + shows;
    return kExitController;
}

int TextCommand(const TextCommandKind &kind, const CliOptions &o, const std::string &path) {
    // The window refuses the controller's own names; so does dncctl, unless
    // the user insists.
    const bool system = kind.present ? false : kind.folder ? nccmd::IsSystemDir(path) : nccmd::IsSystemFile(path);
    if (system && !o.force) {
        return ReportRefused(PrintableName(path) + " is one of the controller's system " +
                             (kind.folder ? "folders" : "files") +
                             "; deleting it can leave the controller unable to start. Nothing was sent "
                             "(--force overrides this)");
    }
    // What the folder held before: if the answer is lost, the listing
    // afterwards is judged against it.
    auto settle = [] { SettleLine(); };
    // The lookup must come before the send: it is the baseline JudgeByListing needs if the answer
    // is lost.
    const nccmd::RemoteLookup before = nccmd::LookUpRemote(LinkSession(), o.id, path, ListingProofOf(o), settle);
    const std::string text = std::string(kind.word) + path;
    // The request text is the command word followed directly by the path.
    const uint8_t code = kind.send(LinkSession(), o.id, text.c_str());
    std::string result = nccmd::ResultCodeText(code);
    int status = kExitOk;
    // A lost answer, a refusing code and a success each get their own check.
    if (nccmd::AnswerLost(code)) {
        status = JudgeByListing(o, kind, path, code, before, &result);
    } else if (code != 0) {
        const std::string why = code == 0x04 ? RefusalFor(o, kind.refused, path) : "";
        status = ReportCode(code, why);
        // The journal keeps the listing's reason next to the code text.
        if (!why.empty()) result += ": " + why;
    } else {
        // Even a success answer is checked against the parent listing before it counts.
        if (const std::string contradiction = ConfirmByListing(o, kind, path); !contradiction.empty()) {
            std::fprintf(stderr, "dncctl: %s\n", contradiction.c_str());
            result = contradiction;
            status = kExitController;
        }
    }
    // Written on every path after the send; refused system names returned before the lookup and
    // leave no journal line.
    WriteJournalLine(o, JournalRecord{kind.operation, path, {}, false, 0, {}, result});
    return status;
}

int Search(const CliOptions &o) {
    // strtol alone would take "+5", " 7" or "0x10"; the digit check below rejects them, while
    // "007" passes as 7.
    const long first = std::strtol(o.arguments[0].c_str(), nullptr, 10);
    const long last = std::strtol(o.arguments[1].c_str(), nullptr, 10);
    // A huge digit string saturates at LONG_MAX and then fails the 255 bound.
    const auto valid = [](const std::string &text, long value) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos && value >= 1 && value <= 255;
    };
    if (!valid(o.arguments[0], first) || !valid(o.arguments[1], last) || first > last) {
        std::fprintf(stderr, "dncctl: search wants FIRST <= LAST, both from 1 to 255\n");
        return kExitUsage;
    }
    // BeginSearch is paired with EndSearch after the loop; no return comes between them.
    LinkSession().BeginSearch();
    int found = 0;
    for (long id = first; id <= last; ++id) {
        // Answer 0 means a controller holds that ID; each ID is flushed at once so a pipe sees it
        // as soon as it is found.
        if (nccmd::NcSearchId(LinkSession(), static_cast<uint8_t>(id)) == 0) {
            std::printf("%ld\n", id);
            std::fflush(stdout);
            ++found;
        }
    }
    LinkSession().EndSearch();
    // No answer at all is a failure with exit kExitController, so scripts can test the status.
    if (found == 0) {
        std::fprintf(stderr, "dncctl: no controller answered on IDs %ld to %ld\n", first, last);
        return kExitController;
    }
    return kExitOk;
}

int State(const CliOptions &o) {
    // Zeroed so the parsers below never see stale bytes beyond what was received.
    uint8_t record[nccmd::kStateBufferSize] = {};
    size_t length = 0;
    // `length` receives the record's real size; the buffer size is its limit.
    if (const uint8_t code = nccmd::NcSystemInfoState(LinkSession(), o.id, record, sizeof record, &length); code != 0) {
        return ReportCode(code);
    }
    // AbnormalCode and BlockTaken are parsed from the record up to `length`.
    std::printf("AbnormalCode %d\n", nccmd::AbnormalCode(record, length));
    std::printf("BlockTaken %u\n", nccmd::BlockTaken(record, length));
    std::printf("record %zu bytes\n", length);
    // Sixteen bytes a row under a four-digit hex offset: a 20-byte record gives row 0000 with 16
    // bytes and row 0010 with 4.
    for (size_t row = 0; row < length; row += 16) {
        std::printf("%04zx:", row);
        for (size_t i = row; i < row + 16 && i < length; ++i) std::printf(" %02x", record[i]);
        std::printf("\n");
    }
    // As in ls, a failed flush of stdout becomes kExitLocal.
    return std::fflush(stdout) == 0 ? kExitOk : ReportLocal("cannot write the state");
}

int Dnc(const CliOptions &o) {
    const std::string &localPath = o.arguments[0];
    // The local file is opened and checked even for a restart, and any failure ends the run before
    // anything is sent.
    LocalInput input(localPath);
    if (!input.Usable()) return ReportLocal(input.error);
    // A restart streams its plan (opening, preamble, the program from the
    // restart line) through the same loop instead of the file.
    const bool restarting = o.restart.Active();
    RestartRun restart;
    if (restarting) {
        // A non-negative status from Prepare ends the command with that status; a negative one
        // means go on and stream.
        if (const int status = restart.Prepare(o); status >= 0) return status;
    }
    // Every later path writes the journal record.
    OweJournalLine(o, {journal::kDnc, {}, localPath});
    ProgressBar bar("dnc");
    nccmd::TransferResult result = Stoppable([&] {
        // The same loop streams either the restart plan or the plain file.
        auto source = [&](uint8_t *buffer, size_t n) { return restarting ? restart.Read(buffer, n) : input.Read(buffer, n); };
        auto progress = [&](uint64_t done, uint64_t total) { bar.Update(done, total); };
        auto stop = [] { return StopRequested(); };
        // Starts with a newline so the message begins on its own line.
        auto stopWhileBusy = [] { std::fprintf(stderr, "\ndncctl: %s\n", nccmd::kDncStoppedText); };
        nccmd::DncCallbacks callbacks;
        callbacks.source = source;
        callbacks.progress = progress;
        callbacks.stopRequested = stop;
        callbacks.stopWhileBusy = stopWhileBusy;
        // The announced size is the plan's when restarting, else the file's.
        return nccmd::RunDncStream(LinkSession(), o.id, restarting ? restart.Size() : input.size, callbacks);
    });
    // A stopped run's last progress says where it stopped, not the whole size.
    if (result.Succeeded()) bar.End();
    else bar.Stopped(result.bytesDone);
    const std::string localError = "cannot read " + localPath + " to its end (did it change?)";
    // Filled from the file's tally; a restart replaces the count and digest with the streamed
    // plan's.
    JournalRecord record{journal::kDnc, {}, localPath, true, input.handedOut.Bytes(), input.handedOut.HexDigest(),
                         ResultText(result, localError)};
    if (restarting) {
        record.bytes = restart.BytesRead();
        record.sha256 = restart.StreamSha256();
        // The restart's note is appended in parentheses, so the journal tells a restart from a
        // full run.
        record.result += " (" + restart.JournalNote() + ")";
    }
    WriteJournalLine(o, record);
    // An abnormal code from the controller wins: its text is printed and kExitAbnormal returned
    // without TransferStatus.
    int status = kExitAbnormal;
    if (result.abnormalCode != 0) {
        std::fprintf(stderr, "dncctl: %s\n", nccmd::DncAbnormalText(result.abnormalCode).c_str());
    } else {
        status = TransferStatus(result, localError);
    }
    // Any run that did not succeed gets the resume offer with the bytes done, and for a restart
    // its plan.
    if (!result.Succeeded()) OfferResume(o, restarting ? &restart : nullptr, result.bytesDone);
    return status;
}

// rm takes a file path; mkdir and rmdir below take folder names.
int Remove(const CliOptions &o) { return TextCommand(kRemoveFile, o, RemoteFilePath(o.arguments[0])); }
int MakeDir(const CliOptions &o) { return TextCommand(kMakeDir, o, RemoteDirName(o.arguments[0])); }
int RemoveDir(const CliOptions &o) { return TextCommand(kRemoveDir, o, RemoteDirName(o.arguments[0])); }
// The journal is local: no link is needed to print it.
int Log(const CliOptions &o) { return PrintJournal(o.log); }

}  // namespace

// Handlers index o.arguments without checking, for example Search reads [0] and [1], so they
// depend on each entry's argument bounds being enforced before `run` is called. The map is built
// once and kept.
const std::map<std::string, CommandSpec> &CommandTable() {
    static const std::map<std::string, CommandSpec> commands = {
        {"ls", {0, 1, true, kNoOptions, List, "ls [REMOTE_DIR]\n  List a directory of the controller (default the root), one entry a line:\n"
                      "  type (dir or file), size in bytes, name.\n"}},
        {"get", {1, 2, true, kVerifyOptions, Get, "get REMOTE [LOCAL|-] [--verify|--no-verify]\n  Read a file of the controller into LOCAL (default: its name in the\n"
                       "  current folder) or to standard output with '-'. A failed read leaves no\n"
                       "  partial file behind. On a serial line the file is read twice and kept\n"
                       "  only when both reads agree (a third read settles a disagreement): line\n"
                       "  noise can change a byte past the frame checksum's reach (--no-verify\n"
                       "  reads once; --verify reads twice over UDP).\n"}},
        {"put", {1, 2, true, kVerifyOptions | kForceOption, Put, "put LOCAL [REMOTE] [--verify|--no-verify] [--force]\n  Write a local file to the controller, by default under its own name in\n"
                       "  the root; a REMOTE ending in '/' or '\\' names a directory. LOCAL must be a\n"
                       "  regular file. --verify reads the file back and compares it byte for byte:\n"
                       "  the frame checksum does not cover all bytes of a long block. On a serial\n"
                       "  line this is the default (--no-verify skips it); over UDP it is not.\n"
                       "  QVTROM.BIN, the controller's system file, is refused unless --force.\n"}},
        {"rm", {1, 1, true, kForceOption, Remove, "rm REMOTE [--force]\n  Delete a file of the controller, then list its folder to confirm it is\n"
                      "  gone. QVTROM.BIN, the controller's system file, is refused unless --force.\n"}},
        {"mkdir", {1, 1, true, kNoOptions, MakeDir, "mkdir REMOTE\n  Create a directory on the controller, then list its parent to confirm it\n"
                         "  is there.\n"}},
        {"rmdir", {1, 1, true, kForceOption, RemoveDir, "rmdir REMOTE [--force]\n  Delete a directory of the controller, then list its parent to confirm it\n"
                         "  is gone. QVT and PRG, the controller's system folders, are refused unless\n"
                         "  --force.\n"}},
        {"search", {2, 2, true, kNoOptions, Search, "search FIRST LAST\n  Probe the device IDs FIRST..LAST (1 to 255) and print those that\n"
                          "  answered, one a line. Exit status 1 when none answered.\n"}},
        {"state", {0, 0, true, kNoOptions, State, "state\n  Print the controller's state record: AbnormalCode, BlockTaken and a hex\n"
                         "  dump of the whole record.\n"}},
        {"log", {0, 0, false, kLogOptions, Log, "log [--device N] [--since WHEN] [--until WHEN] [--failed] [--file PATTERN]\n"
                       "    [--raw|--table]\n"
                       "  Print the transfer journal that dncctl and dncpanel append to: one entry\n"
                       "  per get, put, save-as, rm, mkdir, rmdir and dnc, oldest first. On a\n"
                       "  terminal a table (local time, device, operation, remote path, size in\n"
                       "  KiB, the first 12 digits of the SHA-256, result); into a file or pipe,\n"
                       "  or with --raw, a header line and the stored tab-separated lines (--table\n"
                       "  shows the table there too). --device N: that device only; --since and\n"
                       "  --until WHEN: 2024-05-06, 2024-05-06T07:30 or 7d (seven days ago),\n"
                       "  --until including that day or minute; --failed: only what did not\n"
                       "  succeed; --file PATTERN: the remote or local path or its last name\n"
                       "  matches PATTERN (* and ?, any case).\n"
                       "  The journal is $DNCPANEL_JOURNAL when set, else\n"
                       "  $XDG_DATA_HOME/dncpanel/journal.tsv (~/.local/share/dncpanel/journal.tsv;\n"
                       "  on Windows %LOCALAPPDATA%\\dncpanel\\journal.tsv), and must be a regular file.\n"}},
        {"backup", {1, 2, true, kNoOptions, Backup, "backup LOCAL_DIR [REMOTE_DIR]\n  Copy the controller's storage (or one folder) into LOCAL_DIR, keeping its\n"
                          "  folders, each file whole or not at all; then write LOCAL_DIR/MANIFEST.sha256\n"
                          "  (check it with sha256sum -c). On a serial line each file is read twice,\n"
                          "  as get does. Files that fail are named on stderr and the rest still\n"
                          "  copied. Links inside LOCAL_DIR are never followed: a link where\n"
                          "  a folder or file goes is refused. With --id 1,2,4 each device goes to\n"
                          "  LOCAL_DIR/ID/.\n"}},
        {"restore", {1, 2, true, kVerifyOptions | kDryRunOption | kForceOption, Restore, "restore LOCAL_DIR [REMOTE_DIR] [--verify|--no-verify] [--dry-run] [--force]\n"
                           "  Write a backup back to the controller, creating missing folders. Nothing\n"
                           "  is deleted there, and QVTROM.BIN (in any case) is left out unless --force.\n"
                           "  A backup whose files do not match its MANIFEST.sha256 is refused, and so\n"
                           "  is one holding links, FIFOs or devices: nothing is sent then. With a\n"
                           "  manifest only the files it lists are sent. --verify reads every file back\n"
                           "  and compares it (the default on a serial line; --no-verify skips it);\n"
                           "  --dry-run only prints what would be created and sent.\n"}},
        {"diff", {1, 2, true, kNoOptions, Diff, "diff LOCAL_DIR|LOCAL_FILE [REMOTE]\n  Compare local files with the controller's, changing nothing. One line per\n"
                        "  difference: only-local PATH, only-remote PATH (folders end in '/'), or\n"
                        "  differs PATH local SIZE remote SIZE. Exit status 0 when identical, 4 when\n"
                        "  they differ. With --id 1,2,4 each device is compared with LOCAL_DIR/ID/\n"
                        "  (a LOCAL_FILE with each device) and lines start with 'ID: '.\n"}},
        {"dnc", {1, 1, true, kRestartOptions, Dnc, "dnc LOCAL [--from-line L | --from-tool K | --from-block N [--retract G53|G28 | --preamble FILE] [--show]]\n"
                                  "  Stream an NC program to the controller while it machines (DNC run).\n"
                                  "  Ctrl-C stops the run: the controller is sent the abort block.\n"
                                  "  A restart sends the program's opening ('%' and program-number lines), a\n"
                                  "  preamble, then the program from line L (lines counted from 1; CR LF, LF\n"
                                  "  and a lone CR end lines), from its K-th tool change (M06) or from its\n"
                                  "  block N. The preamble restores the state of the skipped lines: G40 G49 G80\n"
                                  "  first, units, plane, work offset, the tool and its change, G43 Hn,\n"
                                  "  spindle speed and direction, coolant; then an approach: the retract\n"
                                  "  (--retract G53: G53 G00 Z0., the default; G28: G91 G28 Z0. then G90), a\n"
                                  "  rapid over the restart point, a rapid down to 2 mm (0.1 in) above it and\n"
                                  "  a feed down at the program's feed (at most 100 mm/min, 4 in/min); then\n"
                                  "  motion mode, feed and G91 as the line goes on with them. Refused: inside\n"
                                  "  cutter compensation, inside a canned cycle, between a tool change and its\n"
                                  "  G43 (the nearest lines to restart from are named); after a macro, a\n"
                                  "  subprogram call, G28/G53 without axes or a code the planner does not\n"
                                  "  follow, until the program sets again what it may have changed, unless\n"
                                  "  --preamble FILE gives the whole preamble. Every skipped code not\n"
                                  "  restored is named in a warning. --show prints the plan and sends nothing.\n"}},
#ifdef DNCCTL_SERVICE_CLIENT
        {"machines", kMachinesCommand},
        {"jobs", kJobsCommand},
        {"submit", kSubmitCommand},
        {"wait", kWaitCommand},
        {"cancel", kCancelCommand},
#endif
    };
    // The same static map serves RunCommand and any other caller.
    return commands;
}

int RunCommand(const CliOptions &o) {
    // Set before dispatch so every ReportCode during this command can explain codes for this link;
    // it points at the caller's options.
    running = &o;
    const auto command = CommandTable().find(o.command);
    // An unknown command prints nothing here and returns kExitUsage.
    return command == CommandTable().end() ? kExitUsage : command->second.run(o);
}

}  // namespace dncctl
