// A backup job: the whole controller into DATA/backups/MACHINE/TIME/, each
// file whole or not at all and proven as dncctl backup proves it, then
// MANIFEST.sha256 as dncctl writes it, then what changed since the
// machine's previous backup. Below the backup folder nothing is followed:
// folders are opened name by name and links refused.
#include <cerrno>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>

#include "cli/local_files.h"
#include "cli/local_folder.h"
#include "cli/manifest.h"
#include "cli/remote_tree.h"
#include "dncd/job_run.h"
#include "dncd/journal_write.h"
#include "dncd/times.h"
#include "nccmd/exact_read.h"
#include "nccmd/result_texts.h"
#include "nccmd/transfers.h"
#include "platform/files.h"

namespace dncd {

namespace {

// The controller is addressed by a single byte; the cast keeps the low eight bits of deviceId.
uint8_t Id(const Machine &m) { return static_cast<uint8_t>(m.deviceId); }

// A relative manifest path as the controller names it: "PRG/O1.NC" -> "\PRG\O1.NC".
std::string RemoteOf(const std::string &relative) {
    std::string remote = "\\" + relative;
    for (char &c : remote) {
        if (c == '/') c = '\\';
    }
    return remote;
}

// The previous backup's manifest: path -> digest; empty when there is none
// or it cannot be read (then every file counts as added).
std::map<std::string, std::string> PreviousManifest(const std::string &dataDir, const BackupRecord &previous) {
    std::map<std::string, std::string> files;
    dncctl::LocalFolder folder;
    dncctl::RegularFile manifest;
    std::string error;
    // Any failure here (folder gone, no manifest, or a manifest larger than kMaxManifestBytes)
    // returns an empty map, and Compare then reports every current file as added.
    if (!dncctl::LocalFolder::Open(dataDir + "/backups/" + previous.folder, &folder, &error) ||
        !folder.OpenFile(dncctl::kManifestName, &manifest, &error) || manifest.size > dncctl::kMaxManifestBytes) {
        return files;
    }
    std::string text(manifest.size, '\0');
    if (dncctl::ReadFully(manifest.file, text.data(), text.size()) != int64_t(text.size())) return files;
    // If the manifest names a path twice, the later entry's digest is the one kept.
    for (const dncctl::ManifestEntry &e : dncctl::ParseManifest(text).entries) files[e.path] = e.sha256;
    return files;
}

struct Diff {
    std::vector<std::string> added, removed, changed;
};

// Both sides are keyed by path, so each list comes out sorted by path and duplicates collapse.
// Example: before {A: x, B: y} and now {A: x2, C: z} give added \C, removed \B, changed \A.
Diff Compare(const std::map<std::string, std::string> &before, const std::vector<dncctl::ManifestEntry> &now) {
    Diff diff;
    std::map<std::string, std::string> after;
    for (const dncctl::ManifestEntry &e : now) after[e.path] = e.sha256;
    for (const auto &[path, digest] : after) {
        const auto old = before.find(path);
        if (old == before.end()) diff.added.push_back(RemoteOf(path));
        else if (old->second != digest) diff.changed.push_back(RemoteOf(path));
    }
    for (const auto &[path, digest] : before) {
        if (!after.count(path)) diff.removed.push_back(RemoteOf(path));
    }
    return diff;
}

std::string Report(const std::string &machine, const std::string &folder, const std::optional<BackupRecord> &previous,
                   const Diff &diff, size_t files) {
    std::string text = "backup of " + machine + " in " + folder + ": " + std::to_string(files) + " files\n";
    // Without a previous backup no counts are given, because there is nothing to count against.
    if (!previous) return text + "first backup of this machine: nothing to compare with\n";
    text += "compared with " + previous->folder + ": " + std::to_string(diff.added.size()) + " added, " +
            std::to_string(diff.removed.size()) + " removed, " + std::to_string(diff.changed.size()) + " changed\n";
    for (const std::string &p : diff.added) text += "added " + p + "\n";
    for (const std::string &p : diff.removed) text += "removed " + p + "\n";
    for (const std::string &p : diff.changed) text += "changed " + p + "\n";
    return text;
}

}  // namespace

void RunBackup(JobRun &run) {
    Job &job = run.job;
    const Machine &machine = run.machine;
    // Every backup gets a folder of its own, made here and now: a second
    // backup within the same second gets "-2" behind the time, and so on,
    // and never writes into the first one's files.
    const std::string machineFolder = run.dataDir + "/backups/" + machine.name;
    if (const int failed = platform::MakeFolders(machineFolder); failed != 0) {
        return Finish(job, kFailed,
                      LocalResult("cannot make the folder " + machineFolder + ": " + platform::ErrorText(failed)));
    }
    platform::Folder backups;
    if (const int failed = platform::Folder::Open(machineFolder, &backups); failed != 0) {
        return Finish(job, kFailed,
                      LocalResult("cannot open the folder " + machineFolder + ": " + platform::ErrorText(failed)));
    }
    const std::string stamp = FolderTime(std::chrono::system_clock::now());
    std::string leaf = stamp;
    int made = backups.MakeFolder(leaf);
    // Tries stamp, then stamp-2 up to stamp-100. Any error other than EEXIST stops at once, and if
    // all 100 names are taken, made is still EEXIST and the job fails.
    for (int n = 2; made == EEXIST && n <= 100; ++n) made = backups.MakeFolder(leaf = stamp + "-" + std::to_string(n));
    if (made != 0) {
        return Finish(job, kFailed, LocalResult("cannot make a new folder in " + machineFolder + ": " +
                                                platform::ErrorText(made)));
    }
    // relative is what the record stores and the report shows; PreviousManifest later rebuilds the
    // full path as dataDir/backups/relative.
    const std::string relative = machine.name + "/" + leaf;
    const std::string path = run.dataDir + "/backups/" + relative;
    dncctl::LocalFolder folder;
    std::string error;
    if (!dncctl::LocalFolder::Open(path, &folder, &error)) return Finish(job, kFailed, LocalResult(error));

    auto settle = [&] { run.line.Settle(); };
    // The proof is taken from the line's serial settings before the walk and is passed to every
    // directory listing.
    const nccmd::ReadProof listingProof = nccmd::ProofFor(run.line.Serial());
    const dncctl::RemoteLister lister = [&](const std::string &remote, std::vector<nccmd::ListingEntry> *entries) {
        return nccmd::ListRemoteDirectory(run.line.Session(), Id(machine), remote, entries, run.cancelled, listingProof, settle);
    };
    dncctl::RemoteWalk walk = dncctl::WalkRemoteTree(lister, "\\", [&] { return run.cancelled(); });
    // A cancellation is reported as such even when the walk also ended with a controller code.
    if (walk.interrupted || run.cancelled()) return Finish(job, kCancelled, CancelledResult());
    if (walk.code != 0) return Finish(job, kFailed, ControllerResult(machine, walk.code));
    std::vector<std::string> problems = walk.tree.problems;
    // A remote file at the root with the manifest's name would be overwritten by WriteManifest, so
    // it is dropped from the copy and listed as a problem.
    std::erase_if(walk.tree.entries, [&](const dncctl::TreeEntry &e) {
        if (e.path != dncctl::kManifestName) return false;
        problems.push_back("\\" + e.path + ": not copied: the backup's own manifest has that name");
        return true;
    });

    uint64_t total = 0;
    // total is the sum of listed file sizes, with folders counting zero, and is the denominator of
    // every progress report.
    for (const dncctl::TreeEntry &e : walk.tree.entries) total += e.isDirectory ? 0 : e.size;
    const nccmd::ReadProof proof = nccmd::ProofFor(run.line.Serial());
    std::vector<dncctl::ManifestEntry> copied;
    uint64_t moved = 0;
    uint8_t lastCode = 0;
    for (const dncctl::TreeEntry &e : walk.tree.entries) {
        if (run.cancelled()) break;
        // Folders are made even when they are empty, so the backup mirrors the controller's tree.
        if (e.isDirectory) {
            dncctl::LocalFolder made;
            if (!folder.Descend(e.path, true, &made, &error)) problems.push_back(error);
            continue;
        }
        const std::string remote = dncctl::RemoteJoin("\\", e.path);
        const size_t slash = e.path.rfind('/');
        dncctl::LocalFolder parent;
        // A file at the root has no slash, and its parent is "" (the backup folder itself).
        if (!folder.Descend(slash == std::string::npos ? "" : e.path.substr(0, slash), true, &parent, &error)) {
            problems.push_back(error);
            continue;
        }
        dncctl::WholeFileWriter out(parent, slash == std::string::npos ? e.path : e.path.substr(slash + 1));
        std::string detail;
        nccmd::ExactRead read;
        if (out.Open()) {
            const uint64_t before = moved;
            auto restart = [&] { return out.StartOver(); };
            auto keep = [&](const uint8_t *data, size_t n) { return out.Write(data, n); };
            // Progress is clamped to total: with total 1000, before 900 and done 150, it reports
            // 1000, not 1050, so a file read longer than listed cannot go past the whole.
            auto progress = [&](uint64_t done, uint64_t) { run.progress(std::min(before + done, total), total); };
            nccmd::ExactReadSteps steps;
            steps.restart = restart;
            steps.keep = keep;
            steps.settle = settle;
            steps.progress = progress;
            steps.abortRequested = run.cancelled;
            // Late answers of the file before must not meet this one's requests.
            run.line.Settle();
            read = nccmd::ReadRemoteFileExact(run.line.Session(), Id(machine), remote.c_str(), proof, steps);
            // Checks run in order (controller code, abort, local write failure, three disagreeing
            // reads), and only when all pass does Commit make the file appear; any non-empty
            // detail means the file was not kept.
            if (read.read.code != 0) {
                lastCode = read.read.code;
                detail = nccmd::ResultCodeText(read.read.code);
            } else if (read.read.aborted) {
                detail = "stopped; the controller was sent the abort block";
            } else if (read.read.localFailure) {
                detail = out.Error();
            } else if (read.disagree) {
                detail = "three reads all differ (line noise?)";
            } else if (!out.Commit()) {
                detail = out.Error();
            }
        } else {
            detail = out.Error();
        }
        // moved advances by the listed size even for a file that failed, so later files' progress
        // starts where they would have.
        moved = std::min(moved + e.size, total);
        // Every attempted file is journaled, whether it was copied or not, with its detail or the
        // success text.
        WriteJournal(machine, {"backup", remote, folder.Shown(e.path), detail.empty(), read.bytes, read.sha256,
                               detail.empty() ? nccmd::ResultCodeText(0) : detail});
        if (!detail.empty()) {
            problems.push_back(remote + ": not copied: " + detail);
            continue;
        }
        // Only copied files add to job.bytes and to the manifest, so the manifest never lists a
        // file that is not in the folder.
        job.bytes += read.bytes;
        copied.push_back({read.sha256, e.path});
    }
    // A cancelled backup ends without a manifest or a record, so it is never compared with.
    if (run.cancelled()) return Finish(job, kCancelled, CancelledResult());
    if (!dncctl::WriteManifest(folder, copied, &error)) return Finish(job, kFailed, LocalResult(error));

    // The first record Backups returns is the one compared with; this backup is not yet recorded,
    // so it cannot compare with itself.
    std::vector<BackupRecord> earlier = run.store.Backups(machine.name);
    std::optional<BackupRecord> previous;
    if (!earlier.empty()) previous = earlier.front();
    const Diff diff = Compare(previous ? PreviousManifest(run.dataDir, *previous) : std::map<std::string, std::string>{},
                              copied);
    std::string report = Report(machine.name, relative, previous, diff, copied.size());
    for (const std::string &p : problems) report += "problem: " + p + "\n";
    // The report is written before the outcome is decided, so a backup with problems still leaves
    // its full list of problems.
    if (std::string failed = WriteJobFile(run.dataDir, JobOutputName(job.id), report); !failed.empty()) {
        return Finish(job, kFailed, LocalResult(failed));
    }
    if (!problems.empty()) {
        // The code kept is that of the last controller failure, even if the first problem was
        // local. The text is then replaced, e.g. "3 problem(s), the first: \PRG\O1.NC: not copied:
        // ...".
        JobResult result = lastCode != 0 ? ControllerResult(machine, lastCode) : LocalResult("");
        result.text = std::to_string(problems.size()) + " problem(s), the first: " + problems.front();
        return Finish(job, kFailed, result);
    }
    // Only a whole backup is recorded: the next one compares with it.
    BackupRecord record{job.id, machine.name, relative, NowIso(), int64_t(copied.size()), int64_t(job.bytes), ""};
    // A first backup stores an empty diff text, which BackupJson shows as null.
    if (previous) {
        record.diffJson = nlohmann::json{{"added", diff.added}, {"removed", diff.removed}, {"changed", diff.changed}}
                              .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    if (!run.store.AddBackup(record, &error)) return Finish(job, kFailed, LocalResult(error));
    // Progress is set to total at the end, since the per-file reports may have stopped short of
    // it.
    job.progressDone = job.progressTotal = total;
    Finish(job, kDone, DoneResult());
}

}  // namespace dncd
