// dncctl's service commands against a real dncd process on a free loopback
// port, driving simulated controllers over UDP and pseudo-terminals: each
// kind of job exact, refusals, failures and stops with the exit statuses
// the commands by hand give.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/process.h"
#include "tests/cli/sim_controller.h"

namespace {

using clitest::Controller;
using clitest::Outcome;
using clitest::Transport;
using nlohmann::json;

// Puts the exit status and both output streams into one text, so a failed expectation shows
// everything the command printed.
std::string Told(const Outcome &o) {
    return "status " + std::to_string(o.status) + "\nstdout: " + o.out + "\nstderr: " + o.err;
}

// A loopback port nothing listens on right now.
int FreePort() {
    // The address is zeroed apart from family and loopback, so its port is 0 and bind lets the
    // system choose a free one. getsockname reads the chosen port back, and the socket is closed
    // so dncd can bind that port next.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address);
    getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length);
    close(probe);
    return ntohs(address.sin_port);
}

// dncd in a data folder of its own, its journal apart from the user's.
class Service {
  public:
    // The data folder and port are picked before Start, which uses both. The token is read only
    // after Start has waited, since dncd writes it into the data folder itself.
    Service() : data_(clitest::MakeTempDir("dncd-data")), port_(FreePort()) {
        url_ = "http://127.0.0.1:" + std::to_string(port_);
        Start();
        token_ = clitest::ReadFile(data_ + "/token");
    }
    // Stops the process before removing the folder it writes into.
    ~Service() {
        Stop(SIGTERM);
        clitest::RemoveTree(data_);
    }

    // Ends the process with `signal` (SIGKILL: as a crash does).
    void Stop(int signal) {
        // process_ is null after a Stop, so a second Stop does nothing. This covers the
        // destructor's SIGTERM after a test has already stopped the process.
        if (!process_) return;
        process_->Signal(signal);
        process_->Wait();
        process_.reset();
    }

