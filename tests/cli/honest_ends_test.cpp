// What dncctl says at the end of a command: a change whose answer came too
// late judged by the listing or the read-back, refusals explained, failures
// explained with what to check, a stopped transfer's last progress line,
// and a restore refused for a hand-edited file.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal/sha256.h"
#include "tests/cli/process.h"
#include "tests/cli/sim_controller.h"

namespace {

namespace fs = std::filesystem;
using clitest::Controller;
using clitest::Describe;
using clitest::Outcome;
using clitest::RandomBytes;
using clitest::Transport;

bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Every try waits 150 ms and is repeated once: the late answers (1500 ms)
// come long after dncctl gave up on them.
std::vector<std::string> Impatient(std::vector<std::string> command) {
    std::vector<std::string> args{"--timeout", "150", "--retries", "1"};
    args.insert(args.end(), command.begin(), command.end());
    return args;
}

class LateAnswers : public ::testing::TestWithParam<Transport> {};

// The controller makes each change and answers after the sender gave up:
// the listing (or, for an upload, the read-back) shows it was done.
TEST_P(LateAnswers, AChangeWhoseAnswerCameTooLateIsJudgedByWhatTheControllerHolds) {
    const std::string upload = RandomBytes(1300, 5);
    const struct {
        const char *what;
        std::function<void(Controller &)> prepare;
        std::vector<std::string> command;
        int status;
        std::vector<std::string> said;
        std::function<bool(Controller &)> effect;
    } cases[] = {
        {"mkdir", [](Controller &c) { fs::create_directory(c.RootPath("PRG")); }, {"mkdir", "/PRG/NEWD"}, 0,
         {"no answer to creating the folder \\PRG\\NEWD (0xff,Overtime Error 代码5f)",
          "the listing of \\PRG\\ shows NEWD: done"},
         [](Controller &c) { return fs::is_directory(c.RootPath("PRG/NEWD")); }},
        {"rmdir", [](Controller &c) { fs::create_directories(c.RootPath("NEW2")); }, {"rmdir", "/NEW2"}, 0,
         {"no answer to deleting the folder \\NEW2", "the listing of \\ does not show NEW2: done"},
         [](Controller &c) { return !fs::exists(c.RootPath("NEW2")); }},
        {"rm", [](Controller &c) { clitest::WriteFile(c.RootPath("O1.NC"), "G0\r\n"); }, {"rm", "/O1.NC"}, 0,
         {"no answer to deleting \\O1.NC", "does not show O1.NC: done"},
         [](Controller &c) { return !fs::exists(c.RootPath("O1.NC")); }},
        {"put", [](Controller &) {}, {"put", "", "/NEW.NC"}, 0,
         {"no answer to the last block of \\NEW.NC (0xff,Overtime Error 代码5f)",
          "reading it back shows the whole file, 1300 bytes, the same as", ": done"},
         [&](Controller &c) { return clitest::ReadFile(c.RootPath("NEW.NC")) == upload; }},
        {"put empty", [](Controller &) {}, {"put", "", "/EMPTY.NC"}, 0,
         {"no answer to the last block of \\EMPTY.NC", "the whole file, 0 bytes", ": done"},
         [](Controller &c) { return fs::exists(c.RootPath("EMPTY.NC")); }},
        // A name the controller refuses is not made: the late refusal is
        // still a failure, and the listing says it is not there.
        {"mkdir refused", [](Controller &) {}, {"mkdir", "/TOOLONGNAME"}, 1,
         {"dncctl: 0xff,Overtime Error 代码5f\n", "the listing of \\ does not show TOOLONGNAME: not done"},
         [](Controller &c) { return !fs::exists(c.RootPath("TOOLONGNAME")); }},
        // The listing before the command shows the change made already: a
        // lost answer then did nothing, and is not called done.
        {"rm of a missing file", [](Controller &) {}, {"rm", "/MISSING.NC"}, 1,
         {"dncctl: 0xff,Overtime Error 代码5f\n",
          "the listing of \\ did not show MISSING.NC already before: nothing was changed"},
         [](Controller &) { return true; }},
        {"mkdir of a folder there", [](Controller &c) { fs::create_directory(c.RootPath("OLD")); }, {"mkdir", "/OLD"}, 1,
         {"the listing of \\ showed OLD already before: nothing was changed"},
         [](Controller &c) { return fs::is_directory(c.RootPath("OLD")); }},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        ncsim::Options options;
        options.lateChangeMs = 1500;
        Controller c(GetParam(), options);
        k.prepare(c);
        std::vector<std::string> command = k.command;
        if (command[0] == "put") command[1] = c.Local("up.nc", std::string(k.what) == "put" ? upload : "");
        const Outcome run = c.Run(Impatient(command));
        EXPECT_EQ(run.status, k.status) << Describe(run);
        for (const std::string &part : k.said) EXPECT_TRUE(Has(run.err, part)) << run.err;
        EXPECT_TRUE(k.effect(c));
        std::string error;
        const auto entries = journal::ReadAll(c.JournalPath(), &error);
        ASSERT_EQ(entries.size(), 1u) << error;
        EXPECT_EQ(entries[0].result.rfind("done: ", 0) == 0, k.status == 0) << entries[0].result;
    }
}

INSTANTIATE_TEST_SUITE_P(Links, LateAnswers, ::testing::Values(Transport::kUdp, Transport::kPty),
                         [](const auto &info) { return info.param == Transport::kUdp ? "Udp" : "Pty"; });

// 0x04 means several things; the listing tells which, and the result text
// stays first, as the window shows it.
TEST(Explained, ExecuteErrorsNameTheirCase) {
    Controller c(Transport::kUdp);
    fs::create_directories(c.RootPath("PRG/NEWD"));
    fs::create_directories(c.RootPath("OLD"));
    clitest::WriteFile(c.RootPath("OLD/O1.NC"), "G0\r\n");
    clitest::WriteFile(c.RootPath("PRG/O2.NC"), "G0\r\n");
    const struct {
        std::vector<std::string> command;
        std::string why;
    } cases[] = {
        {{"mkdir", "/PRG/NEWD"}, "\\PRG\\NEWD already exists"},
        {{"mkdir", "/PRG/O2.NC"}, "\\PRG\\O2.NC already exists as a file"},
        {{"rmdir", "/OLD"}, "\\OLD is not empty (1 entry)"},
        {{"rmdir", "/PRG/O2.NC"}, "\\PRG\\O2.NC is a file, not a folder"},
        {{"ls", "/PRG/O2.NC"}, "\\PRG\\O2.NC is a file, not a folder"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.command[0] + " " + k.command[1]);
        const Outcome run = c.Run(k.command);
        EXPECT_EQ(run.status, 1) << Describe(run);
        EXPECT_EQ(run.err.rfind("dncctl: 0x04,Execute Operation Error 代码4\ndncctl: " + k.why, 0), 0u) << run.err;
    }
    std::string error;
    const auto entries = journal::ReadAll(c.JournalPath(), &error);
    ASSERT_FALSE(entries.empty()) << error;
    EXPECT_EQ(entries[0].result, "0x04,Execute Operation Error 代码4: \\PRG\\NEWD already exists");
}

// "0xff,Overtime Error" alike for a wrong port, a wrong ID and a controller
// that is off: the explanation names the device, where it was asked and
// the options to check.
TEST(Explained, NoAnswerNamesTheDeviceTheAddressAndTheOptions) {
    Controller c(Transport::kUdp);
    const Outcome wrongId = c.Run({"--id", "7", "--retries", "0", "--timeout", "50", "ls"});
    EXPECT_EQ(wrongId.status, 1);
    const std::string address = c.LinkArgs()[1];
    EXPECT_EQ(wrongId.err, "dncctl: 0xff,Overtime Error 代码5f\ndncctl: no answer from device 7 at " + address +
                               " within 1 tries of 50 ms — check that the controller is on, its address and port "
                               "(--udp HOST:PORT) and that it is set to device ID 7 (--id); a far or busy controller "
                               "may need a longer --timeout\n");
    Controller serial(Transport::kPty);
    const Outcome onLine = serial.Run({"--id", "9", "--retries", "0", "--timeout", "50", "state"});
    EXPECT_EQ(onLine.status, 1);
    EXPECT_TRUE(Has(onLine.err, "no answer from device 9 on " + serial.LinkArgs()[1] + " at 115200 baud")) << onLine.err;
    for (const char *option : {"(--serial)", "(--baud)", "(--id)", "--timeout"}) {
        EXPECT_TRUE(Has(onLine.err, option)) << option << "\n" << onLine.err;
    }
}

// A transfer that fails part way ends its progress line where it stopped,
// not at the size it was going to reach.
TEST(Progress, AFailedReadEndsItsLineWhereItStopped) {
    ncsim::Options options;
    // 4 blocks of data, 20 announced: block 4 is short, which ends the read
    // after 3 whole blocks.
    options.announcedBlocks = 20;
    options.announcedSize = 20 * 512;
    Controller c(Transport::kUdp, options);
    clitest::WriteFile(c.RootPath("T.BIN"), RandomBytes(2000, 4));
    const Outcome run = clitest::RunOnTerminal(clitest::kDncctl, c.Args({"get", "/T.BIN", c.WorkPath("t.bin")}));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(Has(run.err, "1.5 KiB / 10.0 KiB  stopped here")) << run.err;
    EXPECT_FALSE(Has(run.err, "10.0 KiB / 10.0 KiB")) << run.err;
}

// Ctrl-C part way through a DNC run: the last progress line shows the bytes
// the controller took, not the whole program.
TEST(Progress, AStoppedDncRunEndsItsLineWhereItStopped) {
    ncsim::Options options;
    options.dncRate = 4000;  // slow machining: time to press Ctrl-C
    Controller c(Transport::kUdp, options);
    const std::string program = RandomBytes(200 * 1024, 9);
    bool pressed = false;
    const Outcome run = clitest::RunOnTerminal(
        clitest::kDncctl, c.Args({"dnc", c.Local("LONG.NC", program)}),
        [&](clitest::Process &process, const std::string &terminal) {
            if (!pressed && Has(terminal, "dnc [") && c.Sim().CurrentStats().dncBytesTaken > 4096) {
                process.Signal(SIGINT);
                pressed = true;
            }
        });
    ASSERT_TRUE(pressed) << run.err;
    EXPECT_EQ(run.status, 130) << run.err;
    const size_t last = run.err.rfind("\rdnc [");
    ASSERT_NE(last, std::string::npos) << run.err;
    const std::string line = run.err.substr(last + 1, run.err.find('\n', last) - last - 1);
    EXPECT_TRUE(Has(line, "/ 200.0 KiB  stopped here")) << line;
    EXPECT_FALSE(Has(line, "200.0 KiB / 200.0 KiB")) << line;
}

// A hand-edited file in a backup: the refusal names it with both digests
// and gives the manifest line that accepts the edit; doing so lets the
// restore go on.
TEST(Restore, AnEditedFileIsNamedWithBothDigestsAndTheWayOn) {
    Controller from(Transport::kUdp);
    fs::create_directories(from.RootPath("PRG"));
    clitest::WriteFile(from.RootPath("PRG/O1.NC"), "G0 X1\r\n");
    clitest::WriteFile(from.RootPath("O2.NC"), "G0 X2\r\n");
    const std::string out = from.WorkPath("backup");
    ASSERT_EQ(from.Run({"backup", out}).status, 0);
    const std::string edited = "G0 X1.5\r\n";
    clitest::WriteFile(out + "/PRG/O1.NC", edited);
    const std::string was = journal::Sha256Hex("G0 X1\r\n", 7);
    const std::string now = journal::Sha256Hex(edited.data(), edited.size());

    Controller to(Transport::kUdp);
    const Outcome refused = to.Run({"restore", out});
    EXPECT_EQ(refused.status, 3) << Describe(refused);
    EXPECT_TRUE(Has(refused.err, "PRG/O1.NC: its SHA-256 differs from the manifest's: expected " + was + ", found " + now))
        << refused.err;
    EXPECT_TRUE(Has(refused.err, "nothing was sent")) << refused.err;
    const std::string line = now + "  PRG/O1.NC";
    EXPECT_TRUE(Has(refused.err, "  " + line + "\n")) << refused.err;
    EXPECT_EQ(to.Sim().CurrentStats().framesReceived, 0u);

    // Following the advice: the manifest takes the edit.
    std::string manifest = clitest::ReadFile(out + "/MANIFEST.sha256");
    const size_t at = manifest.find(was + "  PRG/O1.NC");
    ASSERT_NE(at, std::string::npos) << manifest;
    manifest.replace(at, line.size(), line);
    clitest::WriteFile(out + "/MANIFEST.sha256", manifest);
    const Outcome restored = to.Run({"restore", out});
    EXPECT_EQ(restored.status, 0) << Describe(restored);
    EXPECT_EQ(clitest::ReadFile(to.RootPath("PRG/O1.NC")), edited);
}

}  // namespace
