// A program read as a stream, a line at a time, so that planning a restart
// of a long program takes the same small amount of memory as streaming it:
// no more than one read buffer and one line's text are held at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nccmd {

// The program's bytes in order, from the first byte again after Rewind.
class ProgramSource {
public:
    virtual ~ProgramSource() = default;
    virtual bool Rewind() = 0;
    // Up to `n` bytes: the count, 0 at the end, -1 when the read failed.
    virtual int64_t Read(char *buffer, size_t n) = 0;
};

// A program already in memory (tests, the window's preview).
class StringProgram final : public ProgramSource {
public:
    explicit StringProgram(std::string_view text) : text_(text) {}
    bool Rewind() override {
        at_ = 0;
        return true;
    }
    int64_t Read(char *buffer, size_t n) override;

private:
    std::string_view text_;
    size_t at_ = 0;
};

// FNV-1a over a program's bytes: not against an adversary, only to notice
// a file edited between the plan and the send.
class ProgramHash {
public:
    void Add(unsigned char byte) { value_ = (value_ ^ byte) * 0x100000001B3ull; }
    void Add(const void *data, size_t n) {
        for (size_t i = 0; i < n; ++i) Add(static_cast<const unsigned char *>(data)[i]);
    }
    uint64_t Value() const { return value_; }

private:
    uint64_t value_ = 0xCBF29CE484222325ull;
};

// One line as the reader found it.
struct SourceLine {
    uint64_t number = 0;    // 1-based
    uint64_t offset = 0;    // of its first byte in the program
    uint64_t length = 0;    // without its ending
    uint32_t ending = 0;    // 2 for CR LF, 1 for LF or a lone CR, 0 for a last line without one
    std::string text;       // its first kMaxLineText bytes
    bool cut = false;       // longer than kMaxLineText: `text` is only its start

    uint64_t End() const { return offset + length + ending; }
};

// Past this many bytes a line's text is not kept: no NC block is this long,
// and a file that is one line does not take its size in memory.
inline constexpr size_t kMaxLineText = 4096;

// Reads lines from a source's current position. CR LF, LF and a lone CR
// each end a line. The first control byte met (other than TAB, LF, VT, FF
// and CR) is remembered: a program holding one is not text.
class LineReader {
public:
    explicit LineReader(ProgramSource &source, uint64_t startOffset = 0, uint64_t startLine = 1)
        : source_(source), offset_(startOffset), number_(startLine) {}
    // The next line; false at the end of the program or when a read failed.
    bool Next(SourceLine *line);
    bool Failed() const { return failed_; }
    uint64_t Offset() const { return offset_; }
    // "" while the lines read are text, else why not.
    const std::string &NotText() const { return notText_; }
    // The ending of the first line that had one ("" before that).
    const std::string &FirstEnding() const { return firstEnding_; }
    // A hash of every byte read so far (ProgramHash), to tell later that
    // the program is still the one read.
    uint64_t Hash() const { return hash_.Value(); }

private:
    int Peek();
    void Take() {
        hash_.Add(static_cast<unsigned char>(buffer_[at_]));
        ++at_;
        ++offset_;
    }

    ProgramSource &source_;
    char buffer_[16384];
    size_t have_ = 0, at_ = 0;
    bool end_ = false, failed_ = false;
    uint64_t offset_;
    uint64_t number_;
    std::string notText_;
    std::string firstEnding_;
    ProgramHash hash_;
};

}  // namespace nccmd
