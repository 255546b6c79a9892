/*
 * Runs a background thread that polls each machine's outbox folder every half second. For each
 * file whose size and modification time have held still for the settle time, it queues a verified
 * send job, and it moves the file to sent/ or failed/ once that job ends. Two maps carry state
 * between passes: seen_ holds the last stamp of files that are still settling, and pending_ holds
 * the job and stamp of files already queued. After the constructor fills pending_, both maps are
 * used only on the watcher thread. Each pass settles ended jobs before it scans, so a file
 * released from pending_ can be looked at again in the same pass.
 */
#include "dncd/watcher.h"

#include <sys/stat.h>

#include <cstdio>

#include "cli/local_files.h"
#include "cli/local_folder.h"
#include "dncd/requests.h"
#include "platform/files.h"

namespace dncd {

namespace {

// Subfolders are entered only down to depth 8, counting the machine folder as 0. Anything deeper
// is neither sent nor moved.
constexpr int kMaxDepth = 8;
// Entries looked at per scan at most: a folder flooded with files costs
// the watcher a bounded amount per second.
constexpr size_t kScanBudget = 10000;
// 64 MiB; Take moves a larger file to failed/ without reading it.
constexpr uint64_t kMaxFileBytes = 64ull * 1024 * 1024;
constexpr auto kScanEvery = std::chrono::milliseconds(500);

// Also the path below outbox/. Settle splits a key at its first '/' to get the machine and the
// relative path back.
std::string Key(const std::string &machine, const std::string &relative) { return machine + "/" + relative; }

bool Skipped(const std::string &name) {
    // Empty names, hidden names and names ending in ".part" are skipped; "O1.part" matches, and
    // ".part" is already hidden.
    return name.empty() || name[0] == '.' || (name.size() >= 5 && name.compare(name.size() - 5, 5, ".part") == 0);
}

// The file's size and modification time, links not followed; false when
// it is gone or not a regular file.
bool Stamp(const std::string &path, uint64_t *size, int64_t *modified) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    *size = uint64_t(info.st_size);
    *modified = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}

}  // namespace

Watcher::Watcher(Service &service, std::chrono::milliseconds settle) : service_(service), settle_(settle) {
    // Sends queued before a restart are still awaited; those the restart
    // interrupted are settled as failures.
    for (const Job &job : service_.Db().Jobs({"", "", 1000})) {
        if (job.origin != "outbox") continue;
        // Queued and running outbox jobs, and those the restart interrupted, go back into
        // pending_, so the scan leaves their files alone and Settle moves them when the job ends.
        if (job.state == kQueued || job.state == kRunning || service_.InterruptedAtStart(job.id)) {
            const std::string path = service_.DataDir() + "/outbox/" + Key(job.machine, job.name);
            Pending pending{job.id, 0, 0};
            // If the file is gone, the stamp stays 0/0, so Settle finds it changed and only drops
            // the entry.
            Stamp(path, &pending.size, &pending.modified);
            pending_[Key(job.machine, job.name)] = pending;
        }
    }
    // Started only after pending_ is filled, so the thread never sees a half-built map.
    thread_ = std::thread([this] { Run(); });
}

void Watcher::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Watcher::Run() {
    // The mutex guards only stopping_. Each pass runs unlocked so that Stop can set the flag
    // meanwhile, and the predicate wait returns at once when Stop notifies.
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        Settle();
        Scan();
        lock.lock();
        wake_.wait_for(lock, kScanEvery, [&] { return stopping_; });
    }
}

void Watcher::Scan() {
    size_t budget = kScanBudget;
    for (const Machine &m : service_.Db().Machines()) {
        const std::string folder = service_.DataDir() + "/outbox/" + m.name;
        // Made on every pass, so a newly added machine gets its outbox folder on the next pass.
        platform::MakeFolders(folder);
        ScanFolder(m.name, "", 0, &budget);
    }
}

