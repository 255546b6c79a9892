/*
 * Implements WholeFileWriter: data is gathered into 64 KiB pieces, written to a randomly named
 * hidden file in the target folder, and renamed over the final name by Commit. Open, StartOver,
 * Commit and the destructor take the last-words lock while they create, register, remove or rename
 * the temporary file, so the Ctrl-C thread's cleanup cannot run between those steps. The first
 * error is kept in error_, and later Write and Commit calls on a file return false. The path "-"
 * writes straight to standard output with no temporary file; Open comes before Write, and Commit
 * ends the file.
 */
#include "cli/local_files.h"

#include "cli/last_words.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace dncctl {

namespace {

// A temporary name is "." + name + ".dncctl-" + six letters or digits, e.g. "O1.nc" becomes
// ".O1.nc.dncctl-aB3xYz".
constexpr const char *kTempMark = ".dncctl-";
constexpr size_t kSuffixLength = 6;
// What is gathered before one write call: 128 blocks of a transfer.
constexpr size_t kWriteChunk = 64 * 1024;

std::string RandomSuffix() {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Seeded once per process; a suffix that collides is simply drawn again by Open.
    static std::mt19937 random{std::random_device{}()};
    std::string suffix;
    // The size minus one leaves out the string's terminating byte, so each character is one of 62.
    for (size_t i = 0; i < kSuffixLength; ++i) suffix += kChars[random() % (sizeof kChars - 1)];
    return suffix;
}

}  // namespace

WholeFileWriter::WholeFileWriter(std::string path, bool durable)
    : shown_(std::move(path)), toStdout_(shown_ == "-"), durable_(durable), refuseLinks_(false) {
    // The folder itself is opened later by Open from this parent path, "." when the path has no
    // folder part.
    const std::string parent = platform::ParentPath(shown_);
    folderPath_ = parent.empty() ? "." : parent;
    name_ = platform::FileName(shown_);
}

WholeFileWriter::WholeFileWriter(const LocalFolder &folder, std::string name, bool durable)
    : shown_(folder.Shown(name)), name_(std::move(name)), toStdout_(false), durable_(durable), refuseLinks_(true) {
    // The writer keeps its own duplicate of the folder handle, so Open skips opening a folder by
    // path.
    folder.Handle().Duplicate(&folder_);
}

WholeFileWriter::~WholeFileWriter() {
    // The file is closed before its removal; after a successful Commit temp_ is empty and nothing
    // is removed.
    file_.Close();
    const auto held = LastWordsLock();
    if (!temp_.empty() && folder_.IsOpen()) folder_.Remove(temp_);
    ForgetTemporaryFile(&folder_);
}

bool WholeFileWriter::FailWith(const std::string &text) {
    // Only the first error is kept; later failures return false without replacing it.
    if (error_.empty()) error_ = text;
    return false;
}

bool WholeFileWriter::Fail(const char *what, int error) {
    return FailWith(std::string(what) + " " + (toStdout_ ? "standard output" : shown_) + ": " +
                    platform::ErrorText(error));
}

std::string WholeFileWriter::TemporaryName(const std::string &name, const std::string &suffix, size_t nameLimit) {
    const size_t fixed = 1 + std::strlen(kTempMark) + suffix.size();
    // Room for the name is the limit minus the dot, the mark and the suffix: with a limit of 255
    // and a 6-character suffix, fixed is 1 + 8 + 6 = 15, so up to 240 bytes of the name are kept;
    // a limit of 15 or less keeps none.
    size_t keep = nameLimit > fixed ? std::min(name.size(), nameLimit - fixed) : 0;
    // Never half a UTF-8 character: the cut name must still be text.
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return "." + name.substr(0, keep) + kTempMark + suffix;
}

