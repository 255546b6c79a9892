// The restart of a DNC run from a program line: the restart line found, the
// preamble (restored state and approach) built from the lines before it,
// the stream read back from the program, the refusals with the nearest
// lines offered, and the warnings for what is not restored.
#include "nccmd/restart_stream.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "nccmd/program_lines.h"
#include "tests/nccmd/restart_cases.h"

namespace {

using nccmd::PlanRestart;
using nccmd::PreambleKind;
using nccmd::RestartError;
using nccmd::RestartFrom;
using nccmd::RestartRequest;
using restart_cases::Join;

RestartRequest From(RestartFrom from, long long number) {
    RestartRequest request;
    request.from = from;
    request.number = number;
    return request;
}

std::vector<std::string> Texts(const std::vector<nccmd::PreambleLine> &lines) {
    std::vector<std::string> texts;
    for (const auto &line : lines) texts.push_back(line.text);
    return texts;
}

TEST(RestartStream, TableOfProgramsAndRestartPoints) {
    for (const restart_cases::Case &c : restart_cases::Cases()) {
        SCOPED_TRACE(c.name);
        const nccmd::RestartPlan plan = PlanRestart(c.program, From(c.from, c.number));
        ASSERT_TRUE(plan.Ok()) << plan.message;
        EXPECT_EQ(plan.line, c.line);
        EXPECT_EQ(Texts(plan.computedPreamble), c.preamble);
        EXPECT_EQ(Texts(plan.preamble), c.preamble);
        EXPECT_EQ(plan.LinesOf(PreambleKind::kApproach), c.approach);
        EXPECT_EQ(plan.LinesOf(PreambleKind::kRestored), restart_cases::Restored(c));
        EXPECT_EQ(nccmd::RestartStreamOf(c.program, plan), c.stream);
        EXPECT_EQ(plan.StreamSize(), c.stream.size());
        const std::string ending = c.program.find("\r\n") != std::string::npos ? "\r\n"
                                   : c.program.find('\n') != std::string::npos ? "\n"
                                                                               : "\r";
        EXPECT_EQ(plan.PreambleText(), Join(c.preamble, ending));
        EXPECT_TRUE(plan.warnings.empty()) << plan.warnings.front().line << ": " << plan.warnings.front().reason;
    }
}

TEST(RestartStream, ToolChangesAreListedWithTheirTools) {
    const std::string mill = Join(restart_cases::kMill, "\r\n");
    const nccmd::RestartPlan plan = PlanRestart(mill, From(RestartFrom::kLine, 3));
    ASSERT_EQ(plan.toolChanges.size(), 2u);
    EXPECT_EQ(plan.toolChanges[0].line, 5u);
    EXPECT_EQ(plan.toolChanges[0].tool, "1");
    EXPECT_EQ(plan.toolChanges[1].line, 13u);
    EXPECT_EQ(plan.toolChanges[1].tool, "2");
    EXPECT_EQ(plan.toolChangeCount, 2u);
    EXPECT_EQ(plan.lineCount, 21u);
}

// Refused, with the reason and the line that makes it so, and the nearest
// lines where a restart goes: inside compensation, inside a cycle, between
// a tool change and its G43, and where the scan lost track of the tool,
// the offsets or where the tool is.
TEST(RestartStream, UnsafeRestartPointsAreRefusedWithTheNearestSafeLines) {
    const std::vector<std::string> base = {
        "G21 G90 G17 G54",   // 1
        "T1 M06",            // 2
        "G00 X0 Y0",         // 3
        "G43 H1 Z10.",       // 4
        "S1000 M03",         // 5
    };
    const struct {
        const char *name;
        std::vector<std::string> more;  // lines 6 on
        long long line;
        RestartError error;
        const char *saying;
        size_t before, after;
    } cases[] = {
        {"cutter compensation", {"G01 Z-1. F100", "G41 D1 X5. Y5.", "X20.", "Y20.", "G40 X0 Y0", "G00 Z10."}, 9,
         RestartError::kInCompensation, "inside cutter compensation (G41 from line 7)", 7, 11},
        {"canned cycle", {"G99 G81 X5. Y5. Z-3. R1. F50", "X10.", "X15.", "G80", "G00 Z10."}, 8,
         RestartError::kInCycle, "inside a canned cycle (G81 from line 6", 6, 10},
        {"between the tool change and its G43", {"G00 Z10.", "T2 M06", "G00 X5. Y5.", "G43 H2 Z10.", "G01 Z-1. F90"},
         8, RestartError::kBeforeLengthOffset,
         "between the tool change on line 7 and its length offset (G43 H2 Z10., line 9)", 7, 9},
        // Until the program gives Z again.
        {"macro value", {"G00 Z#101", "G01 Z-1. F100", "X10."}, 7, RestartError::kStateUnknown,
         "(Z) is not known after line 6 (G00 Z#101): its value is a macro expression", 6, 8},
        {"macro statement", {"IF [#1 GT 2] GOTO 20", "G01 X5.", "G00 Z5."}, 7, RestartError::kStateUnknown,
         "units not known after line 6 (IF [#1 GT 2] GOTO 20): macro statement or expression", 6, 0},
        {"subprogram call", {"M98 P1000", "G01 X5.", "Z-1."}, 7, RestartError::kStateUnknown,
         "after line 6 (M98 P1000): M98 calls code the scan does not follow", 6, 0},
        {"G28 without axes", {"G28", "G01 X5."}, 7, RestartError::kStateUnknown, "line 6 (G28): G28 without axes", 6, 0},
        {"G53 without axes", {"G53", "G01 X5."}, 7, RestartError::kStateUnknown, "line 6 (G53): G53 without axes", 6, 0},
        // For good: no later line says where the shifted coordinates are.
        {"coordinate shift", {"G92 X0 Y0", "G01 X5.", "G90 G00 X1. Y1. Z10.", "X2."}, 9, RestartError::kStateUnknown,
         "after line 6 (G92 X0 Y0): G92 is not followed", 6, 0},
        {"fourth axis", {"G00 A90.", "G01 X5."}, 7, RestartError::kStateUnknown, "the word A90. is not followed", 6, 0},
        {"tool from a macro", {"G00 Z50.", "T#1 M06", "G43 H1 Z10.", "G00 X1. Y1."}, 9, RestartError::kStateUnknown,
         "tool not known after line 7 (T#1 M06)", 7, 0},
        {"tool change without a T", {"G00 Z50.", "M06", "G43 H1 Z10.", "G00 X1. Y1."}, 9, RestartError::kStateUnknown,
         "tool not known after line 7 (M06)", 7, 0},
        {"work offset changed, Z down", {"G01 Z-1. F100", "G55", "G01 X5."}, 8, RestartError::kStateUnknown,
         "work offset changed to G55 without a Z move", 7, 0},
        {"Z down, X never set", {"G00 G49 Z5.", "G91 G28 X0", "G90 G01 Y3. F100"}, 8, RestartError::kStateUnknown,
         "(X) is not known", 7, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = base;
        lines.insert(lines.end(), c.more.begin(), c.more.end());
        const std::string program = Join(lines, "\n");
        const nccmd::RestartPlan plan = PlanRestart(program, From(RestartFrom::kLine, c.line));
        EXPECT_EQ(plan.error, c.error) << plan.message;
        EXPECT_NE(plan.message.find(c.saying), std::string::npos) << plan.message;
        EXPECT_EQ(plan.safeBefore, c.before) << plan.message;
        EXPECT_EQ(plan.safeAfter, c.after) << plan.message;
        EXPECT_TRUE(plan.preambleText.empty());
        // The operator who gives the whole preamble takes on what the scan
        // could not know; compensation, cycles and the G43 wait stay refused.
        RestartRequest given = From(RestartFrom::kLine, c.line);
        given.preamble = std::vector<std::string>{"G40 G49 G80", "T1 M06", "G43 H1 Z50."};
        const nccmd::RestartPlan withPreamble = PlanRestart(program, given);
        EXPECT_EQ(withPreamble.error, c.error == RestartError::kStateUnknown ? RestartError::kNone : c.error)
            << withPreamble.message;
    }
}

// Every skipped code the preamble does not restore is named, with the
// first line that had it and how many more did; nothing goes silently.
TEST(RestartStream, WhatIsNotRestoredIsNamed) {
    const std::vector<std::string> lines = {
        "G21 G90 G17 G54",   // 1
        "#100=5",            // 2
        "T1 M06",            // 3
        "G43 H1 Z50.",       // 4
        "M19",               // 5
        "G61",               // 6
        "/M08",              // 7
        "G00 X0 Y0 D2",      // 8
        "M19",               // 9
        "M19",               // 10
        "G64 X1.",           // 11
        "X2.",               // 12
    };
    const nccmd::RestartPlan plan = PlanRestart(Join(lines, "\n"), From(RestartFrom::kLine, 12));
    ASSERT_TRUE(plan.Ok()) << plan.message;
    const std::vector<std::tuple<size_t, std::string, size_t>> expected = {
        {2, "macro variable set: not followed", 0},
        {5, "M19 not restored", 2},
        {6, "G61 not restored", 0},
        {7, "optional block ('/'): read as if it ran", 0},
        {8, "D2 not restored (it counts only with G41 / G42)", 0},
        {11, "G64 not restored", 0},
    };
    ASSERT_EQ(plan.warnings.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(plan.warnings[i].line, std::get<0>(expected[i]));
        EXPECT_EQ(plan.warnings[i].text, lines[std::get<0>(expected[i]) - 1]);
        EXPECT_EQ(plan.warnings[i].reason, std::get<1>(expected[i]));
        EXPECT_EQ(plan.warnings[i].more, std::get<2>(expected[i]));
    }
    // The optional block's coolant counts, as the warning says.
    EXPECT_EQ(plan.LinesOf(PreambleKind::kRestored),
              (std::vector<std::string>{"G40 G49 G80", "G21 G17 G90 G54", "T1 M06", "G43 H1", "M05", "M09", "M08",
                                        "G00"}));
}

// A tool change the scan cannot count past: inside a subprogram the count
// may be wrong, so the Kth tool change is refused and the line offered.
TEST(RestartStream, ToolChangesAfterASubprogramCallAreNotCounted) {
    const std::string program = Join({"T1 M06", "M98 P100", "T2 M06", "G00 X1."}, "\n");
    const nccmd::RestartPlan plan = PlanRestart(program, From(RestartFrom::kToolChange, 2));
    EXPECT_EQ(plan.error, RestartError::kToolCountUnknown);
    EXPECT_NE(plan.message.find("line 2 (M98 P100)"), std::string::npos) << plan.message;
    EXPECT_NE(plan.message.find("is line 3"), std::string::npos) << plan.message;
    EXPECT_TRUE(PlanRestart(program, From(RestartFrom::kToolChange, 1)).Ok());
    // By its line it is refused all the same, for what the subprogram may
    // have changed, unless the operator gives the whole preamble.
    EXPECT_EQ(PlanRestart(program, From(RestartFrom::kLine, 3)).error, RestartError::kStateUnknown);
    RestartRequest given = From(RestartFrom::kLine, 3);
    given.preamble = std::vector<std::string>{"G40 G49 G80", "G21 G90 G17 G54"};
    EXPECT_TRUE(PlanRestart(program, given).Ok());
}

TEST(RestartStream, TheRetractIsTheOperatorsChoice) {
    const std::string program = Join(restart_cases::kIssue, "\n");
    RestartRequest request = From(RestartFrom::kLine, 11);
    request.retract = nccmd::Retract::kReference;
    const nccmd::RestartPlan plan = PlanRestart(program, request);
    ASSERT_TRUE(plan.Ok()) << plan.message;
    EXPECT_EQ(plan.LinesOf(PreambleKind::kApproach),
              (std::vector<std::string>{"G91 G28 Z0.", "G90", "G00 X50. Y10.", "G00 Z0.", "G01 Z-2. F100."}));
    nccmd::Retract retract;
    EXPECT_TRUE(nccmd::RetractFromName("g28", &retract));
    EXPECT_EQ(retract, nccmd::Retract::kReference);
    EXPECT_FALSE(nccmd::RetractFromName("G30", &retract));
}

// Inch programs get an inch clearance and plunge; a units change on the
// way converts where the tool is.
TEST(RestartStream, TheApproachIsInTheUnitsInForce) {
    const std::vector<std::string> lines = {"G20 G90 G54", "T1 M06", "G43 H1 Z1.", "G00 X1. Y2.", "G01 Z-.1 F20.",
                                            "G21", "G01 X30."};
    const nccmd::RestartPlan inch = PlanRestart(Join(lines, "\n"), From(RestartFrom::kLine, 6));
    ASSERT_TRUE(inch.Ok()) << inch.message;
    EXPECT_EQ(inch.LinesOf(PreambleKind::kApproach),
              (std::vector<std::string>{"G53 G00 Z0.", "G00 X1. Y2.", "G00 Z0.", "G01 Z-.1 F4."}));
    const nccmd::RestartPlan metric = PlanRestart(Join(lines, "\n"), From(RestartFrom::kLine, 7));
    ASSERT_TRUE(metric.Ok()) << metric.message;
    EXPECT_EQ(metric.LinesOf(PreambleKind::kApproach),
              (std::vector<std::string>{"G53 G00 Z0.", "G00 X25.4 Y50.8", "G00 Z-0.54", "G01 Z-2.54 F20."}));
}

TEST(RestartStream, TheOperatorsPreambleIsSentAsGivenWithTheProgramsLineEnding) {
    const std::string mill = Join(restart_cases::kMill, "\n");
    RestartRequest request = From(RestartFrom::kLine, 11);
    request.preamble = std::vector<std::string>{"T1 M06", "G0 Z50. (SAFE)", "G21 G90 G54 S1200 M03"};
    const nccmd::RestartPlan plan = PlanRestart(mill, request);
    ASSERT_TRUE(plan.Ok()) << plan.message;
    EXPECT_EQ(nccmd::RestartStreamOf(mill, plan),
              "%\nO0012 (BRACKET)\nT1 M06\nG0 Z50. (SAFE)\nG21 G90 G54 S1200 M03\n" +
                  Join({restart_cases::kMill.begin() + 10, restart_cases::kMill.end()}, "\n"));
    EXPECT_EQ(plan.LinesOf(PreambleKind::kGiven).size(), 3u);
    EXPECT_EQ(plan.computedPreamble.size(), 12u);  // still there to compare with
}

TEST(RestartStream, BadInputIsRefusedWithNothingToSend) {
    const std::string mill = Join(restart_cases::kMill, "\r\n");
    auto with = [](RestartRequest request, std::vector<std::string> preamble) {
        request.preamble = std::move(preamble);
        return request;
    };
    const struct {
        const char *name;
        std::string program;
        RestartRequest request;
        RestartError error;
        const char *saying;
    } cases[] = {
        {"line 0", mill, From(RestartFrom::kLine, 0), RestartError::kNoSuchLine, "numbered from 1"},
        {"line past the end", mill, From(RestartFrom::kLine, 22), RestartError::kNoSuchLine, "has 21 lines"},
        {"no such tool change", mill, From(RestartFrom::kToolChange, 3), RestartError::kNoSuchToolChange,
         "no tool change 3 (it has 2"},
        {"tool change 0", mill, From(RestartFrom::kToolChange, 0), RestartError::kNoSuchToolChange, "no tool change 0"},
        {"no tool change at all", Join(restart_cases::kNumbered, "\n"), From(RestartFrom::kToolChange, 2),
         RestartError::kNoSuchToolChange, "it has 1"},
        {"no such block", mill, From(RestartFrom::kBlockNumber, 99), RestartError::kNoSuchBlock, "no block N99"},
        {"block number twice", "N10 G0 X0\nN20 X1\nN10 X2\n", From(RestartFrom::kBlockNumber, 10),
         RestartError::kBlockNumberRepeats, "(1, 3)"},
        {"empty preamble, tool in use", mill, with(From(RestartFrom::kLine, 11), {}), RestartError::kEmptyPreamble,
         "T1 is in use from the tool change on line 5"},
        {"blank preamble, tool in use", mill, with(From(RestartFrom::kLine, 11), {"", "  "}),
         RestartError::kEmptyPreamble, "preamble is empty"},
        {"'%' in the preamble", mill, with(From(RestartFrom::kLine, 11), {"T1 M06", "%"}), RestartError::kBadPreamble,
         "preamble line 2: a '%'"},
        {"control byte in the preamble", mill, with(From(RestartFrom::kLine, 11), {"T1 M06\x01"}),
         RestartError::kBadPreamble, "control byte 0x01"},
        {"preamble inside the opening", mill, with(From(RestartFrom::kLine, 2), {"G90"}), RestartError::kBadPreamble,
         "before its program number"},
        {"not text", std::string("%\r\nO1\r\nG0\0X1\r\n", 15), From(RestartFrom::kLine, 2), RestartError::kNotText,
         "control byte 0x00 at offset 9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const nccmd::RestartPlan plan = PlanRestart(c.program, c.request);
        EXPECT_EQ(plan.error, c.error);
        EXPECT_NE(plan.message.find(c.saying), std::string::npos) << plan.message;
        EXPECT_TRUE(plan.PreambleText().empty());
        EXPECT_TRUE(nccmd::RestartStreamOf(c.program, plan).empty());
    }
}

// An empty preamble the operator confirmed, and one where no tool is in
// use, are sent: the program's opening, then the program from the line.
TEST(RestartStream, AnEmptyPreambleGoesWhenConfirmedOrWhenNoToolIsInUse) {
    const std::string mill = Join(restart_cases::kMill, "\r\n");
    RestartRequest request = From(RestartFrom::kLine, 11);
    request.preamble = std::vector<std::string>{};
    request.emptyPreambleConfirmed = true;
    nccmd::RestartPlan plan = PlanRestart(mill, request);
    ASSERT_TRUE(plan.Ok()) << plan.message;
    EXPECT_EQ(nccmd::RestartStreamOf(mill, plan),
              "%\r\nO0012 (BRACKET)\r\n" + Join({restart_cases::kMill.begin() + 10, restart_cases::kMill.end()}, "\r\n"));

    request.emptyPreambleConfirmed = false;
    request.number = 4;  // before the first tool change
    plan = PlanRestart(mill, request);
    ASSERT_TRUE(plan.Ok()) << plan.message;
    EXPECT_FALSE(plan.toolInUse);
    EXPECT_EQ(nccmd::RestartStreamOf(mill, plan).substr(0, 25), "%\r\nO0012 (BRACKET)\r\nN10 G");
}

// The stream is read from the program again as it goes: a program that
// changed size since the plan, or whose lines before the restart line
// changed, fails the read instead of sending a mix.
TEST(RestartStream, AProgramThatChangedSinceThePlanIsNotSent) {
    const std::string mill = Join(restart_cases::kMill, "\n");
    const nccmd::RestartPlan plan = PlanRestart(mill, From(RestartFrom::kLine, 11));
    ASSERT_TRUE(plan.Ok());
    std::string sameSize = mill;
    sameSize[sameSize.find("G21")] = 'X';  // an edit before the restart line, same size
    for (const std::string &changed : {mill + "X1.\n", mill.substr(0, mill.size() - 3), sameSize}) {
        nccmd::StringProgram source(changed);
        nccmd::RestartStreamReader reader(plan, source);
        std::string stream(plan.StreamSize(), '\0');
        EXPECT_FALSE(reader.Read(reinterpret_cast<uint8_t *>(stream.data()), stream.size()));
    }
    // Read in pieces of any size, the stream is the same.
    nccmd::StringProgram source(mill);
    nccmd::RestartStreamReader reader(plan, source);
    std::string pieces;
    for (size_t n = 1; pieces.size() < plan.StreamSize(); n = n % 7 + 1) {
        uint8_t buffer[8];
        const size_t take = std::min<size_t>(n, plan.StreamSize() - pieces.size());
        ASSERT_TRUE(reader.Read(buffer, take));
        pieces.append(reinterpret_cast<char *>(buffer), take);
    }
    EXPECT_EQ(pieces, nccmd::RestartStreamOf(mill, plan));
}

// After a stopped run: the line holding the first byte the controller did
// not take, and the tool change at or before it; stream offsets of a
// restart run map back into the program.
TEST(RestartStream, WhereAStoppedRunCanGoOn) {
    const std::string mill = Join(restart_cases::kMill, "\r\n");
    const auto offsetOfLine = [&](size_t line) {
        size_t offset = 0;
        for (size_t i = 0; i + 1 < line; ++i) offset += restart_cases::kMill[i].size() + 2;
        return offset;
    };
    const struct {
        size_t offset;
        size_t line, toolChange, toolChangeLine;
    } cases[] = {
        {0, 1, 0, 0},
        {offsetOfLine(5) - 1, 4, 0, 0},  // the CR LF ending line 4
        {offsetOfLine(5), 5, 1, 5},
        {offsetOfLine(15) + 3, 15, 2, 13},
        {mill.size() - 1, 21, 2, 13},
        {mill.size(), 0, 0, 0},  // all taken
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset));
        const nccmd::ResumePoint point = nccmd::ResumePointAt(mill, c.offset);
        EXPECT_EQ(point.line, c.line);
        EXPECT_EQ(point.toolChange, c.toolChange);
        EXPECT_EQ(point.toolChangeLine, c.toolChangeLine);
    }

    const nccmd::RestartPlan plan = PlanRestart(mill, From(RestartFrom::kLine, 15));
    ASSERT_TRUE(plan.Ok());
    EXPECT_EQ(plan.ProgramOffsetOf(3), 3u);
    EXPECT_EQ(plan.ProgramOffsetOf(plan.openingBytes + 1), offsetOfLine(15));
    EXPECT_EQ(plan.ProgramOffsetOf(plan.openingBytes + plan.preambleText.size() + 7), offsetOfLine(15) + 7);
}

TEST(ProgramLines, CrLfLfAndALoneCrEachEndALine) {
    const std::string text = "%\r\nG0\rX1\nM30";
    const std::vector<nccmd::ProgramLine> lines = nccmd::SplitProgramLines(text);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(nccmd::LineText(text, lines[0]), "%");
    EXPECT_EQ(lines[0].endingLength, 2u);
    EXPECT_EQ(nccmd::LineText(text, lines[1]), "G0");
    EXPECT_EQ(lines[1].endingLength, 1u);
    EXPECT_EQ(nccmd::LineText(text, lines[2]), "X1");
    EXPECT_EQ(nccmd::LineText(text, lines[3]), "M30");
    EXPECT_EQ(lines[3].endingLength, 0u);
    EXPECT_TRUE(nccmd::SplitProgramLines("").empty());
    EXPECT_EQ(nccmd::SplitProgramLines("G0\n").size(), 1u);
    EXPECT_EQ(nccmd::SplitProgramLines("G0\r\r\n").size(), 2u);

    // The planner's reader counts the same lines, across its buffer too.
    std::string program;
    for (int i = 0; i < 5000; ++i) program += (i % 3 == 0 ? "G0 X1\r" : i % 3 == 1 ? "G1 Y2\n" : "G1 Z3\r\n");
    nccmd::StringProgram source(program);
    nccmd::LineReader reader(source);
    nccmd::SourceLine line;
    const std::vector<nccmd::ProgramLine> split = nccmd::SplitProgramLines(program);
    size_t n = 0;
    while (reader.Next(&line)) {
        ASSERT_LT(n, split.size());
        EXPECT_EQ(line.offset, split[n].offset);
        EXPECT_EQ(line.ending, split[n].endingLength);
        ++n;
    }
    EXPECT_EQ(n, 5000u);
    EXPECT_EQ(reader.FirstEnding(), "\r");
}

// Programs of random words, junk and line endings, every restart point:
// a plan is refused or its stream is the opening, the preamble and the
// program from the restart line, byte for byte.
TEST(RestartStream, AnyProgramGivesAWellFormedPlanOrARefusal) {
    const char *pieces[] = {"%", "O12", "G1", "G01", "X-1.5", "T3", "M6", "M06", "S900", "M3", "F.5", "N10", "N20",
                            "#1=2", "(C ; D)", ";X", "/", "G54.1", "M98 P1", "IF[", "\xB0\xA1", " ", "\t", "\r",
                            "\r\n", "\n", "\n", "", "G41", "G40", "G81 R1. Z-1.", "G80", "G43 H2", "Z-2.", "G91"};
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int round = 0; round < 300; ++round) {
        std::string program;
        const int count = int(next() % 40);
        for (int i = 0; i < count; ++i) program += pieces[next() % std::size(pieces)];
        const size_t lines = nccmd::SplitProgramLines(program).size();
        for (RestartFrom from : {RestartFrom::kLine, RestartFrom::kToolChange, RestartFrom::kBlockNumber}) {
            for (long long n = 0; n <= static_cast<long long>(lines) + 1; ++n) {
                const nccmd::RestartPlan plan = PlanRestart(program, From(from, from == RestartFrom::kBlockNumber ? n * 10 : n));
                if (!plan.Ok()) {
                    EXPECT_FALSE(plan.message.empty());
                    continue;
                }
                ASSERT_GE(plan.line, 1u);
                ASSERT_LE(plan.line, lines);
                const std::string stream = nccmd::RestartStreamOf(program, plan);
                ASSERT_EQ(stream.size(), plan.StreamSize());
                EXPECT_EQ(stream.substr(0, plan.openingBytes), program.substr(0, plan.openingBytes));
                EXPECT_EQ(stream.substr(plan.openingBytes, plan.preambleText.size()), plan.preambleText);
                EXPECT_EQ(stream.substr(plan.openingBytes + plan.preambleText.size()), program.substr(plan.programOffset));
                EXPECT_LE(plan.openingBytes, plan.programOffset);
            }
        }
    }
}

}  // namespace
