#include "nccmd/preamble_scan.h"

#include <cmath>
#include <cstdlib>

namespace nccmd {

namespace {

constexpr double kMmPerInch = 25.4;

bool IsCycle(int code) {
    return code == 730 || code == 740 || code == 760 || (code >= 810 && code <= 890 && code % 10 == 0);
}
int AxisIndex(char letter) { return letter == 'X' ? 0 : letter == 'Y' ? 1 : letter == 'Z' ? 2 : -1; }

void AddReason(std::string *reasons, const std::string &reason) {
    if (reasons->find(reason) != std::string::npos) return;
    if (!reasons->empty()) *reasons += "; ";
    *reasons += reason;
}

void Lose(AxisPlace *axis, const Unknown &why) {
    axis->kind = AxisPlace::kLost;
    axis->text.clear();
    axis->lost = why;
}

// A line the scan cannot follow: everything it could have changed is
// unknown until the program sets it again.
void LoseAll(ModalState *s, const Unknown &why) {
    for (Unknown &group : s->lost) group = why;
    for (AxisPlace &axis : s->axes) Lose(&axis, why);
    if (s->countBroken.Known()) s->countBroken = why;
}

void Convert(AxisPlace *axis, double factor) {
    if (axis->kind != AxisPlace::kKnown) return;
    axis->value *= factor;
    axis->text.clear();
}

void SetKnown(AxisPlace *axis, double value, std::string text) {
    axis->kind = AxisPlace::kKnown;
    axis->value = value;
    axis->text = std::move(text);
    axis->lost = {};
}

// An axis word of a move: absolute or added to where the axis is.
void Move(AxisPlace *axis, const NcWord &w, bool incremental, const Unknown &here, bool isZ) {
    if (w.Macro()) return Lose(axis, {here.line, here.text, "its value is a macro expression"});
    if (!incremental) return SetKnown(axis, w.value, w.number);
    if (axis->kind == AxisPlace::kKnown) return SetKnown(axis, axis->value + w.value, "");
    // An incremental move from a place not known: X and Y stay not known,
    // but Z has left the height it was known to be clear at.
    if (isZ || axis->kind == AxisPlace::kLost) {
        Lose(axis, {here.line, here.text, "an incremental move from a place not known"});
    }
}

}  // namespace

const char *GroupName(Group group) {
    static constexpr const char *const names[kGroupCount] = {"units",         "plane",        "distance mode", "work offset",
                                             "motion mode",   "cutter compensation", "tool length offset",
                                             "return level",  "tool",         "spindle",       "coolant",
                                             "feed"};
    return names[group];
}

NcBlock BlockOfLine(const SourceLine &line) {
    if (!line.cut) return ParseNcBlock(line.text);
    NcBlock block;
    block.kind = BlockKind::kUnreadable;
    block.problem = "line longer than " + std::to_string(kMaxLineText) + " bytes: not read";
    return block;
}

RestartLineFacts FactsOfBlock(const NcBlock &block) {
    RestartLineFacts facts;
    for (const NcWord &w : block.words) {
        if (w.letter == 'M' && w.Code() == 60) facts.toolChange = true;
        if (w.letter == 'T') facts.namesTool = true;
    }
    return facts;
}

std::string ApplyLine(const NcBlock &block, const std::string &text, size_t lineNumber, ModalState *s) {
    std::string reasons;
    const auto here = [&](std::string why) { return Unknown{lineNumber, text, std::move(why)}; };
    if (block.kind == BlockKind::kTapeMark) return "";
    if (block.kind == BlockKind::kAssignment) return "macro variable set: not followed";
    if (block.kind == BlockKind::kUnreadable) {
        LoseAll(s, here(block.problem));
        return block.problem;
    }
    if (block.optional) AddReason(&reasons, "optional block ('/'): read as if it ran");

    // Calls into code the scan does not see: anything may change there.
    for (const NcWord &w : block.words) {
        const int code = w.Code();
        const bool call = (w.letter == 'M' && (code == 980 || code == 990)) ||
                          (w.letter == 'G' && (code == 650 || code == 660 || code == 661));
        const bool macroCode = (w.letter == 'G' || w.letter == 'M') && w.Macro();
        if (call || macroCode) {
            const std::string why = macroCode ? std::string(1, w.letter) + " code from a macro expression"
                                              : CodeText(w.letter, code) + " calls code the scan does not follow";
            LoseAll(s, here(why));
            return why;
        }
    }

    // T words first: the tool an M06 on the same line puts in.
    for (const NcWord &w : block.words) {
        if (w.letter == 'T') s->selectedTool = w.Macro() ? "?" : w.number;
    }
    if (block.Has('M', 60)) {
        s->tool = s->selectedTool.empty() ? "?" : s->selectedTool;
        s->toolChangeLine = lineNumber;
        s->selectedTool.clear();
        s->lost[kToolGroup] = {};
        if (s->tool == "?") {
            s->lost[kToolGroup] = here("tool change without a T word the scan can read");
            AddReason(&reasons, "tool unknown");
        }
        // The change takes the spindle up to where tools are changed, and
        // the new tool waits for its length offset.
        s->axes[2].kind = AxisPlace::kAway;
        s->axes[2].text.clear();
        s->lengthPendingSince = lineNumber;
    }

    int oneShot = -1;  // G04, G28, G30, G53 on this line
    bool lengthWord = false;
    for (const NcWord &w : block.words) {
        if (w.letter != 'G') continue;
        const int code = w.Code();
        switch (code) {
        // A motion code also ends a canned cycle; G80 ends it and leaves
        // the motion mode from before it.
        case 0: case 10: case 20: case 30:
            s->motion = code;
            s->cycle = -1;
            s->cycleLine = 0;
            s->lost[kMotionGroup] = {};
            break;
        case 800:
            s->cycle = -1;
            s->cycleLine = 0;
            break;
        case 170: case 180: case 190: s->plane = code; s->lost[kPlaneGroup] = {}; break;
        case 200: case 210:
            if (s->units >= 0 && s->units != code) {
                const double factor = code == 210 ? kMmPerInch : 1 / kMmPerInch;
                for (AxisPlace &axis : s->axes) Convert(&axis, factor);
                Convert(&s->cycleStartZ, factor);
            }
            s->units = code;
            s->lost[kUnitsGroup] = {};
            break;
        case 900: case 910: s->distance = code; s->lost[kDistanceGroup] = {}; break;
        case 540: case 550: case 560: case 570: case 580: case 590:
            if (s->workOffset != code) {
                // The same place has other numbers in another work offset:
                // Z is not known in it until the program moves Z.
                for (int i = 0; i < 2; ++i) {
                    if (s->axes[i].kind == AxisPlace::kKnown) s->axes[i].kind = AxisPlace::kAway;
                }
                if (s->axes[2].kind == AxisPlace::kKnown) {
                    Lose(&s->axes[2], here("work offset changed to " + CodeText('G', code) + " without a Z move"));
                }
            }
            s->workOffset = code;
            s->lost[kOffsetGroup] = {};
            break;
        case 400: case 410: case 420:
            s->comp = code;
            s->compLine = code == 400 ? 0 : (s->compLine != 0 ? s->compLine : lineNumber);
            s->lost[kCompGroup] = {};
            break;
        case 430: case 440: case 490:
            s->length = code;
            if (code == 490) s->h.clear();
            s->lost[kLengthGroup] = {};
            s->lengthPendingSince = 0;
            lengthWord = true;
            break;
        case 980: case 990: s->returnMode = code; s->lost[kReturnGroup] = {}; break;
        case 940: s->feedMode = code; break;
        case 40: case 280: case 300: case 530: oneShot = code; break;
        // Exact stop and the cancels of polar coordinates, scaling, rotation
        // and mirroring leave nothing to restore.
        case 90: case 150: case 500: case 501: case 690: break;
        // Path-control modes: the machine cuts the same path without them.
        case 51: case 80: case 610: case 620: case 630: case 640:
            AddReason(&reasons, CodeText('G', code) + " not restored");
            break;
        default:
            if (IsCycle(code)) {
                if (!s->InCycle()) {
                    s->cycleLine = lineNumber;
                    s->cycleStartZ = s->axes[2];
                }
                s->cycle = code;
            } else {
                const std::string name = code < 0 ? "G" + w.number : CodeText('G', code);
                if (s->frame.Known()) s->frame = here(name + " is not followed");
                AddReason(&reasons, name + " not followed: where the tool is cannot be known after it");
            }
            break;
        }
    }

    bool zWord = false, moved = false;
    for (const NcWord &w : block.words) {
        const int code = w.Code();
        switch (w.letter) {
        case 'M':
            switch (code) {
            case 0: case 10: case 20: case 300: case 60: break;  // stops, ends, the tool change above
            case 30: case 40: case 50: s->spindle = code; s->lost[kSpindleGroup] = {}; break;
            case 70: s->mist = true; s->lost[kCoolantGroup] = {}; break;
            case 80: s->flood = true; s->lost[kCoolantGroup] = {}; break;
            case 90: s->mist = s->flood = false; s->lost[kCoolantGroup] = {}; break;
            default: AddReason(&reasons, CodeText('M', code) + " not restored"); break;
            }
            break;
        case 'S':
            if (w.Macro()) s->lost[kSpindleGroup] = here("S from a macro expression");
            else s->speed = w.number, s->lost[kSpindleGroup] = {};
            break;
        case 'F':
            if (w.Macro()) s->lost[kFeedGroup] = here("F from a macro expression");
            else s->feed = w.number, s->lost[kFeedGroup] = {};
            break;
        case 'H':
            if (w.Macro()) s->lost[kLengthGroup] = here("H from a macro expression");
            else s->h = w.number;
            lengthWord = true;
            break;
        case 'D': AddReason(&reasons, "D" + w.number + " not restored (it counts only with G41 / G42)"); break;
        case 'X': case 'Y': case 'Z': zWord = zWord || w.letter == 'Z'; moved = true; break;
        case 'N': case 'O': case 'T': case 'G': case 'I': case 'J': case 'K': case 'R': case 'P': case 'Q': case 'L':
            break;
        default: {
            const std::string name = std::string(1, w.letter) + w.number;
            if (s->frame.Known()) s->frame = here("the word " + name + " is not followed");
            AddReason(&reasons, "the word " + name + " is not followed");
            break;
        }
        }
    }
    // A new length offset shifts where the tool tip is; with a Z word on
    // the line the program says where.
    if (lengthWord && !zWord && s->axes[2].kind == AxisPlace::kKnown) {
        Lose(&s->axes[2], here("tool length offset changed without a Z move"));
    }

    const bool incremental = s->distance == 910;
    if (oneShot == 40) return reasons;  // G04: X and P are the dwell
    if (oneShot == 280 || oneShot == 300 || oneShot == 530) {
        if (!moved) {
            LoseAll(s, here(CodeText('G', oneShot) + " without axes"));
            return reasons.empty() ? CodeText('G', oneShot) + " without axes" : reasons;
        }
        for (const NcWord &w : block.words) {
            const int i = AxisIndex(w.letter);
            if (i < 0) continue;
            // A machine position below machine zero is not known to be clear.
            const bool clear = oneShot != 530 || i < 2 || (!w.Macro() && w.value >= 0);
            if (clear) {
                s->axes[i].kind = AxisPlace::kAway;
                s->axes[i].text.clear();
            } else {
                Lose(&s->axes[i], here(CodeText('G', oneShot) + " Z" + w.number + " is a machine position"));
            }
        }
        return reasons;
    }
    if (!moved) return reasons;
    if (s->InCycle()) {
        // A hole: X and Y move, the tool goes down and back up to the
        // initial level (G98) or the R level (G99).
        for (const NcWord &w : block.words) {
            if (w.letter == 'R' && !w.Macro() && !incremental) s->cycleR = w.number;
            if (w.letter == 'X' || w.letter == 'Y') Move(&s->axes[AxisIndex(w.letter)], w, incremental, here(""), false);
        }
        if (incremental) {
            Lose(&s->axes[2], here("canned cycle in G91: its levels are not followed"));
        } else if (s->returnMode == 990) {
            if (s->cycleR.empty()) Lose(&s->axes[2], here("canned cycle without an R level"));
            else SetKnown(&s->axes[2], std::strtod(s->cycleR.c_str(), nullptr), s->cycleR);
        } else {
            s->axes[2] = s->cycleStartZ;
        }
        return reasons;
    }
    for (const NcWord &w : block.words) {
        const int i = AxisIndex(w.letter);
        if (i >= 0) Move(&s->axes[i], w, incremental, here(""), i == 2);
    }
    return reasons;
}

}  // namespace nccmd
