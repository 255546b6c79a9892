#include "cli/last_words.h"

#include <chrono>
#include <thread>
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

std::mutex lock;
std::vector<TemporaryFile> temporaryFiles;
std::optional<OwedLine> owed;

}  // namespace

std::unique_lock<std::mutex> LastWordsLock() { return std::unique_lock<std::mutex>(lock); }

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
    // from ending. (Tried now and then rather than a timed wait, which the
    // thread checkers of some toolchains cannot follow.)
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() > giveUp) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (const TemporaryFile &f : temporaryFiles) f.folder->Remove(f.name);
    temporaryFiles.clear();
    if (owed) AppendJournalLine(owed->options, owed->record);
    owed.reset();
}

}  // namespace dncctl
