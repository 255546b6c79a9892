/*
 * Builds the text lines a restart sends ahead of the restart line, from the modal state the
 * skipped lines left and facts about the restart line itself. BuildPreamble appends each line
 * through Add, which drops empty text, so a line whose parts are all unset simply does not appear.
 * Join builds lines word by word in the same way. Numbers are written by NcNumber, and axis words
 * keep the program's own text when the scan kept it. The retract helpers map between Retract and
 * its G-code name and lines.
 */
#include "nccmd/restart_preamble.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace nccmd {

namespace {

constexpr double kClearanceMm = 2.0, kClearanceInch = 0.1;
constexpr double kPlungeMm = 100.0, kPlungeInch = 4.0;

void Add(std::vector<PreambleLine> *lines, PreambleKind kind, std::string text) {
    if (!text.empty()) lines->push_back({kind, std::move(text)});
}

void Join(std::string *line, const std::string &word) {
    if (word.empty()) return;
    if (!line->empty()) *line += ' ';
    *line += word;
}

// A negative code marks a mode the scan did not see; it yields an empty word, which Join then
// leaves out.
std::string Code(char letter, int tenths) { return tenths < 0 ? "" : CodeText(letter, tenths); }

std::string AxisWord(char letter, const AxisPlace &axis) {
    return std::string(1, letter) + (axis.text.empty() ? NcNumber(axis.value) : axis.text);
}

}  // namespace

const char *RetractName(Retract retract) { return retract == Retract::kReference ? "G28" : "G53"; }

// Matches regardless of case, so "g28" is accepted; on false, *retract is left as it was.
bool RetractFromName(const std::string &name, Retract *retract) {
    std::string upper = name;
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "G53") *retract = Retract::kMachineZero;
    else if (upper == "G28") *retract = Retract::kReference;
    else return false;
    return true;
}

std::vector<std::string> RetractLines(Retract retract) {
    if (retract == Retract::kReference) return {"G91 G28 Z0.", "G90"};
    return {"G53 G00 Z0."};
}

double ClearanceFor(const ModalState &state) { return state.units == 200 ? kClearanceInch : kClearanceMm; }
double PlungeLimitFor(const ModalState &state) { return state.units == 200 ? kPlungeInch : kPlungeMm; }

// Formats with four decimals, then strips trailing zeros but never the point, since '.' is not
// '0': 1.5 gives "1.5", 2 gives "2.", and -0.00001 rounds to "-0.0000", strips to "-0." and is
// written "0.".
std::string NcNumber(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", value);
    std::string number = text;
    while (number.back() == '0') number.pop_back();
    if (number == "-0.") number = "0.";
    return number;
}

std::vector<PreambleLine> BuildPreamble(const ModalState &s, const RestartLineFacts &facts, Retract retract) {
    using K = PreambleKind;
    std::vector<PreambleLine> lines;
    Add(&lines, K::kRestored, "G40 G49 G80");
    std::string modes;
    // G90 is always in the list, so this line is never empty; unset units, plane, offset, feed or
    // return modes just drop out.
    for (const std::string &code : {Code('G', s.units), Code('G', s.plane), std::string("G90"),
                                    Code('G', s.workOffset), Code('G', s.feedMode), Code('G', s.returnMode)}) {
        Join(&modes, code);
    }
    Add(&lines, K::kRestored, modes);
    for (const std::string &line : RetractLines(retract)) Add(&lines, K::kApproach, line);

    // A restart line that changes the tool does its own M06, so the tool is put back only when it
    // does not and the tool is known ("?" marks an unknown one).
    if (!facts.toolChange && !s.tool.empty() && s.tool != "?") Add(&lines, K::kRestored, "T" + s.tool + " M06");
    // A preselected tool: the next M06 expects it.
    if (!s.selectedTool.empty() && s.selectedTool != "?" && !(facts.toolChange && facts.namesTool)) {
        Add(&lines, K::kRestored, "T" + s.selectedTool);
    }
    if ((s.length == 430 || s.length == 440) && !s.h.empty()) Add(&lines, K::kRestored, Code('G', s.length) + " H" + s.h);

    // The spindle and coolant as they were, stopped and off included: the
    // machine may hold others from before the restart.
    std::string spindle = s.speed.empty() ? "" : "S" + s.speed;
    // Any spindle value other than 30 or 40, unset included, sends M05, so a spindle left turning
    // stops: speed "800" with an unset spindle gives "S800 M05".
    Join(&spindle, s.spindle == 30 || s.spindle == 40 ? Code('M', s.spindle) : "M05");
    Add(&lines, K::kRestored, spindle);
    // M09 clears coolant first unless both kinds are on, then each kind in use is turned back on:
    // mist only gives M09 then M07, and neither gives M09 alone.
    if (!(s.mist && s.flood)) Add(&lines, K::kRestored, "M09");
    if (s.mist) Add(&lines, K::kRestored, "M07");
    if (s.flood) Add(&lines, K::kRestored, "M08");

    const AxisPlace &x = s.axes[0], &y = s.axes[1], &z = s.axes[2];
    std::string over;
    if (x.kind == AxisPlace::kKnown) Join(&over, AxisWord('X', x));
    if (y.kind == AxisPlace::kKnown) Join(&over, AxisWord('Y', y));
    if (!over.empty()) Add(&lines, K::kApproach, "G00 " + over);
    // With a tool change in the restart line, or an unknown Z, no descent is sent and the tool
    // stays at the retract height.
    if (!facts.toolChange && z.kind == AxisPlace::kKnown) {
        Add(&lines, K::kApproach, "G00 Z" + NcNumber(z.value + ClearanceFor(s)));
        double plunge = PlungeLimitFor(s);
        // The plunge is the lower of the limit and the program's feed: in mm, feed "250" plunges
        // at 100 and "40" at 40. A feed of 0, or text strtod cannot read, gives 0, and the limit
        // is used instead.
        if (!s.feed.empty()) plunge = std::min(plunge, std::strtod(s.feed.c_str(), nullptr));
        if (plunge <= 0) plunge = PlungeLimitFor(s);
        Add(&lines, K::kApproach, "G01 " + AxisWord('Z', z) + " F" + NcNumber(plunge));
    }

    // The modes the restart line goes on with; the approach left G90 and
    // its own motion and feed.
    std::string resume;
    if (s.distance == 910) Join(&resume, "G91");
    // An unset (negative) motion or a code above 30 is left for the restart line to set.
    if (s.motion >= 0 && s.motion <= 30) Join(&resume, Code('G', s.motion));
    if (!s.feed.empty()) Join(&resume, "F" + s.feed);
    Add(&lines, K::kRestored, resume);
    return lines;
}

}  // namespace nccmd