    // Starts it on its data folder and port, and waits until it answers.
    void Start() {
        // The journal path lies inside the data folder, so it is removed with that folder and
        // never touches the user's.
        process_ = std::make_unique<clitest::Process>(
            DNCD_PATH, std::vector<std::string>{"--data", data_, "--listen", "127.0.0.1:" + std::to_string(port_),
                                                "--poll", "1", "--journal", data_ + "/journal.tsv"});
        // Up once its health answers and the token is written.
        httplib::Client client(url_);
        // Polls the health route every 50 ms, at most 200 times (10 s), with no token set on this
        // client. The loop ends after that even if dncd never answered, and the test's next
        // request then fails by itself.
        for (int i = 0; i < 200; ++i) {
            if (auto health = client.Get("/api/health"); health && health->status == 200) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // The controller as machine `name`, on its own line.
    void AddMachine(const std::string &name, Controller &c, Transport transport) {
        // Both links use device_id 1. UDP machines get the simulator's port and a 100 ms wait;
        // serial ones get the simulator's pseudo-terminal path at 115200 baud.
        json machine = {{"name", name}, {"device_id", 1}};
        if (transport == Transport::kUdp) {
            machine.update({{"link", "udp"}, {"address", "127.0.0.1"}, {"port", c.Sim().UdpPort()}, {"wait_ms", 100}});
        } else {
            machine.update({{"link", "serial"}, {"device", c.Sim().PtyPath()}, {"baud", 115200}});
        }
        // An ASSERT in a void helper only returns from the helper, so a machine that was not added
        // shows up again later as failed commands.
        auto added = Client().Post("/api/machines", machine.dump(), "application/json");
        ASSERT_TRUE(added);
        ASSERT_EQ(added->status, 201) << added->body;
    }

    // A job's state as the service has it.
    json Job(const std::string &id) {
        // A failed request or an answer other than 200 gives a null json, which AwaitState treats
        // as not yet in the state.
        auto answer = Client().Get("/api/jobs/" + id);
        return answer && answer->status == 200 ? json::parse(answer->body) : json();
    }

    // Waits up to 20 s for the job to be in `state`.
    bool AwaitState(const std::string &id, const std::string &state) {
        // 400 polls 50 ms apart make the 20 s. A state that is never reached, or a job that cannot
        // be read, gives false.
        for (int i = 0; i < 400; ++i) {
            const json job = Job(id);
            if (job.is_object() && job.value("state", "") == state) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    Outcome Run(std::vector<std::string> words, const std::string &tokenFile = "") const {
        // An empty tokenFile means the service's own token file. The refusal test passes other
        // paths to reach the token errors.
        words.insert(words.begin(), {"--service", url_, "--token-file", tokenFile.empty() ? data_ + "/token" : tokenFile});
        return clitest::Run(clitest::kDncctl, words);
    }
    std::vector<std::string> Words(std::vector<std::string> words) const {
        // Builds the same prefix as Run, for dncctl started as a Process so that a test can signal
        // it while it runs.
        words.insert(words.begin(), {"--service", url_, "--token-file", data_ + "/token"});
        return words;
    }
    const std::string &Data() const { return data_; }

  private:
    // Makes a fresh client on each call, carrying the token as a bearer header for the API routes.
    httplib::Client Client() {
        httplib::Client client(url_);
        client.set_bearer_token_auth(token_);
        return client;
    }

    std::string data_;
    int port_;
    std::string url_;
    std::string token_;
    std::unique_ptr<clitest::Process> process_;
};

// Submits and returns the job's ID, which is all submit prints.
std::string Submit(const Service &service, std::vector<std::string> words) {
    words.insert(words.begin(), "submit");
    const Outcome o = service.Run(words);
    EXPECT_EQ(o.status, 0) << Told(o);
    // The ID is submit's whole stdout less one trailing newline. It must be digits only, since
    // wait and cancel take it as given.
    std::string id = o.out;
    if (!id.empty() && id.back() == '\n') id.pop_back();
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << o.out;
    return id;
}

class ServiceOnEachLink : public ::testing::TestWithParam<Transport> {};

TEST_P(ServiceOnEachLink, EveryKindOfJobIsExact) {
    Controller c(GetParam(), {}, true);
    Service service;
    service.AddMachine("M1", c, GetParam());
    // 70 KiB plus 3 bytes: 71680 + 3 = 71683, the size the listing must show below.
    const std::string bytes = clitest::RandomBytes(70 * 1024 + 3, 28);
    const std::string local = c.Local("UP.BIN", bytes);

    // Without submit, mkdir is not a service command, so dncctl refuses the line with status 2.
    Outcome o = service.Run({"mkdir", "/JOBS"});
    EXPECT_EQ(o.status, 2) << "not a service command";
    // Each job's result is asserted before the next job relies on it: first the folder, then the
    // file sent into it.
    o = service.Run({"submit", "M1", "mkdir", "/JOBS/", "--wait"});
    ASSERT_EQ(o.status, 0) << Told(o);
    o = service.Run({"submit", "M1", "send", local, "JOBS/", "--wait"});
    ASSERT_EQ(o.status, 0) << Told(o);
    EXPECT_TRUE(clitest::SameBytes(clitest::ReadFile(c.RootPath("JOBS/UP.BIN")), bytes));

    // The fetch is submitted without --wait and then waited on twice, once into a file and once to
    // stdout with "-". Each wait must give the whole fetched bytes.
    const std::string fetch = Submit(service, {"M1", "fetch", "JOBS/UP.BIN"});
    o = service.Run({"wait", fetch, "--output", c.WorkPath("got.bin")});
    ASSERT_EQ(o.status, 0) << Told(o);
    EXPECT_TRUE(clitest::SameBytes(clitest::ReadFile(c.WorkPath("got.bin")), bytes));
    o = service.Run({"wait", fetch, "--output", "-"});
    EXPECT_TRUE(clitest::SameBytes(o.out, bytes)) << Told(o);

    o = service.Run({"submit", "M1", "list", "JOBS", "--wait"});
    ASSERT_EQ(o.status, 0) << Told(o);
    // With --wait, submit prints the job ID first, so the listing is everything after the first
    // newline.
    EXPECT_EQ(o.out.substr(o.out.find('\n') + 1), "file      71683 UP.BIN\n") << "the ID, then the listing";

    const std::string program = "%\r\nO1000\r\nG90 G54\r\nG0 X10. Y5.\r\nM30\r\n%\r\n";
    o = service.Run({"submit", "M1", "dnc", c.Local("O1000.NC", program), "--wait", "--output", c.WorkPath("sent.nc")});
    ASSERT_EQ(o.status, 0) << Told(o);
    EXPECT_EQ(clitest::ReadFile(c.WorkPath("sent.nc")), program);
    std::string onTheLine = program;
    onTheLine[0] = '\r';  // the first block's leading '%' goes as CR, as dncctl dnc sends it
    EXPECT_EQ(clitest::ReadFile(c.CapturePath()), onTheLine);

    // A restart from the second tool change: what went is the opening, the
    // preamble the service planned and the program from that change on.
    const std::string tools = "%\r\nO1001\r\nG21 G90 G17 G40 G49 G80\r\nT1 M06\r\nG54 G43 H1 Z50.\r\nS1000 M03\r\n"
                              "G0 X0 Y0\r\nG1 Z-1. F100\r\nG1 X10.\r\nT2 M06\r\nG43 H2 Z50.\r\nS2000 M03\r\n"
                              "G0 X5. Y5.\r\nG1 Z-2. F80\r\nG1 X20.\r\nG0 Z50.\r\nM30\r\n%\r\n";
    // --from-tool 2 restarts at the second tool change. The checks below want the opening lines,
    // T2, nothing of the first tool's cutting (G1 X10.) and the program's last 30 bytes unchanged.
    o = service.Run({"submit", "M1", "dnc", c.Local("O1001.NC", tools), "--from-tool", "2", "--wait", "--output",
                     c.WorkPath("restart.nc")});
    ASSERT_EQ(o.status, 0) << Told(o);
    const std::string restarted = clitest::ReadFile(c.WorkPath("restart.nc"));
    // rfind with position 0 can only match at the very start, so this checks a prefix.
    EXPECT_EQ(restarted.rfind("%\r\nO1001\r\n", 0), 0u) << restarted;
    EXPECT_NE(restarted.find("T2"), std::string::npos) << restarted;
    EXPECT_EQ(restarted.find("G1 X10."), std::string::npos) << "a line before the restart went: " << restarted;
    EXPECT_EQ(restarted.substr(restarted.size() - 30), tools.substr(tools.size() - 30));
    std::string restartOnTheLine = restarted;
    // The first byte becomes CR, as in the first dnc run. The capture must now equal this second
    // run alone.
    restartOnTheLine[0] = '\r';
    EXPECT_EQ(clitest::ReadFile(c.CapturePath()), restartOnTheLine);

    o = service.Run({"submit", "M1", "backup", "--wait"});
    ASSERT_EQ(o.status, 0) << Told(o);
    // The first backup of a machine says so in its output.
    EXPECT_NE(o.out.find("first backup"), std::string::npos) << Told(o);

    o = service.Run({"submit", "M1", "delete", "/JOBS/UP.BIN", "--wait"});
    ASSERT_EQ(o.status, 0) << Told(o);
    o = service.Run({"submit", "M1", "rmdir", "JOBS", "--wait"});
    ASSERT_EQ(o.status, 0) << Told(o);
    EXPECT_FALSE(clitest::FileExists(c.RootPath("JOBS")));

    // Every job is in the table, oldest first, each done.
    o = service.Run({"jobs"});
    ASSERT_EQ(o.status, 0) << Told(o);
    // Nine jobs in submit order, with two dnc runs.
    const char *kinds[] = {"mkdir", "send", "fetch", "list", "dnc", "dnc", "backup", "delete", "rmdir"};
    size_t at = 0;
    // Each search starts where the previous row ended. Finding every kind in turn therefore proves
    // the table lists the oldest first, and each row found must read done.
    for (const char *kind : kinds) {
        at = o.out.find(std::string(" ") + kind + " ", at);
        ASSERT_NE(at, std::string::npos) << kind << " in\n" << o.out;
        const size_t end = o.out.find('\n', at);
        EXPECT_NE(o.out.substr(at, end - at).find(" done "), std::string::npos) << o.out.substr(at, end - at);
        at = end;
    }
    o = service.Run({"machines"});
    ASSERT_EQ(o.status, 0) << Told(o);
    // The leading newline ties M1 to the start of a row below the heading.
    EXPECT_NE(o.out.find("\nM1 "), std::string::npos) << o.out;
}

// Names the two instances Udp and Pty so that each link's run can be told apart.
INSTANTIATE_TEST_SUITE_P(Links, ServiceOnEachLink, ::testing::Values(Transport::kUdp, Transport::kPty),
                         [](const auto &info) { return info.param == Transport::kUdp ? "Udp" : "Pty"; });

TEST(ThroughTheService, RefusalsAndFailuresEndAsByHand) {
    ncsim::Options options;
    // The simulator is set to report an abnormal at block 2 with code 7. The dnc job below must
    // fail with status 5 and a text carrying that 7.
    options.abnormalAtBlock = 2;
    options.abnormalCode = 7;
    Controller c(Transport::kUdp, options);
    Service service;
    service.AddMachine("M1", c, Transport::kUdp);

    // A token that is not the service's.
    clitest::WriteFile(c.WorkPath("wrong-token"), std::string(64, 'a') + "\n");
    // A 64-character token the service never issued gives status 2 with the refusal text. A token
    // file that does not exist is a local failure and gives status 3.
    Outcome o = service.Run({"machines"}, c.WorkPath("wrong-token"));
    EXPECT_EQ(o.status, 2) << Told(o);
    EXPECT_NE(o.err.find("the service refused the token"), std::string::npos) << Told(o);
    o = service.Run({"machines"}, c.WorkPath("no-such-token"));
    EXPECT_EQ(o.status, 3) << Told(o);

    // These are refused before any job is queued: an unknown machine (status 2, named in stderr,
    // nothing on stdout), a missing local file (3), a remote path with .. (2) and a job ID the
    // service does not have (2).
    o = service.Run({"submit", "M9", "list"});
    EXPECT_EQ(o.status, 2) << Told(o);
    EXPECT_NE(o.err.find("M9"), std::string::npos) << Told(o);
    EXPECT_EQ(o.out, "");
    o = service.Run({"submit", "M1", "send", c.WorkPath("missing.nc")});
    EXPECT_EQ(o.status, 3) << Told(o);
    o = service.Run({"submit", "M1", "fetch", "/PRG/../x"});
    EXPECT_EQ(o.status, 2) << Told(o);
    o = service.Run({"wait", "999"});
    EXPECT_EQ(o.status, 2) << Told(o);

    const struct {
        std::vector<std::string> submit;
        int status;
        const char *says;
    } jobs[] = {
        {{"M1", "fetch", "/NOFILE.NC"}, 1, "0xe2,Open File Error 代码42"},
        {{"M1", "delete", "QVTROM.BIN"}, 2, "system file"},
        {{"M1", "dnc", c.Local("LONG.NC", std::string(4000, 'G') + "\r\n")}, 5, "异常代码:7"},
    };
    // Each job is accepted and queued, then fails. wait gives the status the command by hand
    // would: 1 for the controller's error, 2 for the system-file refusal and 5 for the abnormal.
    for (const auto &job : jobs) {
        SCOPED_TRACE(job.submit[1]);
        const std::string id = Submit(service, job.submit);
        o = service.Run({"wait", id});
        EXPECT_EQ(o.status, job.status) << Told(o);
        EXPECT_NE(o.err.find(job.says), std::string::npos) << Told(o);
        EXPECT_NE(o.err.find("job " + id + " failed"), std::string::npos) << Told(o);
    }
    // The refused local file queued nothing.
    o = service.Run({"jobs"});
    // One heading line plus the three failed jobs; the refusals above added no row.
    EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 4) << o.out;
    // The filters reach the service: a heading and the rows it chose.
    const std::string done = Submit(service, {"M1", "list"});
    ASSERT_EQ(service.Run({"wait", done}).status, 0);
    o = service.Run({"jobs", "--state", "failed"});
    // After the list job is done, the failed view still has the same 4 lines.
    EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 4) << o.out;
    EXPECT_EQ(o.out.find(" done "), std::string::npos) << o.out;
    // --limit 1 keeps the heading and one row, which must be the newest job: the list just done.
    o = service.Run({"jobs", "--limit", "1"});
    ASSERT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 2) << o.out;
    EXPECT_NE(o.out.find(" " + done + " "), std::string::npos) << "the newest: " << o.out;
    o = service.Run({"jobs", "--machine", "M1", "--state", "done"});
    // Filtering on machine and state together leaves the heading and the single done job.
    EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 2) << o.out;
}

