// The restart proved on a small machine: for a table of programs (milling
// with tool changes and G43, inch and metric, G91 moves, work offsets, a
// drilling cycle, a contour in cutter compensation), every line ending
// (LF, CR LF, a lone CR), with and without '%' and the program number, and
// every line as the restart point, the original program runs on one
// machine to the start of line L, and the restart stream runs on another
// that starts somewhere else with another tool and other modes. Either the
// plan is refused for the reason the machine shows (inside compensation,
// inside a cycle, between a tool change and its G43, or a place that the
// numbers no longer name), or both machines agree there: modes, tool,
// length offset, spindle, coolant, feed and where the tool tip is; and
// every move of the restart before line L is a rapid clear of the part
// (straight up, at the top, or above the clearance) but the last, a feed
// straight down onto the point.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "nccmd/restart_stream.h"
#include "tests/nccmd/gcode_machine.h"

namespace {

using gcode_test::Machine;
using gcode_test::Move;
using nccmd::RestartError;

struct Program {
    const char *name;
    std::vector<std::string> lines;  // without '%' and program number
};

const std::vector<Program> &Programs() {
    static const std::vector<Program> programs = {
        {"mill",
         {"G21 G90 G17 G40 G49 G80", "G54", "T1 M06", "T2", "S8000 M03", "G43 H1 Z50. M08", "G00 X10. Y10.",
          "G01 Z-2. F300", "G01 X50. F800", "G01 Y40.", "G00 Z50.", "M09", "T2 M06", "S1200 M03",
          "G00 X20. Y20. (SECOND TOOL)", "G43 H2 Z30.", "M08", "G01 Z-5. F150", "X60.", "G91 Y10.", "X-20.",
          "G90 G00 Z30.", "M05 M09", "G91 G28 Z0.", "G90", "M30"}},
        {"inch offsets",
         {"G20 G17 G90", "G55", "T3 M6", "S2500 M3", "G0 X1. Y1.", "G43 H3 Z1.", "M7", "G1 Z-.1 F10.", "G91 X2. Y.5",
          "X-1.", "G90 G0 Z1.", "G56", "G0 X0 Y0", "Z.5", "G1 Z-.05 F8.", "X1.5", "G21", "G0 Z20.", "X10.", "M30"}},
        {"drilling",
         {"G21 G90 G17 G40 G49 G80 G94", "G54", "T4 M06", "S1500 M03", "G00 X0 Y0", "G43 H4 Z20. M08",
          "G99 G81 X10. Y10. Z-5. R2. F100", "X20.", "Y20.", "G98 X30. Y30.", "G80", "G00 Z20.", "X0 Y0",
          "G83 X5. Y5. Z-8. R1. F80", "G80", "X15.", "M30"}},
        {"contour",
         {"G21 G90 G17", "G54", "T5 M06", "S6000 M03", "G00 X-10. Y-10.", "G43 H5 Z10.", "G01 Z-3. F200",
          "G41 X0 Y0 F400", "Y30.", "X40.", "G02 X50. Y20. R10.", "G01 Y0", "X0", "G40 X-10. Y-10.", "G00 Z10.",
          "G53 G00 Z0.", "X30. Y30.", "M30"}},
        {"incremental Z, reference returns, lower case",
         {"G21 G90 G17 G54", "T6 M06", "S900 M03", "G00 X5. Y5.", "G43 H6 Z20.", "G91 G01 Z-22. F60", "X10.",
          "G90 G00 Z20.", "G91 G28 Z0.", "G28 X0 Y0", "G90", "T7 M06", "G00 X1. Y1.", "G43 H7 Z5.",
          "g01 z-1. f50 (lower case)", "x3. ; comment", "G00 Z5.", "M30"}},
    };
    return programs;
}

struct Line {
    size_t offset;
    std::string text;
};

// The test's own line split: CR LF, LF and a lone CR end a line.
std::vector<Line> SplitLines(const std::string &text) {
    std::vector<Line> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back({start, text.substr(start, end - start)});
        if (end == text.size()) break;
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    return lines;
}

bool HasWord(const std::string &line, char letter, int code) {
    for (size_t i = 0; i < line.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(line[i])) != letter) continue;
        size_t j = i + 1;
        while (j < line.size() && (std::isdigit(static_cast<unsigned char>(line[j])) || line[j] == '.')) ++j;
        if (j > i + 1 && std::atof(line.substr(i + 1, j - i - 1).c_str()) == code) return true;
    }
    return false;
}

