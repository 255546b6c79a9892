/*
 * Serves a program's bytes through ProgramSource and splits them into lines with LineReader. Peek
 * refills a fixed buffer only when it is used up, and Take hashes each consumed byte and advances
 * the offset, so Hash and Offset cover the bytes taken so far. Next builds each SourceLine from
 * these two.
 */
#include "nccmd/program_source.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace nccmd {

int64_t StringProgram::Read(char *buffer, size_t n) {
    const size_t count = std::min(n, text_.size() - at_);
    std::memcpy(buffer, text_.data() + at_, count);
    at_ += count;
    return static_cast<int64_t>(count);
}

int LineReader::Peek() {
    if (at_ == have_) {
        if (end_ || failed_) return -1;
        const int64_t got = source_.Read(buffer_, sizeof buffer_);
        if (got < 0) failed_ = true;
        // A failed read also sets end_, so later Peeks do not read again.
        if (got <= 0) {
            end_ = true;
            return -1;
        }
        have_ = static_cast<size_t>(got);
        at_ = 0;
    }
    return static_cast<unsigned char>(buffer_[at_]);
}

bool LineReader::Next(SourceLine *line) {
    if (Peek() < 0) return false;
    line->number = number_++;
    line->offset = offset_;
    line->length = 0;
    line->ending = 0;
    line->text.clear();
    line->cut = false;
    // Peek refills between bytes, so a CR ending one buffer still pairs with an LF starting the
    // next.
    for (int c = Peek(); c >= 0; c = Peek()) {
        if (c == '\n' || c == '\r') {
            Take();
            line->ending = 1;
            if (c == '\r' && Peek() == '\n') {
                Take();
                line->ending = 2;
            }
            if (firstEnding_.empty()) firstEnding_ = line->ending == 2 ? "\r\n" : c == '\r' ? "\r" : "\n";
            break;
        }
        const bool control = c < 0x20 || c == 0x7F;
        if (control && c != '\t' && c != '\v' && c != '\f' && notText_.empty()) {
            char text[80];
            std::snprintf(text, sizeof text, "it holds the control byte 0x%02X at offset %llu", c,
                          static_cast<unsigned long long>(offset_));
            notText_ = text;
        }
        // length keeps counting past kMaxLineText, so End stays right for long lines.
        if (line->text.size() < kMaxLineText) line->text.push_back(static_cast<char>(c));
        else line->cut = true;
        ++line->length;
        Take();
    }
    // A line ended by a failed read yields false rather than a line.
    return !failed_;
}

}  // namespace nccmd