TEST(ThroughTheService, CancelStopsQueuedAndRunningJobs) {
    ncsim::Options options;
    options.dncRate = 4000;  // bytes a second: a run of many seconds
    Controller c(Transport::kUdp, options, true);
    Service service;
    service.AddMachine("M1", c, Transport::kUdp);
    // 19-byte lines are added until the program passes 200 KiB. At 4000 bytes a second that takes
    // about 51 s, far longer than the steps below.
    std::string program = "%\r\nO2000\r\n";
    while (program.size() < 200 * 1024) program += "G1 X10. Y10. F500\r\n";
    program += "M30\r\n%\r\n";
    const std::string running = Submit(service, {"M1", "dnc", c.Local("O2000.NC", program)});
    // The list is submitted while the dnc holds M1, and the test cancels it as a queued job.
    const std::string queued = Submit(service, {"M1", "list"});
    ASSERT_TRUE(service.AwaitState(running, "running"));

    // Ctrl-C stops the waiting, not the job.
    const std::vector<std::string> wait = service.Words({"wait", running});
    // dncctl is started as a Process so it can be interrupted; the 600 ms gives it time to begin
    // waiting first.
    clitest::Process waiting(clitest::kDncctl, wait);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    waiting.Signal(SIGINT);
    Outcome o = waiting.Wait();
    // 130 together with "goes on" means the interrupt ended only this wait, and the job must still
    // be running afterwards.
    EXPECT_EQ(o.status, 130) << Told(o);
    EXPECT_NE(o.err.find("job " + running + " goes on"), std::string::npos) << Told(o);
    EXPECT_EQ(service.Job(running).value("state", ""), "running");

    o = service.Run({"cancel", queued});
    ASSERT_EQ(o.status, 0) << Told(o);
    EXPECT_EQ(o.out, "job " + queued + " cancelled\n");
    // A wait on a cancelled job ends with 130, the same status as an interrupted one.
    o = service.Run({"wait", queued});
    EXPECT_EQ(o.status, 130) << Told(o);

    o = service.Run({"cancel", running});
    ASSERT_EQ(o.status, 0) << Told(o);
    o = service.Run({"wait", running});
    EXPECT_EQ(o.status, 130) << Told(o);
    EXPECT_NE(o.err.find("job " + running + " cancelled"), std::string::npos) << Told(o);
    // Stopped part-way: the controller took less than the program.
    EXPECT_LT(clitest::ReadFile(c.CapturePath()).size(), program.size());
    // An ended job cannot be cancelled.
    o = service.Run({"cancel", running});
    EXPECT_EQ(o.status, 2) << Told(o);
}

