// One line of an ISO-style NC program read as words: a letter and a number
// ("G01", "X-2.5"), comments in parentheses or after ';' left out. A word
// whose value is a macro expression ("Z-#100", "X[#1+2]") is kept with no
// number, so the codes beside it still count; a line that is no list of
// words (a macro statement, another dialect) is marked as such.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nccmd {

struct NcWord {
    char letter = 0;      // upper case
    std::string number;   // as written ("02", "-2.5"); "" for a macro expression
    double value = 0;
    bool Macro() const { return number.empty(); }
    // G and M codes in tenths (G1 -> 10, G54.1 -> 541), so that G1, G01 and
    // G1.0 are one code; -1 for a macro expression or no whole code.
    int Code() const;
};

enum class BlockKind {
    kWords,       // words only (maybe none: a blank or comment line)
    kTapeMark,    // a line starting with '%'
    kAssignment,  // "#100=2": sets a variable, moves nothing
    kUnreadable,  // a macro statement (IF, GOTO, WHILE) or words this reader cannot split
};

struct NcBlock {
    BlockKind kind = BlockKind::kWords;
    std::vector<NcWord> words;
    bool optional = false;  // starts with '/': the block delete switch decides
    std::string problem;    // why a kUnreadable line is one

    bool Has(char letter, int code) const;
    const NcWord *Find(char letter) const;
};

NcBlock ParseNcBlock(std::string_view text);

// A G or M code as the preamble writes it: "G01", "M08", "G54.1".
std::string CodeText(char letter, int tenths);

}  // namespace nccmd
