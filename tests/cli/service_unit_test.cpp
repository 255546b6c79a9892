// The service commands' own logic without a service: their command lines,
// the job requests they stand for, the token, what they make of the
// service's answers, and base64.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/base64.h"
#include "cli/cli_options.h"
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/service_client.h"
#include "cli/service_submit.h"
#include "cli/service_view.h"
#include "nccmd/result_texts.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Used only as a --service value; no test here connects to it.
const std::string kUrl = "http://127.0.0.1:8750";

// A scratch folder for the test's local files.
class Scratch {
  public:
    // The folder is named after the process ID, so separate test processes get separate folders.
    // The destructor removes it with everything in it.
    Scratch() : path_(fs::temp_directory_path() / ("service-unit-" + std::to_string(getpid()))) {
        fs::create_directories(path_);
    }
    ~Scratch() { fs::remove_all(path_); }
    std::string File(const std::string &name, const std::string &bytes) const {
        const std::string path = (path_ / name).string();
        // Writes in binary so that bytes such as CR LF land unchanged.
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return path;
    }
    std::string Path(const std::string &name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
};

dncctl::ParseResult Parse(std::vector<std::string> words) {
    // Puts --service first so the lines below parse as service commands.
    words.insert(words.begin(), {"--service", kUrl});
    return dncctl::ParseCommandLine(words);
}

TEST(Base64, KnownVectors) {
    // RFC 4648's, and bytes that use the last letters of the alphabet.
    const struct {
        std::string bytes;
        const char *text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\0\0", 3), "AAAA"},
        {"\xff\xfe\xfd", "//79"},
        {"\xfb\xff", "+/8="},
        {"%\r\nO1\r\nG0 X1\r\n", "JQ0KTzENCkcwIFgxDQo="},
    };
    for (const auto &c : cases) EXPECT_EQ(dncctl::Base64Encode(c.bytes), c.text) << c.text;
}

TEST(Base64, LongInputIsOneUnbrokenText) {
    // Past the pieces the encoder is fed in, and not a whole number of
    // groups: no line breaks, no padding in the middle.
    std::string bytes, expected;
    // (3 << 20) / 3 + 5 is 1048581 groups of "abc", or 3145743 bytes. The added "ab" makes 3145745
    // bytes, ending in one padded group.
    for (int i = 0; i < (3 << 20) / 3 + 5; ++i) {
        bytes += "abc";
        expected += "YWJj";
    }
    bytes += "ab";
    expected += "YWI=";
    // EXPECT_TRUE on == stops gtest from printing two strings of megabytes when the check fails.
    EXPECT_TRUE(dncctl::Base64Encode(bytes) == expected);
}

TEST(ServiceCommandLine, UsableLines) {
    auto p = Parse({"--token-file", "/etc/dncd/token", "jobs", "--machine", "M3", "--state", "failed", "--limit", "20"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.command, "jobs");
    EXPECT_EQ(p.options.service.url, kUrl);
    EXPECT_EQ(p.options.service.tokenFile, "/etc/dncd/token");
    EXPECT_EQ(p.options.service.machine, "M3");
    EXPECT_EQ(p.options.service.state, "failed");
    EXPECT_EQ(p.options.service.limit, 20);

    // Options after the words leave the arguments as just MACHINE, kind and file; --output keeps
    // "-" as given.
    p = Parse({"submit", "M3", "dnc", "p.nc", "--from-tool", "2", "--retract", "G28", "--wait", "--output", "-"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.arguments, (std::vector<std::string>{"M3", "dnc", "p.nc"}));
    EXPECT_TRUE(p.options.service.wait);
    EXPECT_EQ(p.options.service.output, "-");

    // Each of these other commands and kinds, with the options that go with them, must parse
    // without error.
    for (const std::vector<std::string> &line : std::vector<std::vector<std::string>>{
             {"machines"}, {"wait", "7", "--output", "O1.NC"}, {"cancel", "12"}, {"submit", "M3", "backup"},
             {"submit", "M3", "list"}, {"submit", "M3", "send", "a.nc", "PRG/", "--no-verify", "--force"},
             {"submit", "M3", "rmdir", "/DATA", "--force"}}) {
        EXPECT_EQ(Parse(line).error, "") << line.front();
    }
    EXPECT_EQ(dncctl::ParseCommandLine({"--service", "https://[::1]:8750/", "machines"}).error, "");
}

TEST(ServiceCommandLine, RefusalsSayWhatIsWrong) {
    const struct {
        std::vector<std::string> words;
        const char *says;
    } cases[] = {
        {{"machines"}, "machines talks to a dncd service: give --service URL"},
        {{"--service", "ftp://h:1", "jobs"}, "--service wants http://HOST:PORT or https://HOST:PORT"},
        {{"--service", "http://h:1/api", "jobs"}, "--service wants http://HOST:PORT"},
        {{"--service", "http://h:99999", "jobs"}, "the port must be from 1 to 65535"},
        {{"--service", kUrl, "ls"}, "--service and --token-file go with machines, jobs, submit, wait, cancel, not with ls"},
        {{"--token-file", "t", "state"}, "--service and --token-file go with"},
        {{"--service", kUrl, "jobs", "--state", "lost"}, "jobs: --state wants one of queued, running, done"},
        {{"--service", kUrl, "jobs", "--limit", "0"}, "jobs: --limit must be a number from 1 to 1000"},
        {{"--service", kUrl, "jobs", "--limit", "1001"}, "jobs: --limit must be a number from 1 to 1000"},
        {{"--service", kUrl, "wait", "x7"}, "wait: a job ID is a whole number from 1, not 'x7'"},
        {{"--service", kUrl, "cancel", "0"}, "cancel: a job ID is a whole number from 1"},
        {{"--service", kUrl, "submit", "M3", "print", "x"}, "submit: unknown job kind 'print'"},
        {{"--service", kUrl, "submit", "M3", "send"}, "usage: dncctl --service URL submit MACHINE send LOCAL [REMOTE]"},
        {{"--service", kUrl, "submit", "M3", "backup", "x"}, "usage: dncctl --service URL submit MACHINE backup"},
        {{"--service", kUrl, "submit", "M3", "fetch", "A", "B"}, "submit MACHINE fetch REMOTE"},
        {{"--service", kUrl, "submit", "M3", "fetch", "A", "--no-verify"}, "--verify and --no-verify go with send"},
        {{"--service", kUrl, "submit", "M3", "list", "--force"}, "--force goes with send, delete and rmdir"},
        {{"--service", kUrl, "submit", "M3", "send", "a", "--from-line", "3"}, "go with dnc"},
        {{"--service", kUrl, "submit", "M3", "dnc", "a", "--from-line", "3", "--show"}, "--show is dncctl dnc's"},
        {{"--service", kUrl, "submit", "M3", "fetch", "A", "--output", "x"}, "--output goes with --wait"},
        {{"--service", kUrl, "submit", "M3"}, "usage: dncctl [options] submit MACHINE KIND"},
    };
    for (const auto &c : cases) {
        // ParseCommandLine is called directly, not through Parse, since some lines leave out
        // --service or give a bad one. Each error need only contain the expected words.
        const dncctl::ParseResult p = dncctl::ParseCommandLine(c.words);
        EXPECT_NE(p.error.find(c.says), std::string::npos) << c.words.back() << ": " << p.error;
    }
}

// A submit line's request, from the words after MACHINE.
dncctl::JobRequest Request(std::vector<std::string> words) {
    words.insert(words.begin(), {"submit", "M3"});
    const dncctl::ParseResult p = Parse(words);
    EXPECT_EQ(p.error, "");
    return dncctl::BuildJobRequest(p.options);
}

TEST(SubmitRequest, EveryKindAsTheServiceTakesIt) {
    Scratch scratch;
    // content is the base64 of exactly these bytes, so every request must carry the file
    // unchanged.
    const std::string program = scratch.File("O1.NC", "%\r\nO1\r\nG0 X1\r\n%\r\n");
    const std::string preamble = scratch.File("pre.nc", "G90 G54\r\nM06 T2\r\n\r\n");
    const std::string content = dncctl::Base64Encode("%\r\nO1\r\nG0 X1\r\n%\r\n");
    // Remote paths become backslashed from the root. "PRG/" names a folder, so the local file's
    // name is added, and a send without a remote goes to the root. list keeps a trailing
    // backslash; mkdir and rmdir drop it. verify defaults to true, and force appears only when
    // given.
    const struct {
        std::vector<std::string> words;
        json body;
    } cases[] = {
        {{"send", program, "PRG/"},
         {{"machine", "M3"}, {"kind", "send"}, {"remote", "\\PRG\\O1.NC"}, {"content_base64", content}, {"verify", true}}},
        {{"send", program, "--no-verify", "--force"},
         {{"machine", "M3"}, {"kind", "send"}, {"remote", "\\O1.NC"}, {"content_base64", content}, {"verify", false},
          {"force", true}}},
        {{"fetch", "/PRG/O1.NC"}, {{"machine", "M3"}, {"kind", "fetch"}, {"remote", "\\PRG\\O1.NC"}}},
        {{"delete", "QVTROM.BIN", "--force"},
         {{"machine", "M3"}, {"kind", "delete"}, {"remote", "\\QVTROM.BIN"}, {"force", true}}},
        {{"list"}, {{"machine", "M3"}, {"kind", "list"}, {"remote", "\\"}}},
        {{"list", "PRG"}, {{"machine", "M3"}, {"kind", "list"}, {"remote", "\\PRG\\"}}},
        {{"mkdir", "/DATA/"}, {{"machine", "M3"}, {"kind", "mkdir"}, {"remote", "\\DATA"}}},
        {{"rmdir", "DATA"}, {{"machine", "M3"}, {"kind", "rmdir"}, {"remote", "\\DATA"}}},
        {{"backup"}, {{"machine", "M3"}, {"kind", "backup"}}},
        {{"dnc", program}, {{"machine", "M3"}, {"kind", "dnc"}, {"name", "O1.NC"}, {"content_base64", content}}},
        {{"dnc", program, "--from-line", "12"},
         {{"machine", "M3"}, {"kind", "dnc"}, {"name", "O1.NC"}, {"content_base64", content},
          {"restart", {{"from_line", 12}}}}},
        {{"dnc", program, "--from-tool", "2", "--retract", "g28"},
         {{"machine", "M3"}, {"kind", "dnc"}, {"name", "O1.NC"}, {"content_base64", content},
          {"restart", {{"from_tool", 2}}}, {"retract", "G28"}}},
        {{"dnc", program, "--from-block", "0", "--preamble", preamble},
         {{"machine", "M3"}, {"kind", "dnc"}, {"name", "O1.NC"}, {"content_base64", content},
          {"restart", {{"from_block", 0}}}, {"preamble", "G90 G54\nM06 T2"}}},
    };
    // The json comparison is exact, so no key may be missing or extra. For dnc, the retract code
    // is uppercased and the preamble loses CR before LF and its trailing empty lines. --from-block
    // 0 counts as a restart point.
    for (const auto &c : cases) {
        const dncctl::JobRequest request = Request(c.words);
        EXPECT_EQ(request.error, "") << c.words.front();
        EXPECT_EQ(request.body, c.body) << request.body.dump();
    }
}

TEST(SubmitRequest, LocalFilesThatCannotBeSentAreRefusedBeforeAnythingGoes) {
    Scratch scratch;
    fs::create_directories(scratch.Path("folder"));
    // A directory, a FIFO, a missing file and one over the limit must each fail with the local
    // exit status. The error must name the file or the limit.
    ASSERT_EQ(mkfifo(scratch.Path("fifo").c_str(), 0600), 0);
    // Sparse: its size is refused before a byte is read.
    const std::string huge = scratch.File("huge.nc", "");
    // The file is one byte over kMaxSubmitBytes, which the error gives as 50331648 (48 × 1048576).
    // resize_file extends the file without writing, so the refusal must come from the size alone.
    fs::resize_file(huge, dncctl::kMaxSubmitBytes + 1);
    const std::string program = scratch.File("O1.NC", "G0\r\n");
    const struct {
        std::vector<std::string> words;
        const char *says;
    } cases[] = {
        {{"send", scratch.Path("missing.nc")}, "missing.nc"},
        {{"send", scratch.Path("folder")}, "folder"},
        {{"dnc", scratch.Path("fifo")}, "fifo"},
        {{"send", huge}, "the service takes at most 50331648"},
        {{"dnc", program, "--from-line", "2", "--preamble", scratch.Path("folder")}, "folder"},
    };
    for (const auto &c : cases) {
        const dncctl::JobRequest request = Request(c.words);
        EXPECT_EQ(request.exitStatus, dncctl::kExitLocal) << c.says;
        EXPECT_NE(request.error.find(c.says), std::string::npos) << request.error;
    }
}

TEST(Token, ReadTrimmedAndChecked) {
    Scratch scratch;
    const struct {
        const char *content;
        const char *token;  // nullptr: refused
    } cases[] = {
        {"0f3a9c\n", "0f3a9c"},
        {"  0f3a9c \r\n\t", "0f3a9c"},
        {"", nullptr},
        {" \n", nullptr},
        {"0f3a 9c", nullptr},
        {"0f3a\r\nX-Evil: 1", nullptr},
    };
    // One token file is rewritten for each case. Spaces, tabs and line ends are trimmed from both
    // ends; an empty token, or one with a space or line break inside, is refused with an error.
    for (const auto &c : cases) {
        std::string token, error;
        const bool read = dncctl::ReadToken(scratch.File("token", c.content), &token, &error);
        EXPECT_EQ(read, c.token != nullptr) << c.content << ": " << error;
        if (c.token) EXPECT_EQ(token, c.token);
        else EXPECT_FALSE(error.empty());
    }
    std::string token, error;
    ASSERT_EQ(mkfifo(scratch.Path("fifo").c_str(), 0600), 0);
    // A FIFO is refused rather than read, and the error for a missing file points at --token-file.
    EXPECT_FALSE(dncctl::ReadToken(scratch.Path("fifo"), &token, &error));
    EXPECT_FALSE(dncctl::ReadToken(scratch.Path("missing"), &token, &error));
    EXPECT_NE(error.find("--token-file"), std::string::npos) << error;
    // Without --token-file: $DNCD_TOKEN_FILE.
    setenv("DNCD_TOKEN_FILE", scratch.File("env-token", "abc\n").c_str(), 1);
    EXPECT_TRUE(dncctl::ReadToken("", &token, &error)) << error;
    EXPECT_EQ(token, "abc");
    unsetenv("DNCD_TOKEN_FILE");
}

TEST(JobOutcome, ExitStatusAsTheCommandByHandWouldEnd) {
    const struct {
        const char *state;
        std::string text;
        int status;
    } cases[] = {
        {"done", "done", dncctl::kExitOk},
        {"failed", "0xe2,Open File Error 代码42", dncctl::kExitController},
        {"failed", "no answer", dncctl::kExitController},
        {"failed", "verify failed: differs from byte 512 on", dncctl::kExitVerify},
        {"failed", nccmd::DncAbnormalText(3), dncctl::kExitAbnormal},
        {"failed", "refused: \\QVTROM.BIN is one of the controller's system files", dncctl::kExitUsage},
        {"cancelled", "stopped; the controller was sent the abort block", dncctl::kExitInterrupted},
        {"interrupted", "the service stopped while the job ran", dncctl::kExitInterrupted},
    };
    for (const auto &c : cases) {
        // Only state and text are set. For failed jobs the status is chosen from the text: a
        // controller error, a verify difference, the abnormal text or a system-file refusal each
        // map to their own status. Cancelled and interrupted jobs both give kExitInterrupted.
        dncctl::JobView job;
        job.state = c.state;
        job.text = c.text;
        EXPECT_EQ(dncctl::JobExitStatus(job), c.status) << c.state << " " << c.text;
        // Every state in the table counts as ended; queued and running, checked below, do not.
        EXPECT_EQ(dncctl::JobEnded(c.state), true);
    }
    EXPECT_FALSE(dncctl::JobEnded("queued"));
    EXPECT_FALSE(dncctl::JobEnded("running"));
}

TEST(ServiceAnswers, FieldsOfTheWrongTypeReadAsAbsentAndTextsAreEscaped) {
    // A well-formed job: a null name reads as empty, and progress and result are read from their
    // nested objects.
    const json good = json::parse(R"({"id": 7, "machine": "M3", "kind": "fetch", "remote": "\\PRG\\O1.NC",
        "name": null, "state": "done", "progress": {"done": 1024, "total": 1024},
        "result": {"code": 0, "text": "done", "advice": null}, "bytes": 1024,
        "sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
        "created": "2026-12-13T08:30:00.123Z", "started": null, "ended": "2026-12-13T08:30:02Z"})");
    const dncctl::JobView job = dncctl::ReadJob(good);
    EXPECT_EQ(job.id, 7);
    EXPECT_EQ(job.remote, "\\PRG\\O1.NC");
    EXPECT_EQ(job.done, 1024u);
    EXPECT_EQ(job.code, 0);
    EXPECT_EQ(job.bytes, 1024u);
    EXPECT_EQ(job.name, "");

    // Every field has the wrong type: string id, numeric machine, array state, numeric progress,
    // string code and negative bytes. Each must read as zero, empty or absent, and ESC, LF and CR
    // must be taken out of the texts.
    const json hostile = json::parse(R"({"id": "7", "machine": 3, "state": ["done"], "progress": 5,
        "result": {"code": "x", "text": "bad\u001b[2J\nline"}, "bytes": -4, "remote": "\\A\r\nB"})");
    const dncctl::JobView odd = dncctl::ReadJob(hostile);
    EXPECT_EQ(odd.id, 0);
    EXPECT_EQ(odd.machine, "");
    EXPECT_EQ(odd.state, "");
    EXPECT_EQ(odd.total, 0u);
    EXPECT_FALSE(odd.code);
    EXPECT_FALSE(odd.bytes);
    EXPECT_EQ(odd.text.find('\x1b'), std::string::npos) << odd.text;
    EXPECT_EQ(odd.text.find('\n'), std::string::npos) << odd.text;
    EXPECT_EQ(odd.remote.find('\r'), std::string::npos) << odd.remote;
    // A top-level array or string instead of an object gives an empty view.
    EXPECT_EQ(dncctl::ReadJob(json::parse("[1, 2]")).id, 0);
    EXPECT_EQ(dncctl::ReadMachine(json::parse("\"M3\"")).name, "");
}

// Runs with the local time zone set to `zone`.
class InZone {
  public:
    // Keeps the old TZ for the destructor to restore; tzset makes the C library pick up the
    // change.
    explicit InZone(const char *zone) {
        if (const char *was = std::getenv("TZ")) before_ = was;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~InZone() {
        // A TZ that was unset, or was set empty, is left unset.
        if (before_.empty()) unsetenv("TZ");
        else setenv("TZ", before_.c_str(), 1);
        tzset();
    }

  private:
    std::string before_;
};

TEST(ServiceAnswers, TimesAreShownInLocalTime) {
    // In POSIX TZ form "CET-1" is one hour east of UTC, so 08:30 Z shows as 09:30 with the
    // fraction dropped.
    InZone zone("CET-1");
    EXPECT_EQ(dncctl::LocalTimeOf("2026-12-13T08:30:00.123Z"), "2026-12-13 09:30:00");
    // The added hour carries into the next year.
    EXPECT_EQ(dncctl::LocalTimeOf("2026-12-31T23:59:59Z"), "2027-01-01 00:59:59");
    EXPECT_EQ(dncctl::LocalTimeOf("2024-02-29T12:00:00Z"), "2024-02-29 13:00:00");
    // A date that does not exist, such as February 30, or a time not in the Z form comes back as
    // given; an empty string stays empty.
    EXPECT_EQ(dncctl::LocalTimeOf("2026-02-30T12:00:00Z"), "2026-02-30T12:00:00Z");
    EXPECT_EQ(dncctl::LocalTimeOf("2026-12-13 08:30:00"), "2026-12-13 08:30:00");
    EXPECT_EQ(dncctl::LocalTimeOf(""), "");
}

TEST(ServiceAnswers, TablesAlignAsTheLogDoes) {
    // UTC0 shows the created time unchanged, so the expected row can be written out in full.
    InZone zone("UTC0");
    dncctl::JobView job;
    job.id = 7;
    job.machine = "M3";
    job.kind = "send";
    job.remote = "\\PRG\\O1.NC";
    job.state = "failed";
    job.bytes = 2048;
    job.sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    job.created = "2026-12-13T08:30:00Z";
    job.text = "0xe2,Open File Error 代码42";
    const std::string heading = dncctl::JobsHeading();
    const std::string row = dncctl::JobsRow(job);
    // Fixed-width columns: time, ID, machine, kind, remote, size (2048 bytes as 2.0 KiB), the
    // first 12 hex digits of the hash, state and the result text last.
    EXPECT_EQ(row,
              "2026-12-13 08:30:00  7      M3          send    \\PRG\\O1.NC            2.0 KiB     9f86d081884c  "
              "failed      0xe2,Open File Error 代码42\n");
    // The RESULT heading must begin at the same byte offset as the result text.
    EXPECT_EQ(heading.find("RESULT"), row.find("0xe2"));
    // A running job shows how far it got.
    job.state = "running";
    job.done = 512;
    job.total = 2048;
    // While the job runs, progress 512 of 2048 takes the result's place as "0.5 KiB of 2.0 KiB".
    EXPECT_NE(dncctl::JobsRow(job).find("running     0.5 KiB of 2.0 KiB\n"), std::string::npos);

    dncctl::MachineView machine;
    machine.name = "M3";
    machine.line = "udp:127.0.0.1:2232";
    machine.deviceId = 1;
    machine.online = false;
    machine.checked = "2026-12-13T08:30:00Z";
    machine.queued = 2;
    const std::string machineRow = dncctl::MachinesRow(machine);
    // online false prints "no", and no current job prints "-".
    EXPECT_EQ(machineRow, "M3          udp:127.0.0.1:2232        1   no      2026-12-13 08:30:00  -      2       \n");
    // find(" 2 ") + 1 is the offset of the queued count, which must start under QUEUED.
    EXPECT_EQ(dncctl::MachinesHeading().find("QUEUED"), machineRow.find(" 2 ") + 1);
    // An unknown online state shows "?", and job 12 and abnormal code 3 fill their columns.
    machine.online.reset();
    machine.job = 12;
    machine.abnormalCode = 3;
    EXPECT_NE(dncctl::MachinesRow(machine).find("   ?       "), std::string::npos);
    EXPECT_NE(dncctl::MachinesRow(machine).find("12     2       3\n"), std::string::npos);
}

}  // namespace