// The job is the service's: a wait that loses the service while it is
// gone asks again, and finds what became of the job when it is back.
TEST(ThroughTheService, WaitOutlivesTheServiceAndTellsAnInterruptedRun) {
    ncsim::Options options;
    options.dncRate = 4000;
    Controller c(Transport::kUdp, options, true);
    Service service;
    service.AddMachine("M1", c, Transport::kUdp);
    std::string program = "%\r\nO3000\r\n";
    while (program.size() < 200 * 1024) program += "G1 X10. Y10. F500\r\n";
    program += "M30\r\n%\r\n";
    // The same program of over 200 KiB at 4000 bytes a second keeps the job running while the
    // service is killed.
    const std::string id = Submit(service, {"M1", "dnc", c.Local("O3000.NC", program)});
    ASSERT_TRUE(service.AwaitState(id, "running"));
    clitest::Process waiting(clitest::kDncctl, service.Words({"wait", id}));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // SIGKILL gives the service no chance to end the job itself. 1.5 s later the wait must still
    // be running.
    service.Stop(SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(waiting.Ended()) << "wait gave up while the service was away";
    // Starts dncd again on the same data folder and port, where the wait finds it. The killed run
    // must come back as interrupted, and wait ends with 130 after saying it was asking again.
    service.Start();
    const Outcome o = waiting.Wait();
    EXPECT_EQ(o.status, 130) << Told(o);
    EXPECT_NE(o.err.find("asking again"), std::string::npos) << Told(o);
    EXPECT_NE(o.err.find("job " + id + " interrupted"), std::string::npos) << Told(o);
}

}  // namespace