void Watcher::ScanFolder(const std::string &machine, const std::string &relative, int depth, size_t *budget) {
    // Reached name by name from the outbox, links refused on the way.
    dncctl::LocalFolder top, folder;
    std::string error;
    // A folder that cannot be opened or listed ends this call quietly and is tried again on the
    // next pass.
    if (!dncctl::LocalFolder::Open(service_.DataDir() + "/outbox/" + machine, &top, &error)) return;
    if (!relative.empty() && !top.Descend(relative, false, &folder, &error)) return;
    const platform::Folder &handle = relative.empty() ? top.Handle() : folder.Handle();
    std::vector<platform::FolderEntry> entries;
    if (handle.List(&entries) != 0) return;
    for (const platform::FolderEntry &e : entries) {
        // The budget is shared by all machines in a pass. Once it is spent, later folders are
        // still opened and listed, but none of their entries are looked at until the next pass.
        if (*budget == 0) return;
        --*budget;
        if (Skipped(e.name)) continue;
        const std::string rel = relative.empty() ? e.name : relative + "/" + e.name;
        const std::string key = Key(machine, rel);
        // A file already queued is left alone until Settle drops it from pending_.
        if (pending_.count(key)) continue;
        if (e.info.kind == platform::FileKind::kFolder) {
            if (depth < kMaxDepth) ScanFolder(machine, rel, depth + 1, budget);
            continue;
        }
        if (e.info.kind != platform::FileKind::kFile) {
            Move(machine, rel, "failed",
                 "refused: " + dncctl::DescribeEntry(handle, e.name) + "; only regular files are sent");
            continue;
        }
        uint64_t size = 0;
        int64_t modified = 0;
        // A file that vanished or changed kind since the listing is skipped.
        if (!Stamp(service_.DataDir() + "/outbox/" + key, &size, &modified)) continue;
        const auto now = std::chrono::steady_clock::now();
        auto found = seen_.find(key);
        // A new or changed stamp restarts the settle clock. Example: with a 2 s settle and 500 ms
        // passes, a file is taken on the first pass at least 2 s after the pass that recorded its
        // final stamp.
        if (found == seen_.end() || found->second.size != size || found->second.modified != modified) {
            seen_[key] = Seen{size, modified, now};
            continue;
        }
        if (now - found->second.since < settle_) continue;
        // Erased before Take, so if Take returns without queuing, the next pass starts the settle
        // wait over.
        seen_.erase(found);
        Take(machine, rel);
    }
}

void Watcher::Take(const std::string &machine, const std::string &relative) {
    const std::string key = Key(machine, relative);
    // The relative path becomes the remote name with backslashes: PRG/O1.NC becomes \PRG\O1.NC.
    std::string remote = "\\" + relative;
    for (char &c : remote) {
        if (c == '/') c = '\\';
    }
    // A non-empty error from CheckRemote refuses the name, and the file goes to failed/.
    if (const std::string error = CheckRemote("send", &remote); !error.empty()) {
        return Move(machine, relative, "failed", "refused: " + error);
    }
    dncctl::LocalFolder top;
    dncctl::RegularFile file;
    std::string error;
    if (!dncctl::LocalFolder::Open(service_.DataDir() + "/outbox/" + machine, &top, &error) ||
        !top.OpenFile(relative, &file, &error)) {
        return Move(machine, relative, "failed", "refused: " + error);
    }
    if (file.size > kMaxFileBytes) return Move(machine, relative, "failed", "refused: larger than 64 MiB");
    std::string bytes(file.size, '\0');
    if (dncctl::ReadFully(file.file, bytes.data(), bytes.size()) != int64_t(bytes.size())) {
        return;  // changed while read: looked at again next time
    }
    Pending pending;
    // This stamp, taken after the read, is what Settle later compares against. A size other than
    // the bytes read means the file changed, so nothing is queued and a later pass settles it
    // again.
    if (!Stamp(service_.DataDir() + "/outbox/" + key, &pending.size, &pending.modified) || pending.size != bytes.size()) {
        return;
    }
    Job job;
    job.machine = machine;
    job.kind = "send";
    job.remote = remote;
    job.name = relative;
    job.verify = true;
    job.origin = "outbox";
    // Submit gets the job by pointer, and job.id is read from it afterwards for pending_.
    const Answer answer = service_.Submit(&job, bytes);
    if (!answer.Ok()) {
        // A full queue or a store that cannot be written: tried again later.
        std::fprintf(stderr, "dncd: outbox: %s not queued: %s\n", key.c_str(), answer.error.c_str());
        return;
    }
    pending.job = job.id;
    pending_[key] = pending;
    std::fprintf(stderr, "dncd: outbox: %s queued as job %lld\n", key.c_str(), static_cast<long long>(job.id));
}

