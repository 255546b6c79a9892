#include "cli/last_words.h"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace dncctl {

namespace {

struct TemporaryFile {
    const platform::Folder *folder;
    std::string name;
};

struct OwedLine {
    CliOptions options;
    JournalRecord record;
};

std::timed_mutex lock;
std::vector<TemporaryFile> temporaryFiles;
std::optional<OwedLine> owed;

}  // namespace

std::unique_lock<std::timed_mutex> LastWordsLock() { return std::unique_lock<std::timed_mutex>(lock); }

void RememberTemporaryFile(const platform::Folder *folder, const std::string &name) {
    ForgetTemporaryFile(folder);
    temporaryFiles.push_back({folder, name});
}

void ForgetTemporaryFile(const platform::Folder *folder) {
    std::erase_if(temporaryFiles, [&](const TemporaryFile &f) { return f.folder == folder; });
}

void OweJournalLine(const CliOptions &options, JournalRecord record) {
    const auto held = LastWordsLock();
    record.result = kEndedByCtrlCText;
    owed = OwedLine{options, std::move(record)};
}

void JournalLineWritten() { owed.reset(); }

void SayLastWords() {
    // The main thread holds the lock only for a rename, a removal or one
    // journal line; a disk that hangs there must not keep the program
    // from ending.
    if (!lock.try_lock_for(std::chrono::seconds(2))) return;
    for (const TemporaryFile &f : temporaryFiles) f.folder->Remove(f.name);
    temporaryFiles.clear();
    if (owed) AppendJournalLine(owed->options, owed->record);
    owed.reset();
}

}  // namespace dncctl
