// dncctl dnc restarted from a line, a tool change or a block number, against
// a simulated controller that records what the run streamed: the table of
// programs and restart points byte for byte, the preamble printed before
// sending, the journal line, refusals that send nothing, and the restart
// point offered after a run that stopped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal/journal.h"
#include "tests/cli/process.h"
#include "tests/nccmd/restart_cases.h"
#include "journal/sha256.h"
#include "tests/cli/sim_controller.h"

namespace {

using clitest::Controller;
using clitest::Describe;
using clitest::Outcome;
using clitest::SameBytes;
using clitest::Transport;
using restart_cases::Join;

std::string Hash(const std::string &bytes) { return journal::Sha256Hex(bytes.data(), bytes.size()); }

const char *Option(nccmd::RestartFrom from) {
    switch (from) {
    case nccmd::RestartFrom::kLine: return "--from-line";
    case nccmd::RestartFrom::kToolChange: return "--from-tool";
    case nccmd::RestartFrom::kBlockNumber: return "--from-block";
    }
    return "";
}

// The controller receives block 1 with CR in place of a leading '%'.
std::string AsReceived(std::string stream) {
    if (!stream.empty() && stream[0] == '%') stream[0] = '\r';
    return stream;
}

// The plan dncctl prints on stderr before it sends anything: the restored
// state and the approach apart.
std::string PrintedPlan(const restart_cases::Case &c) {
    if (c.preamble.empty()) return "dncctl: no preamble\n";
    std::string text = "dncctl: restored state:\n";
    for (const std::string &line : restart_cases::Restored(c)) text += "dncctl:   " + line + "\n";
    text += "dncctl: approach (retract G53):\n";
    for (const std::string &line : c.approach) text += "dncctl:   " + line + "\n";
    return text + "dncctl: from line " + std::to_string(c.line) + ":\n";
}

journal::Entry LastEntry(const Controller &c) {
    std::string error;
    const std::vector<journal::Entry> entries = journal::ReadAll(c.JournalPath(), &error);
    EXPECT_TRUE(error.empty()) << error;
    return entries.empty() ? journal::Entry{} : entries.back();
}

TEST(DncRestart, TableOfProgramsAndRestartPointsAsTheControllerReceivedThem) {
    Controller c(Transport::kUdp, {}, true);
    for (const restart_cases::Case &rc : restart_cases::Cases()) {
        SCOPED_TRACE(rc.name);
        const std::string file = c.Local(rc.name + ".NC", rc.program);
        const Outcome run = c.Run({"dnc", file, Option(rc.from), std::to_string(rc.number)});
        ASSERT_EQ(run.status, 0) << Describe(run);
        EXPECT_TRUE(SameBytes(clitest::ReadFile(c.CapturePath()), AsReceived(rc.stream)));
        EXPECT_NE(run.err.find("from line " + std::to_string(rc.line) + " of "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(PrintedPlan(rc)), std::string::npos) << run.err;

        const journal::Entry entry = LastEntry(c);
        EXPECT_EQ(entry.operation, journal::kDnc);
        EXPECT_EQ(entry.bytes, std::to_string(rc.stream.size()));
        EXPECT_EQ(entry.sha256, Hash(rc.stream));
        const std::string ending = rc.program.find("\r\n") != std::string::npos ? "\r\n"
                                   : rc.program.find('\n') != std::string::npos ? "\n"
                                                                                : "\r";
        EXPECT_EQ(entry.result, "Operation Successful (restart from line " + std::to_string(rc.line) +
                                    ", preamble sha256 " + Hash(Join(rc.preamble, ending)) + ")");
    }
}

// A restart of several blocks, paced by a busy controller, over each link:
// the preamble lands inside block 1 and the program follows across blocks.
class RestartOverEachLink : public ::testing::TestWithParam<Transport> {};

TEST_P(RestartOverEachLink, ALongRestartIsPacedLikeAnyRun) {
    ncsim::Options options;
    options.busyPerBlock = 2;
    Controller c(GetParam(), options, true);
    std::vector<std::string> lines(restart_cases::kMill.begin(), restart_cases::kMill.begin() + 11);  // to "G91 Y5."
    for (int i = 0; i < 200; ++i) lines.push_back("N" + std::to_string(1000 + i) + " X" + std::to_string(i) + ".5");
    lines.insert(lines.end(), restart_cases::kMill.begin() + 11, restart_cases::kMill.end());
    const std::string program = Join(lines, "\r\n");
    // Line 100 is "N1088 X88.5", with G91 from line 11 in force: the
    // stream is the one the planner plans (its preamble is checked apart).
    nccmd::RestartRequest request;
    request.from = nccmd::RestartFrom::kBlockNumber;
    request.number = 1088;
    const nccmd::RestartPlan plan = nccmd::PlanRestart(program, request);
    ASSERT_TRUE(plan.Ok()) << plan.message;
    ASSERT_EQ(plan.line, 100u);
    const std::string stream = nccmd::RestartStreamOf(program, plan);
    ASSERT_GT(stream.size(), 1024u);  // blocks 1 and 2 are paced, the last is not

    const Outcome run = c.Run({"dnc", c.Local("LONG.NC", program), "--from-block", "1088"});
    ASSERT_EQ(run.status, 0) << Describe(run);
    EXPECT_TRUE(SameBytes(clitest::ReadFile(c.CapturePath()), AsReceived(stream)));
    EXPECT_NE(run.err.find("dncctl:   G91 G01 F100.\n"), std::string::npos) << run.err;
    EXPECT_EQ(c.Sim().CurrentStats().dncBytesTaken, stream.size());
}

INSTANTIATE_TEST_SUITE_P(Links, RestartOverEachLink, ::testing::Values(Transport::kUdp, Transport::kPty),
                         [](const auto &info) { return info.param == Transport::kUdp ? "Udp" : "Pty"; });

// --preamble FILE: its lines go as given, each with the program's line
// ending, and are what dncctl prints and the journal hashes.
TEST(DncRestart, TheOperatorsPreambleIsSentAsShown) {
    Controller c(Transport::kUdp, {}, true);
    const std::string program = Join(restart_cases::kMill, "\n");
    const std::vector<std::string> preamble = {"T1 M06", "G0 G90 Z50. (SAFE HEIGHT)", "G21 G17 G54 S1200 M03"};
    const std::string preambleFile = c.Local("PRE.TXT", Join(preamble, "\r\n"));  // its own endings do not matter
    const Outcome run = c.Run({"dnc", c.Local("MILL.NC", program), "--from-line", "11", "--preamble", preambleFile});
    ASSERT_EQ(run.status, 0) << Describe(run);
    const std::string stream = "%\nO0012 (BRACKET)\n" + Join(preamble, "\n") +
                               Join({restart_cases::kMill.begin() + 10, restart_cases::kMill.end()}, "\n");
    EXPECT_TRUE(SameBytes(clitest::ReadFile(c.CapturePath()), AsReceived(stream)));
    std::string printed = "dncctl: preamble (from --preamble, 3 lines):\n";
    for (const std::string &line : preamble) printed += "dncctl:   " + line + "\n";
    EXPECT_NE(run.err.find(printed), std::string::npos) << run.err;
    EXPECT_NE(LastEntry(c).result.find("preamble sha256 " + Hash(Join(preamble, "\n")) + ")"), std::string::npos);
}

// --show prints the restored state, the approach and the program from the
// restart line apart, then the stream's first lines as sent, and sends
// nothing.
TEST(DncRestart, ShowPrintsThePlanAndSendsNothing) {
    Controller c(Transport::kUdp, {}, true);
    const std::string file = c.Local("SHOW.NC", Join(restart_cases::kIssue, "\r\n"));
    const Outcome show = c.Run({"dnc", file, "--from-line", "11", "--show"});
    ASSERT_EQ(show.status, 0) << Describe(show);
    EXPECT_NE(show.out.find("restored state:\n  G40 G49 G80\n  G21 G17 G90 G54\n  T1 M06\n  G43 H1\n  S8000 M03\n"
                            "  M09\n  M08\n  G01 F800\n"
                            "approach (retract G53):\n  G53 G00 Z0.\n  G00 X50. Y10.\n  G00 Z0.\n  G01 Z-2. F100.\n"
                            "from line 11:\n  G01 Y40.\n  G00 Z50.\n  M30\n"),
              std::string::npos)
        << show.out;
    EXPECT_NE(show.out.find("(lines end in CR LF), the first 18 lines:\n  %\n  O0001\n  G40 G49 G80\n"
                            "  G21 G17 G90 G54\n  G53 G00 Z0.\n  T1 M06\n  G43 H1\n"),
              std::string::npos)
        << show.out;
    EXPECT_NE(show.out.find("nothing was sent\n"), std::string::npos);
    // The other retract, and a refusal with the lines to restart from.
    const Outcome g28 = c.Run({"dnc", file, "--from-line", "11", "--retract", "G28", "--show"});
    EXPECT_NE(g28.out.find("approach (retract G28):\n  G91 G28 Z0.\n  G90\n  G00 X50. Y10.\n"), std::string::npos)
        << g28.out;
    const Outcome between = c.Run({"dnc", file, "--from-line", "6", "--show"});
    EXPECT_EQ(between.status, 2);
    EXPECT_NE(between.err.find("line 6 is between the tool change on line 5 and its length offset (G43 H1 Z50. M08, "
                               "line 7): the tool would cut without it; the nearest lines to restart from: line 5 "
                               "or line 7; nothing was sent"),
              std::string::npos)
        << between.err;
    EXPECT_EQ(c.Sim().CurrentStats().framesReceived, 0u);
    EXPECT_FALSE(clitest::FileExists(c.JournalPath()));
}

TEST(DncRestart, BadInputIsRefusedAndNothingIsSent) {
    Controller c(Transport::kUdp, {}, true);
    const std::string mill = c.Local("MILL.NC", Join(restart_cases::kMill, "\r\n"));
    const std::string empty = c.Local("EMPTY.TXT", "");
    const std::string percent = c.Local("PCT.TXT", "T1 M06\r\n%\r\n");
    const std::string binary = c.Local("BIN.NC", std::string("%\r\nO1\r\nG0 X1\r\n\x00\x01\x02", 17));
    const struct {
        const char *name;
        std::vector<std::string> command;
        int status;
        const char *saying;
    } cases[] = {
        {"line past the end", {"dnc", mill, "--from-line", "22"}, 2, "line 22 is past the program's end (it has 21 lines)"},
        {"no such tool change", {"dnc", mill, "--from-tool", "3"}, 2, "the program has no tool change 3"},
        {"no such block", {"dnc", mill, "--from-block", "35"}, 2, "the program has no block N35"},
        {"empty preamble, tool in use", {"dnc", mill, "--from-line", "11", "--preamble", empty}, 2,
         "the preamble is empty, but T1 is in use"},
        {"'%' in the preamble", {"dnc", mill, "--from-line", "11", "--preamble", percent}, 2, "preamble line 2: a '%'"},
        {"not text", {"dnc", binary, "--from-line", "3"}, 3, "not a text program: it holds the control byte 0x00"},
        {"missing preamble file", {"dnc", mill, "--from-line", "11", "--preamble", c.WorkPath("NONE.TXT")}, 3,
         "NONE.TXT"},
        {"line 0", {"dnc", mill, "--from-line", "0"}, 2, "--from-line wants a whole number from 1"},
        {"two restart points", {"dnc", mill, "--from-line", "3", "--from-tool", "1"}, 2, "give one of"},
        {"--show alone", {"dnc", mill, "--show"}, 2, "go with --from-line"},
        {"an unknown retract", {"dnc", mill, "--from-line", "11", "--retract", "G30"}, 2,
         "--retract wants G53 (G53 G00 Z0.) or G28"},
        {"--retract with --preamble", {"dnc", mill, "--from-line", "11", "--retract", "G28", "--preamble", empty}, 2,
         "--retract goes with the computed preamble"},
    };
    for (const auto &rc : cases) {
        SCOPED_TRACE(rc.name);
        const Outcome run = c.Run(rc.command);
        EXPECT_EQ(run.status, rc.status) << Describe(run);
        EXPECT_NE(run.err.find(rc.saying), std::string::npos) << run.err;
    }
    EXPECT_EQ(c.Sim().CurrentStats().framesReceived, 0u);
    EXPECT_FALSE(clitest::FileExists(c.CapturePath()));
}

// A run that the controller ends part-way says where it stopped and how to
// go on, as a command that repeats the link, the ID and the wait it ran
// with: run as printed, it restarts there.
class StoppedRunOverEachLink : public ::testing::TestWithParam<Transport> {};

TEST_P(StoppedRunOverEachLink, OffersTheLineAndTheToolChangeAsACommandThatWorks) {
    ncsim::Options options;
    options.abnormalAtBlock = 2;
    options.abnormalCode = 9;
    Controller c(GetParam(), options, true);
    std::vector<std::string> lines(restart_cases::kMill.begin(), restart_cases::kMill.begin() + 13);  // to "N30 T2 M06"
    for (int i = 0; i < 300; ++i) lines.push_back("X" + std::to_string(i));  // four blocks
    lines.push_back("M30");
    lines.push_back("%");
    const std::string program = Join(lines, "\r\n");
    // Block 1 (bytes 0..511) is taken; the line holding byte 512 is where
    // the run stopped.
    size_t line = 0, offset = 0;
    while (offset + lines[line].size() + 2 <= 512) offset += lines[line++].size() + 2;
    const std::string stoppedAt = std::to_string(line + 1);
    const std::string file = c.Local("STOP.NC", program);

    const Outcome run = c.Run({"--timeout", "700", "--retries", "3", "dnc", file});
    EXPECT_EQ(run.status, 5) << Describe(run);
    EXPECT_NE(run.err.find("up to line " + stoppedAt + ";"), std::string::npos) << run.err;
    std::string link;
    for (const std::string &arg : c.LinkArgs()) link += arg + " ";
    const std::string again = "dncctl " + link + "--id 1 --timeout 700 --retries 3 dnc " + file;
    const std::string hint = "to go on: " + again + " --from-line " + stoppedAt +
                             ", or --from-tool 2 (the tool change on line 13)\n";
    ASSERT_NE(run.err.find(hint), std::string::npos) << run.err;

    // The command as printed (its words have nothing to quote here).
    std::vector<std::string> words;
    std::string printed = again.substr(std::string("dncctl ").size()) + " --from-line " + stoppedAt;
    for (size_t at = 0; at != std::string::npos;) {
        const size_t space = printed.find(' ', at);
        words.push_back(printed.substr(at, space - at));
        at = space == std::string::npos ? space : space + 1;
    }
    const Outcome resumed = clitest::Run(clitest::kDncctl, words);
    EXPECT_NE(resumed.err.find("restart " + file + " from line " + stoppedAt + " of"), std::string::npos)
        << Describe(resumed);
    EXPECT_NE(LastEntry(c).result.find("(restart from line " + stoppedAt + ", preamble sha256"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Links, StoppedRunOverEachLink, ::testing::Values(Transport::kUdp, Transport::kPty),
                         [](const auto &info) { return info.param == Transport::kUdp ? "Udp" : "Pty"; });

}  // namespace
