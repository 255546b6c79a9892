// What dncctl still owes when the grace after Ctrl-C runs out in the middle
// of a transfer (a controller that stopped answering keeps the transfer
// from ending itself): its hidden temporary file removed and its journal
// line written. The main thread and the interrupt's thread take turns
// through one lock, so a line is written once, and a temporary file is
// either committed or removed, never both.
#pragma once

#include <mutex>
#include <string>

#include "cli/cli_options.h"
#include "cli/journal_line.h"
#include "platform/files.h"

namespace dncctl {

// Held while the main thread commits, removes or registers a temporary
// file, or writes a journal line.
std::unique_lock<std::mutex> LastWordsLock();

// The hidden temporary file `name` in `folder` is in the making; forgotten
// again once it is committed or removed. Call with the lock held.
void RememberTemporaryFile(const platform::Folder *folder, const std::string &name);
void ForgetTemporaryFile(const platform::Folder *folder);

// The journal line the transfer now running owes if the program is ended
// before it writes its own (WriteJournalLine settles the debt).
void OweJournalLine(const CliOptions &options, JournalRecord record);
// Called by WriteJournalLine with the lock held.
void JournalLineWritten();

// On the interrupt's thread, once the grace has run out: removes the
// temporary files and writes the journal line owed. The lock is kept: the
// program ends right after.
void SayLastWords();

// The journal's result for a transfer the program ended that way.
inline constexpr const char *kEndedByCtrlCText =
    "stopped by Ctrl-C; the controller did not answer before the program ended";

}  // namespace dncctl
