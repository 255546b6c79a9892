// Programs and restart points with the stream and preamble each must give,
// worked out by hand from what each skipped line does. The planner's tests check the plan against them and
// dncctl's tests check what the simulated controller received.
#pragma once

#include <string>
#include <vector>

#include "nccmd/restart_stream.h"

namespace restart_cases {

// Lines joined with `ending` after each (the last one too unless `lastEnds`
// is false).
inline std::string Join(const std::vector<std::string> &lines, const std::string &ending, bool lastEnds = true) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size() || lastEnds) text += ending;
    }
    return text;
}

// A milling program whose units, plane, distance mode, work offset, motion,
// tool, spindle, coolant and feed all change before its later lines; it
// preselects the next tool after each change.
inline const std::vector<std::string> kMill = {
    "%",                       // 1
    "O0012 (BRACKET)",         // 2
    "G21 G17 G90",             // 3
    "N10 G54 G00 X0 Y0",       // 4
    "T1 M06",                  // 5
    "T2",                      // 6
    "S1200 M03",               // 7
    "M08",                     // 8
    "N20 G01 Z-1. F100.",      // 9
    "X10.",                    // 10
    "G91 Y5.",                 // 11
    "G90 G55",                 // 12
    "N30 T2 M06",              // 13
    "T3",                      // 14
    "S3000 M04",               // 15
    "G00 X0 Y0",               // 16
    "M09",                     // 17
    "G18 G02 X5. Z0 R2.5 F50", // 18
    "N40 G01 X1",              // 19
    "M30",                     // 20
    "%",                       // 21
};

// No '%' and no program number; M6 written short, T after it, G0/G1/M3.
inline const std::vector<std::string> kShort = {
    "G20 G90",            // 1
    "T4 M6",              // 2
    "G0 X1 Y1 S800 M3",   // 3
    "G1 Z-.1 F5.",        // 4
    "(SECOND TOOL)",      // 5
    "M6 T5",              // 6
    "G1 X2",              // 7
};

// A program number without '%'; the last line has no ending.
inline const std::vector<std::string> kNumbered = {
    "O0100",          // 1
    "N1 G90 G54",     // 2
    "N2 T3 M06",      // 3
    "N3 S200 M03",    // 4
    "N4 G00 X1",      // 5
};

// The tool is selected on a line of its own before the M06 that puts it in.
inline const std::vector<std::string> kPreselect = {
    "%",       // 1
    "T5",      // 2
    "M06",     // 3
    "G0 X0",   // 4
    "T6",      // 5
    "M06",     // 6
    "G1 X1 F9",// 7
    "%",       // 8
};

// The program of the report that asked for a trustworthy restart: tool
// length offset, cancel codes, coolant on the G43 line.
inline const std::vector<std::string> kIssue = {
    "%",                         // 1
    "O0001",                     // 2
    "G21 G90 G17 G40 G49 G80",   // 3
    "G54",                       // 4
    "T1 M06",                    // 5
    "S8000 M03",                 // 6
    "G43 H1 Z50. M08",           // 7
    "G00 X10. Y10.",             // 8
    "G01 Z-2. F300",             // 9
    "G01 X50. F800",             // 10
    "G01 Y40.",                  // 11
    "G00 Z50.",                  // 12
    "M30",                       // 13
    "%",                         // 14
};

struct Case {
    std::string name;
    std::string program;
    nccmd::RestartFrom from;
    long long number;
    size_t line;                        // the restart line it must find
    std::vector<std::string> preamble;  // computed, in the order sent
    std::vector<std::string> approach;  // those of its lines that are the approach
    std::string stream;                 // as the planner builds it (a leading '%' still '%')
};

// The preamble's lines that restore state: all but the approach.
inline std::vector<std::string> Restored(const Case &c) {
    std::vector<std::string> restored;
    size_t a = 0;
    for (const std::string &line : c.preamble) {
        if (a < c.approach.size() && line == c.approach[a]) ++a;
        else restored.push_back(line);
    }
    return restored;
}

