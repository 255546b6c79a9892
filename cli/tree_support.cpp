/*
 * Holds what backup, restore and diff share: one status folded from many, stderr messages that
 * first clear the progress line, a lister for one device, a Ctrl-C scope, and the journal lines
 * written around each file. The journal helpers copy the options with the file's device id set, so
 * every file is journalled under its own device.
 */
#include "cli/tree_support.h"

#include <cstdio>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/journal_line.h"
#include "cli/last_words.h"
#include "cli/link_setup.h"
#include "nccmd/transfers.h"

namespace dncctl {

namespace {

// An unknown status ranks as a controller fault.
int Rank(int status) {
    switch (status) {
        case kExitOk: return 0;
        case kExitVerify: return 1;
        case kExitAbnormal: return 2;
        case kExitController: return 3;
        case kExitLocal: return 4;
        case kExitUsage: return 5;
        case kExitInterrupted: return 6;
        default: return 3;
    }
}

}  // namespace

// Ties keep a; WorseStatus(kExitVerify, kExitLocal) ranks 1 against 4 and gives kExitLocal.
int WorseStatus(int a, int b) { return Rank(b) > Rank(a) ? b : a; }

void Complain(TreeProgress *progress, const std::string &device, const std::string &text) {
    if (progress != nullptr) progress->Interrupt();
    std::fprintf(stderr, "dncctl: %s%s\n", device.c_str(), text.c_str());
}

std::string DevicePrefix(uint8_t id, bool severalDevices) {
    return severalDevices ? std::to_string(id) + ": " : "";
}

RemoteLister ListerFor(const CliOptions &options, uint8_t id) {
    // options is captured by reference, so the lister must not outlive it.
    return [&options, id](const std::string &folder, std::vector<nccmd::ListingEntry> *entries) {
        return ListFolder(options, id, folder, entries, [] { return StopRequested(); });
    };
}

StopScope::StopScope() { BeginStoppableTransfer(); }
StopScope::~StopScope() { EndStoppableTransfer(); }

void OnFileStarting(const CliOptions &options, const char *command, uint8_t id, const std::string &remotePath,
                    const std::string &localPath) {
    CliOptions device = options;
    device.id = id;
    OweJournalLine(device, {command, remotePath, localPath});
}

void OnFileDone(const CliOptions &options, const FileDone &file) {
    CliOptions device = options;
    device.id = file.id;
    JournalRecord record;
    record.operation = file.command;
    record.remotePath = file.remotePath;
    record.localFile = file.localPath;
    record.hasData = file.status == kExitOk && !file.sha256.empty();
    record.bytes = file.bytes;
    record.sha256 = file.sha256;
    // A failed read-back with no detail is journalled as "differs"; any other failure is
    // journalled with its detail.
    record.result = file.status == kExitOk ? "Operation Successful"
                    : file.status == kExitVerify && file.detail.empty() ? "differs"
                                                                        : file.detail;
    WriteJournalLine(device, record);
}

}  // namespace dncctl
