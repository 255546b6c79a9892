// The service's lines in the transfer journal dncctl and the window append
// to, so `dncctl log` shows what the service did beside what they did.
#pragma once

#include <cstdint>
#include <string>

#include "dncd/model.h"

namespace dncd {

// Where the lines go: `path`, or "" for the journal's usual place.
void SetJournalPath(const std::string &path);

struct JournalLine {
    const char *operation = "";  // journal::kGet, kPut, ... or "ls", "backup"
    std::string remotePath;
    std::string localFile;
    bool hasData = false;
    uint64_t bytes = 0;
    std::string sha256;
    std::string result;
};

// Appends the line for a job on `machine`; a journal that cannot be written
// is said on stderr and changes nothing else.
void WriteJournal(const Machine &machine, const JournalLine &line);

}  // namespace dncd