inline std::vector<Case> Cases() {
    using nccmd::RestartFrom;
    std::vector<Case> cases;
    for (const std::string ending : {"\r\n", "\n", "\r"}) {
        const auto name = [&](const char *base) {
            return base + std::string(ending == "\r\n" ? "CrLf" : ending == "\n" ? "Lf" : "Cr");
        };
        const auto tail = [&](const std::vector<std::string> &program, size_t line) {
            return Join({program.begin() + long(line) - 1, program.end()}, ending);
        };
        const std::string mill = Join(kMill, ending);
        const std::string opening = Join({"%", "O0012 (BRACKET)"}, ending);
        const auto add = [&](const char *base, const std::string &program, RestartFrom from, long long number,
                             size_t line, std::vector<std::string> pre, std::vector<std::string> approach,
                             std::string stream) {
            cases.push_back({name(base), program, from, number, line, std::move(pre), std::move(approach),
                             std::move(stream)});
        };
        {
            // The tool change, G43 H1 with the H in force, spindle, coolant;
            // over X50 Y10 (where line 11 starts), down to 2 mm above Z-2,
            // then down at the plunge feed; G01 and F800 to go on with.
            const std::vector<std::string> pre = {"G40 G49 G80", "G21 G17 G90 G54", "G53 G00 Z0.", "T1 M06",
                                                  "G43 H1",      "S8000 M03",       "M09",         "M08",
                                                  "G00 X50. Y10.", "G00 Z0.",       "G01 Z-2. F100.", "G01 F800"};
            add("IssueLine11", Join(kIssue, ending), RestartFrom::kLine, 11, 11, pre,
                {"G53 G00 Z0.", "G00 X50. Y10.", "G00 Z0.", "G01 Z-2. F100."},
                Join({"%", "O0001"}, ending) + Join(pre, ending) + tail(kIssue, 11));
        }
        {
            const std::vector<std::string> pre = {"G40 G49 G80", "G21 G17 G90 G54", "G53 G00 Z0.", "T1 M06", "T2",
                                                  "S1200 M03",   "M09",             "M08",         "G00 X10. Y0",
                                                  "G00 Z1.",     "G01 Z-1. F100.",  "G01 F100."};
            add("MillLine11", mill, RestartFrom::kLine, 11, 11, pre,
                {"G53 G00 Z0.", "G00 X10. Y0", "G00 Z1.", "G01 Z-1. F100."}, opening + Join(pre, ending) + tail(kMill, 11));
        }
        {
            // In G91 after line 11: Y is 0 + 5, and G91 comes back last.
            const std::vector<std::string> pre = {"G40 G49 G80", "G21 G17 G90 G54", "G53 G00 Z0.", "T1 M06", "T2",
                                                  "S1200 M03",   "M09",             "M08",         "G00 X10. Y5.",
                                                  "G00 Z1.",     "G01 Z-1. F100.",  "G91 G01 F100."};
            add("MillLine12", mill, RestartFrom::kLine, 12, 12, pre,
                {"G53 G00 Z0.", "G00 X10. Y5.", "G00 Z1.", "G01 Z-1. F100."}, opening + Join(pre, ending) + tail(kMill, 12));
        }
        {
            // The restart line changes the tool itself: spindle and coolant
            // still as they were, and no descent (the change goes up).
            const std::vector<std::string> pre = {"G40 G49 G80", "G21 G17 G90 G55", "G53 G00 Z0.", "S1200 M03",
                                                  "M09",         "M08",             "G01 F100."};
            add("MillTool2", mill, RestartFrom::kToolChange, 2, 13, pre, {"G53 G00 Z0."},
                opening + Join(pre, ending) + tail(kMill, 13));
        }
        {
            const std::vector<std::string> pre = {"G40 G49 G80", "G21 G18 G90 G55", "G53 G00 Z0.", "T2 M06", "T3",
                                                  "S3000 M04",   "M09",             "G00 X5. Y0",  "G00 Z2.",
                                                  "G01 Z0 F50.", "G02 F50"};
            add("MillBlock40", mill, RestartFrom::kBlockNumber, 40, 19, pre,
                {"G53 G00 Z0.", "G00 X5. Y0", "G00 Z2.", "G01 Z0 F50."}, opening + Join(pre, ending) + tail(kMill, 19));
        }
        {
            // Z not set since the tool change: the approach stays up.
            const std::vector<std::string> pre = {"G40 G49 G80", "G20 G90", "G53 G00 Z0.", "T4 M06",
                                                  "S800 M03",    "M09",     "G00 X1 Y1",   "G00"};
            add("ShortLine4", Join(kShort, ending), RestartFrom::kLine, 4, 4, pre, {"G53 G00 Z0.", "G00 X1 Y1"},
                Join(pre, ending) + tail(kShort, 4));
        }
        {
            const std::vector<std::string> pre = {"G40 G49 G80", "G20 G90", "G53 G00 Z0.", "S800 M03",
                                                  "M09",         "G00 X1 Y1", "G01 F5."};
            add("ShortTool2", Join(kShort, ending), RestartFrom::kToolChange, 2, 6, pre, {"G53 G00 Z0.", "G00 X1 Y1"},
                Join(pre, ending) + tail(kShort, 6));
        }
        {
            const std::vector<std::string> pre = {"G40 G49 G80", "G90 G54", "G53 G00 Z0.", "T3 M06", "S200 M03", "M09"};
            add("NumberedBlock4", Join(kNumbered, ending, false), RestartFrom::kBlockNumber, 4, 5, pre,
                {"G53 G00 Z0."}, "O0100" + ending + Join(pre, ending) + "N4 G00 X1");
        }
        {
            // M06 alone at the restart line takes the tool selected before
            // it, which the preamble must select again.
            const std::vector<std::string> pre = {"G40 G49 G80", "G90", "G53 G00 Z0.", "T6", "M05", "M09", "G00 X0", "G00"};
            add("PreselectTool2", Join(kPreselect, ending), RestartFrom::kToolChange, 2, 6, pre,
                {"G53 G00 Z0.", "G00 X0"}, "%" + ending + Join(pre, ending) + tail(kPreselect, 6));
        }
        // The first line: the whole program, nothing added.
        add("MillLine1", mill, RestartFrom::kLine, 1, 1, {}, {}, mill);
    }
    return cases;
}

}  // namespace restart_cases