bool WholeFileWriter::Open() {
    if (toStdout_) {
        return true;
    }
    if (!folder_.IsOpen()) {
        if (const int failed = platform::Folder::Open(folderPath_, &folder_); failed != 0) {
            return Fail("cannot create", failed);
        }
    }
    const size_t nameLimit = folder_.NameLimit();
    // The lock covers creation and registration together, so the interrupt thread cannot find a
    // created file that is not yet registered.
    const auto held = LastWordsLock();
    // Starting at EEXIST enters the loop; it repeats only while CreateNew reports the name taken,
    // at most 100 times.
    int failed = EEXIST;
    for (int attempt = 0; attempt < 100 && failed == EEXIST; ++attempt) {
        temp_ = TemporaryName(name_, RandomSuffix(), nameLimit);
        // Never through a link, never onto something already there.
        failed = folder_.CreateNew(temp_, &file_);
    }
    if (failed != 0) {
        // Cleared so the destructor does not remove a name this writer failed to create, which may
        // be someone else's file.
        temp_.clear();
        return Fail("cannot create", failed);
    }
    RememberTemporaryFile(&folder_, temp_);
    return true;
}

bool WholeFileWriter::Write(const uint8_t *data, size_t length) {
    if (length == 0) return true;
    // Standard output is written as it comes, with no gathering; a short write keeps the error
    // number's text.
    if (toStdout_) return std::fwrite(data, 1, length, stdout) == length || Fail("cannot write", errno);
    if (!error_.empty()) return false;
    if (pending_.capacity() < kWriteChunk) pending_.reserve(kWriteChunk);
    // A piece that would overflow the chunk goes after what is gathered;
    // one at least as large as a chunk goes straight to the file.
    if (pending_.size() + length > kWriteChunk && !Flush()) return false;
    // E.g. with 60 KiB gathered, an 8 KiB piece first flushes the 60 KiB and is then gathered; a
    // 100 KiB piece, after that flush, goes straight to the file.
    if (length >= kWriteChunk) {
        const int failed = file_.WriteAll(data, length);
        return failed == 0 || Fail("cannot write", failed);
    }
    pending_.insert(pending_.end(), data, data + length);
    return true;
}

bool WholeFileWriter::Flush() {
    if (pending_.empty()) return true;
    const int failed = file_.WriteAll(pending_.data(), pending_.size());
    // The buffer is emptied even when the write failed; the kept error makes later writes refuse.
    pending_.clear();
    return failed == 0 || Fail("cannot write", failed);
}

bool WholeFileWriter::StartOver() {
    if (toStdout_) return FailWith("standard output cannot take back what it was given");
    pending_.clear();  // gathered for the file that is dropped
    // Closed before its temporary file is removed.
    file_.Close();
    {
        const auto held = LastWordsLock();
        if (!temp_.empty()) folder_.Remove(temp_);
        temp_.clear();
        ForgetTemporaryFile(&folder_);
    }
    // Open draws a fresh random name and registers it again.
    return Open();
}

bool WholeFileWriter::Commit() {
    // For standard output Commit only flushes the stream.
    if (toStdout_) return std::fflush(stdout) == 0 || Fail("cannot write", errno);
    if (!error_.empty()) return false;
    // On a failed flush the file is closed and the temporary file left for the destructor to
    // remove.
    if (!Flush()) {
        file_.Close();
        return false;
    }
    if (durable_) {
        // Synced before closing, and only when durable, so the rename cannot put the final name on
        // data not yet on the disk.
        if (const int failed = file_.Sync(); failed != 0) {
            file_.Close();
            return Fail("cannot write", failed);
        }
    }
    if (const int failed = file_.Close(); failed != 0) return Fail("cannot write", failed);
    // Checked just before the rename: a link or a folder found at the final name is left alone,
    // and the temporary file stays for the destructor.
    if (refuseLinks_) {
        const std::string kind = DescribeEntry(folder_, name_);
        if (kind == "a link") return FailWith(shown_ + ": a link, not replaced nor written through");
        if (kind == "a folder") return FailWith(shown_ + " is a folder where a file should be");
    }
    const auto held = LastWordsLock();
    // temp_ is cleared only after the rename succeeded, so after a failed rename the destructor
    // still removes the temporary file.
    if (const int failed = folder_.Replace(temp_, name_); failed != 0) return Fail("cannot create", failed);
    temp_.clear();
    ForgetTemporaryFile(&folder_);
    return true;
}

}  // namespace dncctl
