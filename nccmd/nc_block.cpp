/*
 * Splits one NC line into letter-and-number words in a single left-to-right pass, skipping blanks
 * and parenthesised comments and stopping at ';'. A leading '%' or a '#' assignment ends the pass
 * with that block kind. A word whose value is a macro expression is kept with an empty number.
 * Anything else makes the whole line kUnreadable with a reason. Code, Has and Find then work on
 * the words kept.
 */
#include "nccmd/nc_block.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace nccmd {

namespace {

// '\r' counts as blank, so a line ending in CR still parses.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A number: an optional sign, digits and at most one point, at least one
// digit; blanks may stand between the letter and the number.
bool ReadNumber(std::string_view text, size_t *i, std::string *number) {
    size_t j = *i;
    while (j < text.size() && IsBlank(text[j])) ++j;
    // The number text starts after the blanks, so "X 12" keeps "12". A sign with no digit ("X-")
    // is no number and leaves *i where it was.
    const size_t start = j;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    bool digits = false, point = false;
    // A second point ends the number: "1.2.3" reads "1.2", and the '.' left over makes the line
    // unreadable in the caller.
    for (; j < text.size(); ++j) {
        if (IsDigit(text[j])) digits = true;
        else if (text[j] == '.' && !point) point = true;
        else break;
    }
    if (!digits) return false;
    *number = std::string(text.substr(start, j - start));
    *i = j;
    return true;
}

// A macro expression after a letter: "#100", "-#1", "[#1+2]". Leaves *i
// after it; false when there is none.
bool SkipExpression(std::string_view text, size_t *i) {
    size_t j = *i;
    while (j < text.size() && IsBlank(text[j])) ++j;
    if (j < text.size() && (text[j] == '-' || text[j] == '+')) ++j;
    if (j < text.size() && text[j] == '#') {
        // After "#[" the empty branch falls through, so the bracket loop below handles it from the
        // '['.
        ++j;
        if (j < text.size() && text[j] == '[') {
            // #[expression]
        } else {
            const size_t digits = j;
            while (j < text.size() && IsDigit(text[j])) ++j;
            if (j == digits) return false;
            *i = j;
            return true;
        }
    }
    if (j < text.size() && text[j] == '[') {
        int depth = 0;
        // Nested brackets count to the matching close: "[#1+[2]]" ends after the last ']'. An
        // unclosed '[' is no expression.
        for (; j < text.size(); ++j) {
            if (text[j] == '[') ++depth;
            if (text[j] == ']' && --depth == 0) {
                *i = j + 1;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

int NcWord::Code() const {
    if (Macro()) return -1;
    if (value < 0 || value > 10000) return -1;
    const double tenths = value * 10;
    // Only values whole in tenths pass: 54.1 gives 541, while 1.05 gives 10.5 tenths and so -1.
    if (std::fabs(tenths - std::round(tenths)) > 1e-6) return -1;
    return static_cast<int>(std::lround(tenths));
}

bool NcBlock::Has(char letter, int code) const {
    for (const NcWord &w : words) {
        if (w.letter == letter && w.Code() == code) return true;
    }
    return false;
}

const NcWord *NcBlock::Find(char letter) const {
    for (const NcWord &w : words) {
        if (w.letter == letter) return &w;
    }
    return nullptr;
}

std::string CodeText(char letter, int tenths) {
    std::string text(1, letter);
    const int whole = tenths / 10;
    // Pads single-digit whole codes: 10 gives "G01", 541 gives "G54.1", 300 gives "M30".
    if (whole < 10) text += '0';
    text += std::to_string(whole);
    if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
    return text;
}

NcBlock ParseNcBlock(std::string_view text) {
    NcBlock block;
    auto unreadable = [&block, text](std::string why) {
        std::string upper(text);
        for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The keywords are searched in the whole upper-cased line, comments included, and any
        // match overrides the reason.
        for (const char *keyword : {"GOTO", "WHILE", "IF", "THEN", "END"}) {
            if (upper.find(keyword) != std::string::npos) why = "macro statement or expression";
        }
        block.kind = BlockKind::kUnreadable;
        block.problem = std::move(why);
        block.words.clear();
        return block;
    };
    size_t i = 0;
    bool first = true;
    while (i < text.size()) {
        const char c = text[i];
        if (IsBlank(c)) {
            ++i;
            continue;
        }
        if (c == '(') {
            const size_t close = text.find(')', i);
            // An unclosed '(' drops the rest of the line.
            i = close == std::string_view::npos ? text.size() : close + 1;
            continue;
        }
        if (c == ';') break;  // end of block; the rest is a comment
        if (first && c == '%') {
            block.kind = BlockKind::kTapeMark;
            return block;
        }
        // `first` stays true after '/', so a word, '%' or ':' may still follow as the first item.
        if (first && c == '/') {
            block.optional = true;
            ++i;
            continue;
        }
        if (c == '#') {
            // "#100=2" sets a variable; anything else is a statement.
            const size_t equals = text.find('=', i);
            // Any '=' from here to the line's end makes an assignment, and words read before it
            // are dropped.
            if (equals == std::string_view::npos) return unreadable("macro statement or expression");
            block.kind = BlockKind::kAssignment;
            block.words.clear();
            return block;
        }
        // A leading ':' reads as 'O', so ":1234" becomes O1234. A later ':' is no letter and makes
        // the line unreadable.
        const char letter = first && c == ':' ? 'O' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!IsLetter(letter)) {
            const bool macro = text.find_first_of("#[]=") != std::string_view::npos;
            return unreadable(macro ? "macro statement or expression" : "not understood");
        }
        size_t j = i + 1;
        NcWord word{letter, {}, 0};
        if (ReadNumber(text, &j, &word.number)) {
            // Parsed from the written text: "02" gives 2, "-2.5" gives -2.5.
            word.value = std::strtod(word.number.c_str(), nullptr);
        } else if (!SkipExpression(text, &j)) {
            const bool macro = text.find_first_of("#[]=") != std::string_view::npos;
            return unreadable(macro ? "macro statement or expression" : "not understood");
        }
        block.words.push_back(word);
        i = j;
        first = false;
    }
    return block;
}

}  // namespace nccmd
