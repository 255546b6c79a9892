// The lines a restart sends before the program's restart line: the state
// the skipped lines set up (restored), and a safe way for the tool to get
// to where the restart line starts (the approach): up to a safe height,
// over the point, down to a clearance above it, then down at a plunge feed.
#pragma once

#include <string>
#include <vector>

#include "nccmd/preamble_scan.h"

namespace nccmd {

// How the approach first takes the tool up.
enum class Retract {
    kMachineZero,  // G53 G00 Z0.: machine Z zero, in one block
    kReference,    // G91 G28 Z0. then G90: the reference position
};
// "G53" / "G28" and back; false for a name that is neither.
const char *RetractName(Retract retract);
bool RetractFromName(const std::string &name, Retract *retract);
// The retract's lines.
std::vector<std::string> RetractLines(Retract retract);

enum class PreambleKind {
    kRestored,  // puts back state the skipped lines set up
    kApproach,  // moves the tool to where the restart line starts
    kGiven,     // the operator's own line
};

struct PreambleLine {
    PreambleKind kind = PreambleKind::kRestored;
    std::string text;
    bool operator==(const PreambleLine &) const = default;
};

// The clearance above the restart point's Z that the rapid down stops at,
// and the fastest plunge, in the units in force (mm unless G20).
double ClearanceFor(const ModalState &state);
double PlungeLimitFor(const ModalState &state);

// The preamble for a restart at a line with `facts` after lines that left
// `state`, in the order it is sent: the cancel codes, units / plane / G90 /
// work offset, the retract, the tool change, the length offset, spindle,
// coolant, the approach, then the motion mode, feed and distance mode the
// restart line goes on with. A restart line that changes the tool itself
// keeps its own change and gets no descent (the change takes Z up anyway).
std::vector<PreambleLine> BuildPreamble(const ModalState &state, const RestartLineFacts &facts, Retract retract);

// A number as an axis or feed word: a point always, at most four decimals.
std::string NcNumber(double value);

}  // namespace nccmd
