/*
 * Produces a restart stream from a plan and the program, and maps stream offsets back to the
 * program. RestartStreamReader walks three regions in order: the opening read from the program,
 * the preamble copied from the plan, then the program from the restart line. It keeps a stream
 * position and a program position, and every program byte before the restart line is hashed and
 * checked against the plan. ResumePointAt scans lines to find where a stopped run should go on.
 */
#include "nccmd/restart_stream.h"

#include <algorithm>
#include <cstring>

namespace nccmd {

// With a 10-byte opening, a 50-byte preamble and the restart line at program offset 300: stream 5
// gives 5, stream 30 gives 300, and stream 70 gives 310.
uint64_t RestartPlan::ProgramOffsetOf(uint64_t streamOffset) const {
    if (streamOffset < openingBytes) return streamOffset;
    if (streamOffset < openingBytes + preambleText.size()) return programOffset;
    return programOffset + (streamOffset - openingBytes - preambleText.size());
}

std::vector<std::string> RestartPlan::LinesOf(PreambleKind kind) const {
    std::vector<std::string> lines;
    for (const PreambleLine &line : preamble) {
        if (line.kind == kind) lines.push_back(line.text);
    }
    return lines;
}

RestartStreamReader::RestartStreamReader(const RestartPlan &plan, ProgramSource &program)
    : plan_(plan), program_(program) {
    // A failed rewind makes every later Read fail.
    failed_ = !program_.Rewind();
}

bool RestartStreamReader::FromProgram(uint8_t *buffer, size_t n) {
    size_t done = 0;
    // Loops over short reads; a read of 0 or an error fails the call.
    while (done < n) {
        const int64_t got = program_.Read(reinterpret_cast<char *>(buffer) + done, n - done);
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    if (programAt_ < plan_.programOffset) {
        // Only bytes before the restart line go into the hash, so a chunk that crosses it is
        // counted up to the line and no further.
        skipped_.Add(buffer, static_cast<size_t>(std::min<uint64_t>(n, plan_.programOffset - programAt_)));
    }
    programAt_ += n;
    // Past the skipped lines: they must be the ones planned from.
    return programAt_ < plan_.programOffset || skipped_.Value() == plan_.skippedHash;
}

bool RestartStreamReader::Read(uint8_t *buffer, size_t n) {
    // Comparing n against what is left, rather than adding it to streamAt_, cannot overflow.
    if (failed_ || n > plan_.StreamSize() - streamAt_) return false;
    const uint64_t preambleEnd = plan_.openingBytes + plan_.preambleText.size();
    size_t done = 0;
    while (done < n && !failed_) {
        const size_t want = n - done;
        if (streamAt_ < plan_.openingBytes) {
            const size_t part = static_cast<size_t>(std::min<uint64_t>(want, plan_.openingBytes - streamAt_));
            failed_ = !FromProgram(buffer + done, part);
            done += part;
            streamAt_ += part;
        } else if (streamAt_ < preambleEnd) {
            const size_t from = static_cast<size_t>(streamAt_ - plan_.openingBytes);
            const size_t part = std::min(want, plan_.preambleText.size() - from);
            std::memcpy(buffer + done, plan_.preambleText.data() + from, part);
            done += part;
            streamAt_ += part;
        } else {
            // Past the skipped lines, then the program's own bytes.
            uint8_t skip[4096];
            // Reads the skipped lines through a local buffer to feed the hash. The last of these
            // calls reaches the restart line and checks the hash before any program byte goes into
            // the caller's buffer.
            while (!failed_ && programAt_ < plan_.programOffset) {
                failed_ = !FromProgram(skip, static_cast<size_t>(std::min<uint64_t>(sizeof skip, plan_.programOffset - programAt_)));
            }
            if (failed_) break;
            failed_ = !FromProgram(buffer + done, want);
            done += want;
            streamAt_ += want;
        }
    }
    if (!failed_ && streamAt_ == plan_.StreamSize()) {
        // A program that grew since the plan is not the one planned.
        char extra;
        // One more byte must read as end of file.
        if (program_.Read(&extra, 1) != 0) failed_ = true;
    }
    return !failed_;
}

std::string RestartStreamOf(std::string_view program, const RestartPlan &plan) {
    if (!plan.Ok()) return "";
    StringProgram source(program);
    RestartStreamReader reader(plan, source);
    std::string stream(static_cast<size_t>(plan.StreamSize()), '\0');
    if (!reader.Read(reinterpret_cast<uint8_t *>(stream.data()), stream.size())) return "";
    return stream;
}

ResumePoint ResumePointAt(ProgramSource &program, uint64_t programOffset) {
    ResumePoint point;
    if (!program.Rewind()) return point;
    LineReader reader(program);
    SourceLine line;
    size_t changes = 0;
    while (reader.Next(&line)) {
        if (FactsOfBlock(BlockOfLine(line)).toolChange) {
            ++changes;
            point.toolChange = changes;
            point.toolChangeLine = line.number;
        }
        // The first line whose end lies past the offset holds that byte; control bytes met up to
        // there refuse the point.
        if (programOffset < line.End()) {
            if (!reader.NotText().empty()) return {};
            point.line = line.number;
            if (point.toolChangeLine > line.number) point.toolChange = 0;
            return point;
        }
    }
    return {};
}

ResumePoint ResumePointAt(std::string_view program, uint64_t programOffset) {
    StringProgram source(program);
    return ResumePointAt(source, programOffset);
}

}  // namespace nccmd
