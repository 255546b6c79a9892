/*
 * Writes dncctl's entries into the transfer journal and prints that journal back for the log
 * command. WriteJournalLine takes the last-words lock and clears the owed line before appending,
 * so the interrupt thread cannot write the same transfer's line a second time; AppendJournalLine
 * fills a journal::Entry from the options and the record. PrintJournal streams each stored entry
 * through EntryPasses, which applies the device, time, failure and file-glob filters, and prints
 * the ones let through as a padded table row or as the stored tab-separated line.
 */
#include "cli/journal_line.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "cli/last_words.h"
#include "journal/journal.h"
#include "nccmd/result_texts.h"
#include "platform/console.h"
#include "platform/files.h"

namespace dncctl {

namespace {

std::string Address(const CliOptions &o) {
    if (o.link == LinkChoice::kUdp) return o.udpHost + ":" + std::to_string(o.udpPort);
    return o.serialDevice + " " + o.baud;
}

}  // namespace

void WriteJournalLine(const CliOptions &o, const JournalRecord &record) {
    // Holding the lock across clearing the debt and appending means SayLastWords on the interrupt
    // thread either finds the debt and writes it itself, or finds it gone because this line is
    // being written.
    const auto held = LastWordsLock();
    JournalLineWritten();
    AppendJournalLine(o, record);
}

void AppendJournalLine(const CliOptions &o, const JournalRecord &record) {
    journal::Entry entry;
    entry.program = "dncctl";
    entry.operation = record.operation;
    entry.deviceId = std::to_string(o.id);
    entry.link = o.link == LinkChoice::kUdp ? "udp" : "serial";
    entry.address = Address(o);
    entry.remotePath = record.remotePath;
    // "-" stands for standard output and is kept as given; any other path is made absolute so the
    // entry does not depend on the working directory.
    entry.localFile = record.localFile == "-" ? record.localFile : platform::AbsolutePath(record.localFile);
    // Bytes and hash are filled only when the record carries data; otherwise they stay as
    // journal::Entry leaves them.
    if (record.hasData) {
        entry.bytes = std::to_string(record.bytes);
        entry.sha256 = record.sha256;
    }
    entry.result = record.result;
    std::string error;
    // A failed append is only printed; the caller's outcome and exit status are not touched.
    if (!journal::Append(entry, &error)) std::fprintf(stderr, "dncctl: journal: %s\n", error.c_str());
}

namespace {

// A glob of * and ? as a regular expression, every other character literal.
std::regex GlobPattern(const std::string &glob) {
    // Letters, digits and bytes of 0x80 and above pass unchanged, so UTF-8 names match literally;
    // every other character is escaped, e.g. "O1*.nc" becomes "O1.*\.nc". Matching ignores case
    // and captures nothing.
    std::string expression;
    for (const char c : glob) {
        if (c == '*') expression += ".*";
        else if (c == '?') expression += '.';
        else if (std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) expression += c;
        else expression += std::string("\\") + c;
    }
    return std::regex(expression, std::regex::icase | std::regex::nosubs);
}

std::string LastName(const std::string &path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Matches(const std::regex &pattern, const std::string &path) {
    // An empty path never matches; otherwise the whole path or just its last name may match, so
    // the pattern "O1.nc" finds "/prog/O1.nc".
    return !path.empty() && (std::regex_match(path, pattern) || std::regex_match(LastName(path), pattern));
}

std::string Kib(const std::string &bytes) {
    // An entry without data has no byte text and gets an empty SIZE cell.
    if (bytes.empty()) return "";
    // E.g. "2048" gives 2.0, printed as "2.0 KiB".
    const double kib = std::strtod(bytes.c_str(), nullptr) / 1024.0;
    // A few bytes are not nothing.
    if (kib > 0 && kib < 0.05) return "<0.1 KiB";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f KiB", kib);
    return text;
}

// Pads to `width` columns, counting each UTF-8 character once.
std::string Column(const std::string &text, size_t width) {
    size_t columns = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so a two-byte "é"
    // takes one column; text already wider than `width` gets no padding and is not cut.
    for (const char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return text + std::string(columns < width ? width - columns : 0, ' ');
}

}  // namespace

bool EntrySucceeded(const journal::Entry &entry) {
    const std::string ok = nccmd::ResultCodeText(0);
    // Only the start of the result is compared: the controller's text for code 0, or "done:".
    return entry.result.compare(0, ok.size(), ok) == 0 || entry.result.compare(0, 5, "done:") == 0;
}

bool EntryPasses(const journal::Entry &entry, const LogFilter &filter) {
    if (!filter.device.empty() && entry.deviceId != filter.device) return false;
    // Each bound is compared with as many characters of the entry's time as the bound has, so a
    // bound given only to the day includes that whole day at either end.
    if (!filter.since.empty() && entry.time.compare(0, filter.since.size(), filter.since) < 0) return false;
    if (!filter.until.empty() && entry.time.compare(0, filter.until.size(), filter.until) > 0) return false;
    if (filter.failed && EntrySucceeded(entry)) return false;
    if (!filter.filePattern.empty()) {
        const std::regex pattern = GlobPattern(filter.filePattern);
        // The entry passes when either its remote path or its local file matches.
        if (!Matches(pattern, entry.remotePath) && !Matches(pattern, entry.localFile)) return false;
    }
    return true;
}

std::string TableHeading() {
    return Column("TIME", 21) + Column("ID", 4) + Column("OPERATION", 10) + Column("REMOTE", 22) + Column("SIZE", 12) +
           Column("SHA-256", 14) + "RESULT\n";
}

std::string TableRow(const journal::Entry &e) {
    // The writer's local time, without its offset from UTC.
    std::string time = e.time.substr(0, 19);
    // The character at position 10 is overwritten with a space only when the time is longer than
    // ten characters; a shorter time is shown as stored.
    if (time.size() > 10) time[10] = ' ';
    // Entries without a remote path show the local file's last name in the REMOTE column.
    const std::string remote = e.remotePath.empty() ? LastName(e.localFile) : e.remotePath;
    return Column(time, 21) + Column(e.deviceId, 4) + Column(e.operation, 10) + Column(remote, 22) +
           Column(Kib(e.bytes), 12) + Column(e.sha256.substr(0, 12), 14) + e.result + "\n";
}

int PrintJournal(const LogFilter &filter) {
    const std::string path = journal::JournalPath();
    std::string error;
    // --table forces the table; otherwise --raw, or output that is not a terminal, gives the
    // stored lines.
    const bool table = filter.table || (!filter.raw && platform::StandardOutputIsTerminal());
    std::string header;
    // The raw header is the journal's column names joined by tabs.
    for (const std::string &name : journal::ColumnNames()) header += (header.empty() ? "" : "\t") + name;
    std::fputs(table ? TableHeading().c_str() : (header + "\n").c_str(), stdout);
    // Printed as read: a long journal never has to fit in memory.
    const bool read = journal::ForEachEntry(
        path,
        [&](const journal::Entry &entry) {
            if (!EntryPasses(entry, filter)) return;
            std::fputs((table ? TableRow(entry) : journal::FormatLine(entry)).c_str(), stdout);
        },
        &error);
    // Output is flushed even when reading failed, but a read failure wins: its error is printed
    // and 3 returned; otherwise 3 only when standard output could not be written.
    const bool written = std::fflush(stdout) == 0;
    if (!read) {
        std::fprintf(stderr, "dncctl: %s\n", error.c_str());
        return 3;
    }
    return written ? 0 : 3;
}

}  // namespace dncctl