// After a tool change, the G43 that the line at `from` waits for comes
// before the next tool change.
bool G43Follows(const std::vector<Line> &lines, size_t from) {
    for (size_t i = from; i < lines.size(); ++i) {
        if (HasWord(lines[i].text, 'M', 6)) return false;
        if (HasWord(lines[i].text, 'G', 43) || HasWord(lines[i].text, 'G', 44)) return true;
        if (HasWord(lines[i].text, 'G', 49)) return false;
    }
    return false;
}

// A machine that was left anywhere, with another tool and other modes.
Machine Elsewhere(bool inch) {
    Machine m;
    m.spindleAt = {-123, -45, -10};
    m.toolInSpindle = 9;
    m.h = 9;
    m.length = "G43";
    m.comp = "G41";
    m.inCycle = true;
    m.motion = "G02";
    m.distance = "G91";
    m.units = inch ? "G21" : "G20";
    m.plane = "G19";
    m.offset = "G56";
    m.speed = "1";
    m.spindle = "M04";
    m.flood = true;
    m.feed = "1";
    m.ret = "G99";
    return m;
}

bool Near(double a, double b) { return std::fabs(a - b) < 1e-3; }

// Checks one restart point; "" when it holds, else what went wrong.
std::string Check(const std::string &text, const std::vector<Line> &lines, size_t openingLines, size_t L) {
    nccmd::RestartRequest request;
    request.number = static_cast<long long>(L);
    const nccmd::RestartPlan plan = nccmd::PlanRestart(text, request);
    const std::string &lineL = lines[L - 1].text;
    const bool toolChange = HasWord(lineL, 'M', 6);
    Machine original;
    for (size_t i = 0; i + 1 < L; ++i) original.Run(lines[i].text);
    if (!original.trouble.empty()) return "the test machine cannot run the program: " + original.trouble;

    RestartError expected = RestartError::kNone;
    if (L <= openingLines) expected = RestartError::kNone;
    else if (original.comp != "G40") expected = RestartError::kInCompensation;
    else if (original.inCycle) expected = RestartError::kInCycle;
    else if (original.lengthPending && !toolChange && G43Follows(lines, L)) expected = RestartError::kBeforeLengthOffset;
    else if (!toolChange && original.spindleAt.z != 0 &&
             (!original.positioned[0] || !original.positioned[1] || !original.positioned[2])) {
        // The tool is down and some number no longer names where.
        expected = RestartError::kStateUnknown;
    }
    if (plan.error != expected) {
        return "expected error " + std::to_string(int(expected)) + ", the plan has " + std::to_string(int(plan.error)) +
               " (" + plan.message + ")";
    }
    if (!plan.Ok()) {
        if (plan.message.find("line") == std::string::npos) return "a refusal naming no line: " + plan.message;
        if (plan.safeBefore >= L || (plan.safeAfter != 0 && plan.safeAfter <= L)) return "offered lines out of place";
        return "";
    }

    // The stream: the program's opening, the preamble, then its own bytes.
    const std::string stream = nccmd::RestartStreamOf(text, plan);
    const size_t head = plan.openingBytes + plan.preambleText.size();
    if (plan.programOffset != lines[L - 1].offset) return "the restart line starts elsewhere";
    if (stream.substr(head) != text.substr(plan.programOffset)) return "the program after the preamble is not byte-exact";
    const size_t opening = std::min(openingLines, L - 1);
    const size_t openingBytes = opening == 0 ? 0 : (opening < lines.size() ? lines[opening].offset : text.size());
    if (plan.openingBytes != openingBytes || stream.substr(0, openingBytes) != text.substr(0, openingBytes)) {
        return "the opening is not the program's";
    }
    if (L <= openingLines) return plan.preamble.empty() ? "" : "a preamble inside the opening";

    Machine restart = Elsewhere(original.units == "G20");
    for (const Line &line : SplitLines(stream.substr(0, head))) restart.Run(line.text);
    if (!restart.trouble.empty()) return "the restart stream does not run: " + restart.trouble;

    // The modes the program set, as the original has them.
    const struct {
        const char *group;
        std::string a, b;
    } modes[] = {{"units", original.units, restart.units},    {"plane", original.plane, restart.plane},
                 {"distance", original.distance, restart.distance}, {"offset", original.offset, restart.offset},
                 {"return", original.ret, restart.ret},       {"feedMode", original.feedMode, restart.feedMode},
                 {"motion", original.motion, restart.motion}};
    for (const auto &mode : modes) {
        if (original.set.count(mode.group) && mode.a != mode.b) return std::string(mode.group) + ": " + mode.a + " / " + mode.b;
    }
    if (restart.comp != "G40" || restart.inCycle) return "compensation or a cycle left in force";
    if (original.length != restart.length || (original.length != "G49" && original.h != restart.h)) {
        return "length offset " + original.length + " H" + std::to_string(original.h) + " / " + restart.length + " H" +
               std::to_string(restart.h);
    }
    if (!toolChange && original.toolInSpindle != 0 && original.toolInSpindle != restart.toolInSpindle) {
        return "tool T" + std::to_string(original.toolInSpindle) + " / T" + std::to_string(restart.toolInSpindle);
    }
    const bool namesTool = lineL.find('T') != std::string::npos;
    if (!(toolChange && namesTool) && original.selected != restart.selected) {
        return "the tool the change at line L takes: " + original.selected + " / " + restart.selected;
    }
    if (!original.speed.empty() && original.speed != restart.speed) return "S " + original.speed + " / " + restart.speed;
    if (original.spindle != restart.spindle) return "spindle " + original.spindle + " / " + restart.spindle;
    if (original.mist != restart.mist || original.flood != restart.flood) return "coolant";
    if (!original.feed.empty() && original.feed != restart.feed) return "F " + original.feed + " / " + restart.feed;

    // Where the tool tip is.
    const gcode_test::Point o = original.Tip(), r = restart.Tip();
    for (int i = 0; i < 2; ++i) {
        const double a = i == 0 ? o.x : o.y, b = i == 0 ? r.x : r.y;
        if (original.positioned[i] && !Near(a, b)) return std::string("tip ") + "XY"[i] + " " + std::to_string(a) + " / " + std::to_string(b);
    }
    if (toolChange) {
        if (restart.spindleAt.z != 0) return "not at the top for the tool change";
    } else if (original.positioned[2]) {
        if (!Near(o.z, r.z)) return "tip Z " + std::to_string(o.z) + " / " + std::to_string(r.z);
    } else if (restart.spindleAt.z != 0 || original.spindleAt.z != 0) {
        return "Z not known yet, and not at the top";
    }

    // The moves: rapids clear of the part, then the feed down.
    const double clearance = o.z + (original.units == "G20" ? 2.54 : 2.0) - 1e-3;
    const std::vector<Move> &moves = restart.moves;
    const bool descends = !toolChange && original.positioned[2];
    for (size_t i = 0; i < moves.size(); ++i) {
        const Move &m = moves[i];
        const bool vertical = Near(m.from.x, m.to.x) && Near(m.from.y, m.to.y);
        if (descends && i + 1 == moves.size()) {
            if (m.rapid || !vertical || m.to.z > m.from.z || !Near(m.to.z, o.z)) return "the last move is not the feed down";
            continue;
        }
        const bool up = vertical && m.to.z >= m.from.z;
        const bool clear = std::min(m.from.z, m.to.z) >= clearance;
        if (!m.rapid || !(up || m.atTop || clear)) {
            return "move " + std::to_string(i + 1) + " goes below the clearance or feeds";
        }
    }
    if (descends && (moves.empty() || moves.back().rapid)) return "no feed down";
    return "";
}