void Watcher::Settle() {
    for (auto it = pending_.begin(); it != pending_.end();) {
        const std::optional<Job> job = service_.Db().FindJob(it->second.job);
        // A job still running keeps its entry; a job that ended, or that can no longer be found,
        // is settled below.
        if (job && !job->Ended()) {
            ++it;
            continue;
        }
        const std::string machine = it->first.substr(0, it->first.find('/'));
        const std::string relative = it->first.substr(machine.size() + 1);
        uint64_t size = 0;
        int64_t modified = 0;
        const bool same = Stamp(service_.DataDir() + "/outbox/" + it->first, &size, &modified) &&
                          size == it->second.size && modified == it->second.modified;
        // A file changed since it was queued is not the file that was
        // sent: it stays and is sent again.
        if (same && job && job->state == kDone) {
            Move(machine, relative, "sent", "");
        } else if (same) {
            // The note holds the job's state and result text, with the advice on a second line
            // when there is any; a job with no result, or no job at all, gives "the job was lost".
            Move(machine, relative, "failed",
                 job && job->result ? job->state + ": " + job->result->text +
                                          (job->result->advice.empty() ? "" : "\n" + job->result->advice)
                                    : "the job was lost");
        }
        // A changed or vanished file is not moved; removing the entry is enough to make the scan
        // treat it as new.
        it = pending_.erase(it);
    }
}

void Watcher::Move(const std::string &machine, const std::string &relative, const char *to, const std::string &why) {
    const std::string from = service_.DataDir() + "/outbox/" + Key(machine, relative);
    const std::string target = service_.DataDir() + "/" + to + "/" + Key(machine, relative);
    // Parent folders are made first, so a nested path such as PRG/O1.NC lands at
    // to/MACHINE/PRG/O1.NC.
    platform::MakeFolders(platform::ParentPath(target));
    // rename moves a link itself, never what it points to.
    if (std::rename(from.c_str(), target.c_str()) != 0) {
        // On a failed rename the file stays in the outbox, and later passes will find it again.
        std::fprintf(stderr, "dncd: outbox: cannot move %s to %s\n", from.c_str(), target.c_str());
        return;
    }
    // A note that cannot be written is only logged, since the file has already moved.
    if (!why.empty()) {
        // Written whole beside the file; a link at its name is replaced, never followed.
        dncctl::WholeFileWriter note(target + ".txt", false);
        const std::string text = why + "\n";
        if (!note.Open() || !note.Write(reinterpret_cast<const uint8_t *>(text.data()), text.size()) || !note.Commit()) {
            std::fprintf(stderr, "dncd: outbox: cannot write %s.txt: %s\n", target.c_str(), note.Error().c_str());
        }
    }
    std::fprintf(stderr, "dncd: outbox: %s -> %s/%s%s%s\n", Key(machine, relative).c_str(), to,
                 Key(machine, relative).c_str(), why.empty() ? "" : ": ", why.c_str());
}

}  // namespace dncd
