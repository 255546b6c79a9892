#include "dncd/journal_write.h"

#include <cstdio>
#include <mutex>

#include "journal/journal.h"

namespace dncd {

namespace {

std::mutex pathMutex;
std::string journalPath;

}  // namespace

void SetJournalPath(const std::string &path) {
    std::lock_guard lock(pathMutex);
    journalPath = path;
}

void WriteJournal(const Machine &machine, const JournalLine &line) {
    journal::Entry entry;
    entry.program = "dncd";
    entry.operation = line.operation;
    entry.deviceId = std::to_string(machine.deviceId);
    entry.link = machine.link;
    // As dncctl writes the address: "host:port", or the device and its rate.
    entry.address = machine.link == "udp" ? machine.address + ":" + std::to_string(machine.port)
                                          : machine.device + " " + std::to_string(machine.baud);
    entry.remotePath = line.remotePath;
    entry.localFile = line.localFile;
    if (line.hasData) {
        entry.bytes = std::to_string(line.bytes);
        entry.sha256 = line.sha256;
    }
    entry.result = line.result;
    std::string path;
    {
        std::lock_guard lock(pathMutex);
        path = journalPath;
    }
    std::string error;
    // Each line is one append of its own, so lines of several workers never interleave.
    const bool written = path.empty() ? journal::Append(entry, &error) : journal::Append(entry, &error, path);
    if (!written) std::fprintf(stderr, "dncd: journal: %s\n", error.c_str());
}

}  // namespace dncd
