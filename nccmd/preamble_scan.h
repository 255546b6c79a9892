// Follows what the lines of a program do to an ISO-style milling
// controller (modal groups, tool, tool length offset, spindle, coolant,
// feed, and where the tool is), line by line, so that a run restarted in
// the middle can be given the state the skipped lines set up, or refused
// when that state cannot be known.
//
// Where the tool is: each axis is known (a number in the work coordinates
// and units in force), away (not programmed yet, or sent to a reference,
// machine or tool-change position: Z is then up, clear of the part), or
// lost (after something the scan cannot follow; the line that lost it is
// kept). Numbers are read as written, a number without a point as whole
// units.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "nccmd/nc_block.h"
#include "nccmd/program_source.h"

namespace nccmd {

// What the scan could not follow, and where.
struct Unknown {
    size_t line = 0;  // 0: known
    std::string text;
    std::string why;
    bool Known() const { return line == 0; }
};

struct AxisPlace {
    enum Kind { kAway, kKnown, kLost };
    Kind kind = kAway;
    double value = 0;
    std::string text;  // an absolute value as the program wrote it; "" when computed
    Unknown lost;      // kLost: why
};

// The groups the preamble restores; each can be lost on its own.
enum Group { kUnitsGroup, kPlaneGroup, kDistanceGroup, kOffsetGroup, kMotionGroup, kCompGroup, kLengthGroup,
             kReturnGroup, kToolGroup, kSpindleGroup, kCoolantGroup, kFeedGroup, kGroupCount };
const char *GroupName(Group group);

// Codes in tenths as NcWord::Code gives them; -1 while no line has set one.
struct ModalState {
    int units = -1;       // 200, 210
    int plane = -1;       // 170, 180, 190
    int distance = -1;    // 900, 910
    int workOffset = -1;  // 540 .. 590
    int motion = -1;      // 0, 10, 20, 30: what a move without a G code does outside a cycle
    int cycle = -1;       // a canned cycle in force (730, 740, 760, 810 .. 890); -1 after G80
    int comp = -1;        // 400, 410, 420
    int length = -1;      // 430, 440, 490
    std::string h;        // the H number with G43 / G44
    int returnMode = -1;  // 980, 990
    int feedMode = -1;    // 940
    std::string tool;           // put in by the last tool change; "" before any
    size_t toolChangeLine = 0;
    std::string selectedTool;   // a T word since the last change (a preselection)
    std::string speed;          // the S word's number
    int spindle = -1;           // 30, 40, 50
    bool mist = false, flood = false;
    std::string feed;           // the F word's number
    std::array<AxisPlace, 3> axes;  // X, Y, Z

    size_t compLine = 0;           // G41 / G42 in force since this line
    size_t cycleLine = 0;          // a canned cycle in force since this line
    AxisPlace cycleStartZ;         // Z where the cycle began: its initial level
    std::string cycleR;            // the R level, absolute
    size_t lengthPendingSince = 0; // a tool change whose G43 / G49 has not come yet

    std::array<Unknown, kGroupCount> lost;  // groups a line the scan could not follow left unknown
    Unknown frame;          // coordinates changed in a way not followed (G92, G52, another axis): for good
    Unknown countBroken;    // a subprogram or macro call: later tool changes cannot be counted
    bool InCycle() const { return cycleLine != 0; }
};

// What the restart line itself does, as far as the preamble cares.
struct RestartLineFacts {
    bool toolChange = false;  // it has M06: it puts in a tool itself
    bool namesTool = false;   // it has a T word
};
RestartLineFacts FactsOfBlock(const NcBlock &block);

// The words of a line as read from a program; a line too long to keep is
// not read at all.
NcBlock BlockOfLine(const SourceLine &line);

// Applies one line to the state. Returns what in it the preamble will not
// restore, each with its reason ("" when the line is wholly followed).
std::string ApplyLine(const NcBlock &block, const std::string &text, size_t lineNumber, ModalState *state);

// A line with M06, and the tool it puts in ("?" when it names none the
// scan can read).
struct ToolChange {
    size_t line = 0;
    std::string tool;
};

}  // namespace nccmd