TEST(RestartProof, EveryLineOfEveryProgramAgreesOrIsRefused) {
    size_t accepted = 0, refused = 0;
    for (const Program &program : Programs()) {
        for (const std::string ending : {"\n", "\r\n", "\r"}) {
            for (const bool framed : {true, false}) {
                std::vector<std::string> lines;
                if (framed) lines = {"%", "O1234 (PART)"};
                lines.insert(lines.end(), program.lines.begin(), program.lines.end());
                if (framed) lines.push_back("%");
                std::string text;
                for (const std::string &line : lines) text += line + ending;
                const std::vector<Line> split = SplitLines(text);
                ASSERT_EQ(split.size(), lines.size());
                for (size_t L = 1; L <= lines.size(); ++L) {
                    const std::string problem = Check(text, split, framed ? 2 : 0, L);
                    EXPECT_EQ(problem, "") << program.name << (framed ? ", framed" : "") << ", ending "
                                           << (ending == std::string("\n") ? "LF" : ending == std::string("\r") ? "CR" : "CR LF")
                                           << ", line " << L << " (" << lines[L - 1] << ")";
                    nccmd::RestartRequest request;
                    request.number = static_cast<long long>(L);
                    (nccmd::PlanRestart(text, request).Ok() ? accepted : refused) += 1;
                }
            }
        }
    }
    // Most lines of these programs are fine restart points.
    std::printf("restart points checked: %zu planned and run, %zu refused\n", accepted, refused);
    EXPECT_GT(accepted, 2 * refused);
}

}  // namespace
