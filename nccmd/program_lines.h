// An NC program in memory as the lines an editor shows: numbered from 1,
// each with the bytes that end it (CR LF, LF, a lone CR, or none for a last
// line without an ending), so a text can be cut at a line and put back
// together byte for byte. A program file is read line by line instead
// (program_source.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nccmd {

struct ProgramLine {
    size_t offset = 0;        // first byte of the line in the program
    size_t length = 0;        // the line's text, without its ending
    size_t endingLength = 0;  // 2 for CR LF, 1 for LF or a lone CR, 0 for a last line without one

    size_t End() const { return offset + length + endingLength; }
};

// The program's lines in order. CR LF, LF and a lone CR each end a line; an
// empty program has no lines, and bytes after the last ending are one more
// line.
std::vector<ProgramLine> SplitProgramLines(std::string_view program);

inline std::string_view LineText(std::string_view program, const ProgramLine &line) {
    return program.substr(line.offset, line.length);
}

// "" for a text program, else why it is not one. A program is text when it
// holds no control byte other than TAB, LF, VT, FF and CR (bytes from 0x80
// up are allowed: comments in GBK).
std::string NotTextReason(std::string_view program);

}  // namespace nccmd
