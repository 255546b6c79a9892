// dncctl's lines in the transfer journal it shares with the window, and the
// log command that prints the journal.
#pragma once

#include <cstdint>
#include <string>

#include "cli/cli_options.h"
#include "journal/journal.h"

namespace dncctl {

// What one command did, for its journal line.
struct JournalRecord {
    const char *operation = "";
    std::string remotePath;
    std::string localFile;  // as given on the command line; made absolute
    bool hasData = false;   // bytes and hash apply
    uint64_t bytes = 0;
    std::string sha256;
    std::string result;
};

// Appends the line; a journal that cannot be written is said on stderr and
// changes nothing else (the command's own outcome and exit status stand).
// It settles the line the transfer owed (last_words.h).
void WriteJournalLine(const CliOptions &options, const JournalRecord &record);
// The same without taking the last words' lock, for whoever holds it.
void AppendJournalLine(const CliOptions &options, const JournalRecord &record);

// dncctl log: the entries `filter` lets through, oldest first, as a table
// on a terminal (or with --table), else a header line and the stored
// tab-separated lines. Returns the exit status.
int PrintJournal(const LogFilter &filter);

// Whether an entry recorded a success: the controller's "Operation
// Successful" (possibly verified), or a change the listing or read-back
// showed done when its answer was lost.
bool EntrySucceeded(const journal::Entry &entry);

// Whether `filter` lets the entry through.
bool EntryPasses(const journal::Entry &entry, const LogFilter &filter);

// One entry as a row of the table, and the table's heading.
std::string TableHeading();
std::string TableRow(const journal::Entry &entry);

}  // namespace dncctl
