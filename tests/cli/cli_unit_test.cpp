// dncctl's own logic without a controller: paths, command line, progress.
#include <gtest/gtest.h>

#include "cli/cli_options.h"
#include "cli/commands.h"
#include "cli/dnc_restart.h"
#include "cli/journal_line.h"
#include "cli/local_files.h"
#include "cli/progress_bar.h"
#include "cli/remote_path.h"

namespace {

// Each typed path is checked in three shapes. A file path keeps a trailing separator if one was
// typed. A directory path always ends in a backslash. A directory name drops it, except for the
// root, which stays a single backslash. For example "A/B/" gives "\A\B\" as file and directory but
// "\A\B" as name. Both "" and "/" give "\" in all three shapes.
TEST(RemotePaths, SlashesBecomeBackslashesAndShapesFitTheCommand) {
    const struct {
        const char *typed;
        const char *file;
        const char *dir;
        const char *dirName;
    } cases[] = {
        {"", "\\", "\\", "\\"},
        {"/", "\\", "\\", "\\"},
        {"PRG", "\\PRG", "\\PRG\\", "\\PRG"},
        {"/PRG/O1.NC", "\\PRG\\O1.NC", "\\PRG\\O1.NC\\", "\\PRG\\O1.NC"},
        {"\\DATA\\", "\\DATA\\", "\\DATA\\", "\\DATA"},
        {"A/B/", "\\A\\B\\", "\\A\\B\\", "\\A\\B"},
    };
    // Each expectation streams c.typed, so a failure names its row of the table rather than only
    // this shared source line.
    for (const auto &c : cases) {
        EXPECT_EQ(dncctl::RemoteFilePath(c.typed), c.file) << c.typed;
        EXPECT_EQ(dncctl::RemoteDirPath(c.typed), c.dir) << c.typed;
        EXPECT_EQ(dncctl::RemoteDirName(c.typed), c.dirName) << c.typed;
    }
}

// If the remote target is empty or ends in a separator, the local file's last path component is
// appended to it. A target that names a file replaces the local name. So "PRG/" with "jobs/O1.NC"
// gives "\PRG\O1.NC", while "PRG/O2.NC" keeps O2.NC.
TEST(RemotePaths, PutTargetDefaultsToTheLocalName) {
    EXPECT_EQ(dncctl::RemotePutPath("", "/home/op/jobs/O1.NC"), "\\O1.NC");
    EXPECT_EQ(dncctl::RemotePutPath("PRG/", "jobs/O1.NC"), "\\PRG\\O1.NC");
    EXPECT_EQ(dncctl::RemotePutPath("\\PRG\\", "O1.NC"), "\\PRG\\O1.NC");
    EXPECT_EQ(dncctl::RemotePutPath("PRG/O2.NC", "jobs/O1.NC"), "\\PRG\\O2.NC");
}

// Link options come before the command, and --verify comes after its arguments. The flag is not
// left among the arguments. Id, timeout and retries arrive as numbers, while the baud stays as
// text.
TEST(CommandLine, LinkOptionsAndCommand) {
    auto p = dncctl::ParseCommandLine({"--serial", "COM2", "--baud", "9600", "--id", "7", "--timeout", "300",
                                       "--retries", "2", "put", "a.nc", "PRG/", "--verify"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.link, dncctl::LinkChoice::kSerial);
    EXPECT_EQ(p.options.serialDevice, "COM2");
    EXPECT_EQ(p.options.baud, "9600");
    EXPECT_EQ(p.options.id, 7);
    EXPECT_EQ(p.options.timeoutMs, 300);
    EXPECT_EQ(p.options.retries, 2);
    EXPECT_EQ(p.options.command, "put");
    EXPECT_EQ(p.options.arguments, (std::vector<std::string>{"a.nc", "PRG/"}));
    EXPECT_TRUE(p.options.verify);

    p = dncctl::ParseCommandLine({"--udp", "10.0.0.5", "ls"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.udpHost, "10.0.0.5");
    EXPECT_EQ(p.options.udpPort, 2232);
    p = dncctl::ParseCommandLine({"--udp", "10.0.0.5:4000", "ls"});
    EXPECT_EQ(p.options.udpPort, 4000);
    p = dncctl::ParseCommandLine({"ls"});
    EXPECT_EQ(p.options.link, dncctl::LinkChoice::kUdp);
    EXPECT_EQ(p.options.udpHost, "127.0.0.1");
    EXPECT_EQ(p.options.udpPort, 2232);
}

// Each line is refused for its own reason: an empty line, an option without its value, or an id,
// retries, timeout or port out of range. Others carry a baud outside the list, --baud without
// --serial, an unknown option, or a flag the command does not take. The rest give both verify
// flags or a count of arguments the command does not accept.
TEST(CommandLine, RefusedLines) {
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"--id"},
        {"--id", "256", "ls"},
        {"--retries", "-1", "ls"},
        {"--timeout", "0", "ls"},
        {"--udp", "host:0", "ls"},
        {"--serial", "/dev/ttyS0", "--baud", "115201", "ls"},
        {"--baud", "9600", "ls"},
        {"--frob", "ls"},
        {"ls", "a", "b"},
        {"put"},
        {"ls", "--verify"},
        {"get", "--verify", "--no-verify", "x"},
        {"search", "1"},
        {"state", "x"},
    };
    // Only a non-empty error is required here; RefusalsSayWhatIsWrong pins the exact wording.
    // joined rebuilds the line so the failure message shows it.
    for (const auto &args : refused) {
        std::string joined;
        for (const auto &a : args) joined += a + " ";
        EXPECT_NE(dncctl::ParseCommandLine(args).error, "") << joined;
    }
}

// Each command's synopsis names it, and the parser takes exactly the
// argument counts the table gives: the help, the parser and the dispatch
// cannot drift apart.
TEST(CommandLine, EveryCommandOfTheTableParsesAsItsSynopsisSays) {
#ifdef DNCCTL_SERVICE_CLIENT
    // The service commands are counted on top of the 13 built into every configuration. Adding or
    // removing a command without changing this count fails here first.
    ASSERT_EQ(dncctl::CommandTable().size(), 13u + dncctl::kServiceCommands.size());
#else
    ASSERT_EQ(dncctl::CommandTable().size(), 13u);
#endif
    for (const auto &[name, spec] : dncctl::CommandTable()) {
        SCOPED_TRACE(name);
        const std::string usage = spec.usage;
        // The synopsis is the usage text's first line. It must be the bare name or start with the
        // name and a space, so "ls [REMOTE_DIR]" fits "ls", but a synopsis starting "lsx" would
        // not.
        const std::string synopsis = usage.substr(0, usage.find('\n'));
        EXPECT_TRUE(synopsis == name || synopsis.rfind(name + " ", 0) == 0) << synopsis;
        EXPECT_NE(spec.run, nullptr);
        // What submit takes depends on the job's kind (its own tests).
        if (name == "submit") continue;
        // Service commands are tried with --service and a URL, the others with --udp, so each
        // parses with the link it belongs to.
        const bool service = dncctl::IsServiceCommand(name);
        // n runs from 0 to one past maxArgs, so both edges are probed. With minArgs 1 and maxArgs
        // 2, counts 0 and 3 must be refused and 1 and 2 must parse.
        for (size_t n = 0; n <= spec.maxArgs + 1; ++n) {
            std::vector<std::string> args = {service ? "--service" : "--udp",
                                             service ? "http://127.0.0.1:8750" : "127.0.0.1", name};
            for (size_t i = 0; i < n; ++i) args.push_back("1");
            const bool fits = n >= spec.minArgs && n <= spec.maxArgs;
            EXPECT_EQ(dncctl::ParseCommandLine(args).error.empty(), fits) << n << " arguments";
        }
    }
    // The journal is local: printing it opens no link.
    EXPECT_FALSE(dncctl::CommandTable().at("log").needsLink);
    // dnc talks to the controller, so unlike log it needs a link.
    EXPECT_TRUE(dncctl::CommandTable().at("dnc").needsLink);
}

// BaudIndex turns a rate written as text into its position in the controller's list, or -1 for a
// rate not in it. A fractional rate such as "134.5" is accepted as written.
TEST(CommandLine, BaudRatesFromTheControllersList) {
    EXPECT_EQ(dncctl::BaudIndex("115200"), 16);
    EXPECT_EQ(dncctl::BaudIndex("134.5"), 3);
    EXPECT_EQ(dncctl::BaudIndex("9601"), -1);
}

// A file named close to the file system's limit still gets a temporary
// name within it, hidden and recognisable as dncctl's.
TEST(TemporaryNames, StayWithinTheNameLimit) {
    // The lengths cover a one-byte name and names at or near the 255 limit. Those long names must
    // be cut to leave room for the leading dot and the ".dncctl-" suffix with its tag.
    for (const size_t length : {size_t(1), size_t(200), size_t(240), size_t(255)}) {
        const std::string name(length, 'n');
        const std::string temp = dncctl::WholeFileWriter::TemporaryName(name, "abc123", 255);
        EXPECT_LE(temp.size(), 255u) << length;
        EXPECT_EQ(temp.front(), '.');
        // The suffix is 14 bytes, ".dncctl-" (8) plus "abc123" (6), hence the comparison from size
        // minus 14.
        EXPECT_EQ(temp.substr(temp.size() - 14), ".dncctl-abc123");
        // However much is cut, the name's first bytes follow the dot: eight of them, or all of a
        // shorter name.
        EXPECT_EQ(temp.substr(1, std::min<size_t>(length, 8)), name.substr(0, 8));
    }
    // A short name is kept whole: a dot, the name, then the suffix.
    EXPECT_EQ(dncctl::WholeFileWriter::TemporaryName("O1.NC", "abc123", 255), ".O1.NC.dncctl-abc123");
}

// A long name that is not ASCII is cut between characters, never inside
// one: Windows takes names as UTF-16 and refuses text that is not UTF-8.
TEST(TemporaryNames, ACutNameIsStillUtf8) {
    std::string name;
    for (int i = 0; i < 100; ++i) name += "\xe7\xa8\x8b";  // 程, three bytes
    // The room for the name is the limit minus 15. Limits 255, 254 and 253 leave 240, 239 and 238
    // bytes, one for each remainder modulo 3, so every position of a cut within a three-byte
    // character is tried. A limit of 40 forces a deep cut.
    for (const size_t limit : {size_t(255), size_t(254), size_t(253), size_t(40)}) {
        const std::string temp = dncctl::WholeFileWriter::TemporaryName(name, "abc123", limit);
        EXPECT_LE(temp.size(), limit);
        // The kept part lies between the leading dot and the 14-byte suffix, hence the 15 bytes
        // taken off.
        const std::string kept = temp.substr(1, temp.size() - 15);
        EXPECT_EQ(kept.size() % 3, 0u) << limit;
        EXPECT_EQ(kept, name.substr(0, kept.size())) << limit;
        // With limit 254 the room is 239 bytes and 237 are kept, 79 whole characters. That falls
        // short of the room by less than one character.
        EXPECT_GE(kept.size() + 3, limit - 15) << limit;  // no more cut than one character
    }
}

// 512 KiB of 1 MiB in 2 seconds is 256 KiB/s. The remaining 512 KiB at that rate takes 2 seconds,
// shown as "0:02 left", and 12 of the bar's 24 cells are filled.
TEST(ProgressBar, LineShowsBytesRateAndTimeLeft) {
    const std::string line = dncctl::ProgressBar::Line("get", 512 * 1024, 1024 * 1024, 2.0);
    EXPECT_NE(line.find("512.0 KiB / 1.0 MiB"), std::string::npos) << line;
    EXPECT_NE(line.find("256.0 KiB/s"), std::string::npos) << line;
    EXPECT_NE(line.find("0:02 left"), std::string::npos) << line;
    EXPECT_NE(line.find("[############            ]"), std::string::npos) << line;
}

// Two links on one command line are refused with both named, whichever
// comes first; the same link twice is still taken (the last wins).
TEST(CommandLine, OneLinkPerRun) {
    // Each case pairs a line with its exact error, where an empty string means the line parses.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--udp", "10.0.0.5", "--serial", "/dev/ttyS0", "ls"}, "--udp and --serial cannot be used together: choose one link"},
        {{"--serial", "COM3", "--udp", "10.0.0.5", "ls"}, "--serial and --udp cannot be used together: choose one link"},
        {{"--udp", "10.0.0.5", "--udp", "10.0.0.6", "ls"}, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(dncctl::ParseCommandLine(c.args).error, c.error) << c.args[0];
    }
    // --version alone parses with no command, unlike the empty line, which is refused for having
    // none.
    const dncctl::ParseResult version = dncctl::ParseCommandLine({"--version"});
    EXPECT_EQ(version.error, "");
    EXPECT_TRUE(version.options.version);
}

// The words users see when a command line is refused, whichever part of
// the parser finds the fault: a value, a pair that excludes each other, an
// option or word out of place, a missing value, an argument count.
TEST(CommandLine, RefusalsSayWhatIsWrong) {
    // Options after the command are reported with the command's name. So "ls --id 3" is refused as
    // an unknown ls option: link options belong before the command.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{}, "no command given"},
        {{"--frob", "ls"}, "unknown option '--frob'"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--", "ls"}, "unknown option '--'"},
        {{"--id"}, "--id wants a value"},
        {{"--id", "256", "ls"}, "--id must be a number from 1 to 255 or a list like 1,2,4, not '256'"},
        {{"--id", "1,1", "backup", "o"}, "--id names 1 twice"},
        {{"--id", "1,2", "ls"}, "ls takes one device: --id lists several only for backup and diff"},
        {{"--timeout", "0x10", "ls"}, "--timeout must be a number of milliseconds from 1 to 600000, not '0x10'"},
        {{"--retries", "-1", "ls"}, "--retries must be a number from 0 to 1000, not '-1'"},
        {{"--udp", "host:0", "ls"}, "--udp: port must be a number from 1 to 65535 in 'host:0'"},
        {{"--baud", "9600", "ls"}, "--baud goes with --serial"},
        {{"--serial", "COM1", "--baud", "115201", "ls"}, "--baud: 115201 is not one of the controller's rates"},
        {{"ls", "--verify"}, "ls: unknown option '--verify'"},
        {{"ls", "--id", "3"}, "ls: unknown option '--id'"},
        {{"search", "-1", "5"}, "search: unknown option '-1'"},
        {{"get", "x", "--verify=false"}, "get: unknown option '--verify=false'"},
        {{"ls", "a", "b"}, "usage: dncctl [options] ls [REMOTE_DIR]"},
        {{"get"}, "usage: dncctl [options] get REMOTE [LOCAL|-] [--verify|--no-verify]"},
        {{"put", "a", "--no-verify", "--verify"}, "put: --verify and --no-verify contradict each other"},
        {{"log", "--device"}, "log: --device wants a value"},
        {{"log", "--device", "0"}, "log: --device must be a number from 1 to 255, not '0'"},
        {{"log", "--table", "--raw"}, "log: --raw and --table contradict each other"},
        {{"log", "--file", ""}, "log: --file wants a pattern"},
        {{"dnc", "p.nc", "--from-line"}, "--from-line wants a value"},
        {{"dnc", "p.nc", "--from-line", "3", "--from-line", "4"}, "give one of --from-line, --from-tool and --from-block"},
        {{"dnc", "p.nc", "--show"}, "dnc: --preamble, --retract and --show go with --from-line, --from-tool or --from-block"},
    };
    // The comparison is exact, so any change to a refusal's wording must be made in this table
    // too.
    for (const auto &c : cases) {
        std::string joined;
        for (const auto &a : c.args) joined += a + " ";
        EXPECT_EQ(dncctl::ParseCommandLine(c.args).error, c.error) << joined;
    }
}

// Arguments reach the command as typed: a remote path with '/' is no
// Windows-style option, brackets are no list, and numbers stay decimal.
TEST(CommandLine, WordsReachTheCommandAsTyped) {
    // "010" is read as ten, not as octal eight. "/PRG/O1.NC" and "[O1,O2]" reach the arguments
    // unchanged.
    auto p = dncctl::ParseCommandLine({"--id", "010", "get", "/PRG/O1.NC", "[O1,O2]"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.id, 10);
    EXPECT_EQ(p.options.arguments, (std::vector<std::string>{"/PRG/O1.NC", "[O1,O2]"}));
    // A lone "-" stays an argument rather than being read as an option, and --no-verify leaves
    // verify false.
    p = dncctl::ParseCommandLine({"get", "-", "--no-verify"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.arguments, (std::vector<std::string>{"-"}));
    EXPECT_EQ(p.options.verify, false);
    // Help asked for before a command shows that command's: it does not run it.
    p = dncctl::ParseCommandLine({"--help", "rm", "X"});
    EXPECT_TRUE(p.options.commandHelp);
    EXPECT_EQ(p.options.command, "rm");
}

// The filters are normalised as they are parsed. Device "03" becomes "3", and the space between
// date and time becomes a T.
TEST(CommandLine, LogFilters) {
    const dncctl::ParseResult parsed = dncctl::ParseCommandLine(
        {"log", "--device", "03", "--since", "2024-05-06", "--until", "2024-05-12 18:00", "--failed", "--file", "O1*", "--raw"});
    ASSERT_EQ(parsed.error, "");
    const dncctl::LogFilter &f = parsed.options.log;
    EXPECT_EQ(f.device, "3");
    EXPECT_EQ(f.since, "2024-05-06");
    EXPECT_EQ(f.until, "2024-05-12T18:00");
    EXPECT_TRUE(f.failed);
    EXPECT_EQ(f.filePattern, "O1*");
    EXPECT_TRUE(f.raw);
    // A relative "7d" becomes a 10-character value, the length of a plain date such as 2024-05-06.
    EXPECT_EQ(dncctl::ParseCommandLine({"log", "--since", "7d"}).options.log.since.size(), 10u);
    // bad[1] is reported because every line here has at least two words. The last line shows that
    // the log filters belong to log alone.
    for (const std::vector<std::string> &bad : std::vector<std::vector<std::string>>{
             {"log", "--device", "0"}, {"log", "--since", "yesterday"}, {"log", "--until", "2024-5-6"},
             {"log", "--raw", "--table"}, {"log", "--file"}, {"ls", "--failed"}}) {
        EXPECT_NE(dncctl::ParseCommandLine(bad).error, "") << bad[1];
    }
}

// The three entries differ only in their result: a success, a controller error, and a success that
// quotes that same error. Only the second counts as failed.
TEST(Log, FiltersChooseEntries) {
    journal::Entry ok;
    ok.time = "2024-05-08T10:00:00+02:00";
    ok.deviceId = "3";
    ok.operation = "put";
    ok.remotePath = "\\PRG\\O1234.NC";
    ok.localFile = "/home/nc/jobs/o1234.nc";
    ok.result = "Operation Successful, verified";
    journal::Entry failed = ok;
    failed.result = "0xff,Overtime Error 代码5f";
    journal::Entry judged = ok;
    judged.result = "done: no answer to the last block of \\PRG\\O1234.NC (0xff,Overtime Error 代码5f); the read-back matches";
    // filter starts from a default LogFilter and lets a lambda set one field, so each row states
    // only what it tests.
    const auto filter = [](auto change) {
        dncctl::LogFilter f;
        change(f);
        return f;
    };
    const struct {
        const char *what;
        dncctl::LogFilter filter;
        bool ok, failed, judged;
    } cases[] = {
        {"none", {}, true, true, true},
        {"device 3", filter([](auto &f) { f.device = "3"; }), true, true, true},
        {"device 4", filter([](auto &f) { f.device = "4"; }), false, false, false},
        {"failed", filter([](auto &f) { f.failed = true; }), false, true, false},
        {"since that day", filter([](auto &f) { f.since = "2024-05-08"; }), true, true, true},
        {"since the next", filter([](auto &f) { f.since = "2024-05-09"; }), false, false, false},
        {"until that day", filter([](auto &f) { f.until = "2024-05-08"; }), true, true, true},
        {"until before", filter([](auto &f) { f.until = "2024-05-08T09:59"; }), false, false, false},
        {"file name", filter([](auto &f) { f.filePattern = "o12*.nc"; }), true, true, true},
        {"local path", filter([](auto &f) { f.filePattern = "/home/nc/*"; }), true, true, true},
        {"other name", filter([](auto &f) { f.filePattern = "O9*"; }), false, false, false},
        {"dot is literal", filter([](auto &f) { f.filePattern = "O1234xNC"; }), false, false, false},
    };
    // Dates are compared with the entry's time. "until 2024-05-08" keeps 10:00 of that day, so a
    // bare date covers the whole day, while "2024-05-08T09:59" ends before it. A pattern may match
    // the remote or the local name, and a name that differs in one character does not match.
    for (const auto &c : cases) {
        EXPECT_EQ(dncctl::EntryPasses(ok, c.filter), c.ok) << c.what;
        EXPECT_EQ(dncctl::EntryPasses(failed, c.filter), c.failed) << c.what;
        EXPECT_EQ(dncctl::EntryPasses(judged, c.filter), c.judged) << c.what;
    }
}

// The time loses its T and its offset. Then come fixed-width columns for device, operation, remote
// path, size and the first 12 hex digits of the hash, followed by the result. 2048 bytes shows as
// "2.0 KiB".
TEST(Log, TableRowsAreShortAndAligned) {
    journal::Entry e;
    e.time = "2024-05-08T10:00:00+02:00";
    e.deviceId = "3";
    e.operation = "put";
    e.remotePath = "\\PRG\\O1234.NC";
    e.bytes = "2048";
    e.sha256 = std::string(64, 'a');
    e.result = "Operation Successful";
    const std::string row = dncctl::TableRow(e);
    EXPECT_EQ(row, "2024-05-08 10:00:00  3   put       \\PRG\\O1234.NC         2.0 KiB     aaaaaaaaaaaa  "
                   "Operation Successful\n");
    // The heading's RESULT column starts where the row's result text does, so headings and rows
    // line up.
    EXPECT_EQ(dncctl::TableHeading().find("RESULT"), row.find("Operation"));
    e.bytes = "13";
    // Thirteen bytes, under 0.1 KiB, show as "<0.1 KiB" rather than rounding to zero.
    EXPECT_NE(dncctl::TableRow(e).find(" <0.1 KiB "), std::string::npos) << dncctl::TableRow(e);
}

TEST(ProgressBar, AStoppedLineShowsWhereItStopped) {
    // Stopped at 300 of 900 KiB, the bar fills a third, 8 of its 24 cells. "stopped here" takes
    // the place of the rate and the time left.
    const std::string line = dncctl::ProgressBar::Line("dnc", 300 * 1024, 900 * 1024, 3.0, true);
    EXPECT_EQ(line, "dnc [########                ] 300.0 KiB / 900.0 KiB  stopped here");
}

}  // namespace

namespace {

// The restart hint after a stopped run is a command to paste: its words
// are quoted for a POSIX shell where they need it, and it names the link.
TEST(RestartHint, WordsAreQuotedForTheShellAndTheLinkIsNamed) {
    // Words of plain characters stay bare, and others are wrapped in single quotes. An embedded
    // quote becomes '\'' (close, escaped quote, reopen), and the empty word becomes '' so it still
    // counts as a word.
    EXPECT_EQ(dncctl::ShellQuoted("/tmp/part.nc"), "/tmp/part.nc");
    EXPECT_EQ(dncctl::ShellQuoted("my part.nc"), "'my part.nc'");
    EXPECT_EQ(dncctl::ShellQuoted("it's.nc"), "'it'\\''s.nc'");
    EXPECT_EQ(dncctl::ShellQuoted(""), "''");
    const auto parsed = dncctl::ParseCommandLine({"--serial", "/dev/ttyUSB0", "--baud", "9600", "--id", "7", "--retries",
                                                  "2", "dnc", "p.nc"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(dncctl::LinkOptionsText(parsed.options), "--serial /dev/ttyUSB0 --baud 9600 --id 7 --retries 2");
    EXPECT_EQ(dncctl::LinkOptionsText(dncctl::ParseCommandLine({"dnc", "p.nc"}).options), "--udp 127.0.0.1:2232 --id 1");
}

}  // namespace
