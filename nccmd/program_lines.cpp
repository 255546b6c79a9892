/*
 * Splits an in-memory program into line records that keep each line's ending length, so offsets
 * and endings rebuild the text byte for byte, and names the first control byte that makes a
 * program not text.
 */
#include "nccmd/program_lines.h"

#include <cstdio>

namespace nccmd {

std::vector<ProgramLine> SplitProgramLines(std::string_view program) {
    std::vector<ProgramLine> lines;
    size_t start = 0;
    while (start < program.size()) {
        const size_t end = program.find_first_of("\r\n", start);
        ProgramLine line;
        line.offset = start;
        if (end == std::string_view::npos) {
            line.length = program.size() - start;
        } else {
            line.length = end - start;
            // A CR counts as CR LF only when an LF follows at once: for "X1\rY2" the first line
            // gets endingLength 1, and the next starts at offset 3.
            const bool crlf = program[end] == '\r' && end + 1 < program.size() && program[end + 1] == '\n';
            line.endingLength = crlf ? 2 : 1;
        }
        lines.push_back(line);
        start = line.End();
    }
    return lines;
}

std::string NotTextReason(std::string_view program) {
    for (size_t i = 0; i < program.size(); ++i) {
        const auto byte = static_cast<unsigned char>(program[i]);
        const bool control = byte < 0x20 || byte == 0x7F;
        if (control && byte != '\t' && byte != '\n' && byte != '\v' && byte != '\f' && byte != '\r') {
            char text[80];
            std::snprintf(text, sizeof text, "it holds the control byte 0x%02X at offset %zu", byte, i);
            return text;
        }
    }
    return "";
}

}  // namespace nccmd
