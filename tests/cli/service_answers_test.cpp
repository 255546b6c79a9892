// dncctl's service commands against a stand-in for the service that answers
// what a test tells it to: refusals, failures and malformed or lying
// answers, which a real service does not give on demand. What dncctl sends
// is recorded and checked too.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/base64.h"
#include "journal/sha256.h"
#include "tests/cli/process.h"

namespace {

using nlohmann::json;

// Every recorded Authorization header is compared with "Bearer " followed by this token, without
// the newline the file holds.
const std::string kToken = "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00";

struct Seen {
    std::string method;
    std::string path;
    std::string authorization;
    std::string body;
};

// Runs an httplib server on a free loopback port in its own thread. Each request is recorded and
// then answered by the handler stored in answers_ under its method and path. A command that
// reaches a path the test did not set gets a 404 refusal.
class StandIn : public ::testing::Test {
  protected:
    void SetUp() override {
        work_ = clitest::MakeTempDir("service-answers");
        // The token file as an editor leaves it: a newline after it.
        clitest::WriteFile(work_ + "/token", kToken + "\n");
        auto record = [this](const httplib::Request &request, httplib::Response &response) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                seen_.push_back({request.method, request.path, request.get_header_value("Authorization"), request.body});
            }
            // The key is the method, a space and the path, e.g. "GET /api/jobs/99" for wait 99.
            const auto answer = answers_.find(request.method + " " + request.path);
            if (answer == answers_.end()) {
                response.status = 404;
                response.set_content(R"({"error": "no such path in this test"})", "application/json");
                return;
            }
            answer->second(request, response);
        };
        // The ".*" pattern sends every GET and POST through record.
        server_.Get(".*", record);
        server_.Post(".*", record);
        port_ = server_.bind_to_any_port("127.0.0.1");
        // The assert stops the test if no port could be bound.
        ASSERT_GT(port_, 0);
        // listen_after_bind blocks, so it runs on its own thread; stop in TearDown makes it return
        // so the join ends.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    void TearDown() override {
        server_.stop();
        thread_.join();
        clitest::RemoveTree(work_);
    }

    // The handler holds copies of status, body and type, so it outlives the arguments. Setting the
    // same key again replaces the earlier answer, as the second content answer of the fetch test
    // does.
    void Answer(const std::string &request, int status, const std::string &body,
                const std::string &type = "application/json") {
        answers_[request] = [=](const httplib::Request &, httplib::Response &response) {
            response.status = status;
            response.set_content(body, type);
        };
    }

    clitest::Outcome Run(std::vector<std::string> words) {
        // The service URL and token file come before the command's own words.
        words.insert(words.begin(), {"--service", "http://127.0.0.1:" + std::to_string(port_), "--token-file",
                                     work_ + "/token"});
        return clitest::Run(DNCCTL_PATH, words);
    }

    // Returns a copy taken under the lock, since the server thread may still be appending.
    std::vector<Seen> SeenRequests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

    std::string work_;
    // Left open to tests so they can install their own handlers or clear all answers.
    std::map<std::string, std::function<void(const httplib::Request &, httplib::Response &)>> answers_;

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

std::string Describe(const clitest::Outcome &o) {
    return "status " + std::to_string(o.status) + "\nstdout: " + o.out + "\nstderr: " + o.err;
}

json Job(int id, const std::string &kind, const std::string &state, const std::string &text = "",
         const std::string &sha256 = "") {
    json job = {{"id", id}, {"machine", "M3"}, {"kind", kind}, {"remote", "\\O1.NC"}, {"state", state},
                {"progress", {{"done", 0}, {"total", 0}}}, {"created", "2026-12-13T08:30:00Z"}};
    if (!text.empty()) job["result"] = {{"code", state == "done" ? 0 : 0xE2}, {"text", text}, {"advice", nullptr}};
    if (!sha256.empty()) job["sha256"] = sha256;
    return job;
}

TEST_F(StandIn, RefusalsAndFailuresAreSaidWithTheirExitStatus) {
    const struct {
        const char *path;
        int status;
        std::string body;
        const char *type;
        std::vector<std::string> command;
        int exit;
        const char *says;
    } cases[] = {
        {"GET /api/machines", 401, R"({"error": "missing or wrong token"})", "application/json", {"machines"}, 2,
         "the service refused the token: missing or wrong token"},
        {"GET /api/jobs/99", 404, R"({"error": "no job 99"})", "application/json", {"wait", "99"}, 2,
         "the service refused: no job 99"},
        {"POST /api/jobs/5/cancel", 409, R"({"error": "job 5 has ended"})", "application/json", {"cancel", "5"}, 2,
         "the service refused: job 5 has ended"},
        {"GET /api/jobs", 500, "database is locked", "text/plain", {"jobs"}, 1, "the service failed (500): status 500"},
        {"GET /api/machines", 200, "<html>a proxy's page</html>", "text/html", {"machines"}, 1,
         "not a list of machines"},
        {"GET /api/jobs", 200, R"({"jobs": []})", "application/json", {"jobs"}, 1, "not a list of jobs"},
        // A job that is not the one asked for is not followed as if it were.
        {"GET /api/jobs/7", 200, Job(8, "send", "done", "done").dump(), "application/json", {"wait", "7"}, 1,
         "is not that job"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        Answer(c.path, c.status, c.body, c.type);
        const clitest::Outcome o = Run(c.command);
        EXPECT_EQ(o.status, c.exit) << Describe(o);
        EXPECT_NE(o.err.find(c.says), std::string::npos) << Describe(o);
        // Each case starts with only its own answer, so any other path the command asks for gets
        // the 404.
        answers_.clear();
    }
    // Every request carried the token, without the file's newline.
    for (const Seen &seen : SeenRequests()) EXPECT_EQ(seen.authorization, "Bearer " + kToken) << seen.path;
}

TEST_F(StandIn, TheServicesWordsReachTheTerminalEscaped) {
    // The error text holds an escape sequence and a newline; stderr must show neither raw.
    Answer("GET /api/machines", 400, json{{"error", "bad\x1b]0;owned\x07 name\nsecond line"}}.dump());
    const clitest::Outcome o = Run({"machines"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err.find('\x1b'), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("\nsecond"), std::string::npos) << o.err;
}

TEST_F(StandIn, NothingListeningIsSaidSo) {
    // A port just bound and freed again: nothing answers there.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address is zeroed, so port 0 lets the system choose a free port, which getsockname then
    // reads back.
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length), 0);
    close(probe);
    const int port = ntohs(address.sin_port);
    const clitest::Outcome o = clitest::Run(
        DNCCTL_PATH, {"--service", "http://127.0.0.1:" + std::to_string(port), "--token-file", work_ + "/token", "jobs"});
    EXPECT_EQ(o.status, 1) << Describe(o);
    EXPECT_NE(o.err.find("nothing answers there"), std::string::npos) << Describe(o);
}

// Each ended state maps to an exit status: failed gives 1, verify failed 4, a dnc failure with
// 异常代码 5, and cancelled or interrupted 130. The first case expects empty words, and find of an
// empty string returns 0, so only its status is checked.
TEST_F(StandIn, EndedJobsGiveTheExitStatusOfTheCommandByHand) {
    const struct {
        json job;
        int exit;
        const char *says;
    } cases[] = {
        {Job(1, "send", "done", "done"), 0, ""},
        {Job(2, "send", "failed", "0xe2,Open File Error 代码42"), 1, "job 2 failed: 0xe2,Open File Error 代码42"},
        {Job(3, "send", "failed", "verify failed: differs from byte 512 on"), 4, "verify failed"},
        {Job(4, "dnc", "failed", "下位机出现异常状态 异常代码:3"), 5, "异常代码:3"},
        {Job(5, "dnc", "cancelled", "stopped; the controller was sent the abort block"), 130, "job 5 cancelled"},
        {Job(6, "dnc", "interrupted", "the service stopped while the job ran"), 130, "job 6 interrupted"},
    };
    for (const auto &c : cases) {
        // The id is taken from the job itself, so the path answered and the command's argument
        // match.
        const std::string id = std::to_string(c.job["id"].get<int>());
        SCOPED_TRACE(id);
        Answer("GET /api/jobs/" + id, 200, c.job.dump());
        const clitest::Outcome o = Run({"wait", id});
        EXPECT_EQ(o.status, c.exit) << Describe(o);
        EXPECT_NE(o.err.find(c.says), std::string::npos) << Describe(o);
    }
}

TEST_F(StandIn, AFetchIsWrittenOnlyWithTheBytesTheServiceStored) {
    const std::string bytes = "%\r\nO1\r\nG0 X1\r\n%\r\n";
    journal::Sha256 digest;
    digest.Update(bytes.data(), bytes.size());
    const std::string sha256 = digest.HexDigest();
    // The job carries the digest of the whole program, and dncctl checks the fetched bytes against
    // it.
    Answer("GET /api/jobs/9", 200, Job(9, "fetch", "done", "done", sha256).dump());
    const std::string out = work_ + "/O1.NC";

    // Bytes other than those stored (cut short on the way): nothing written.
    Answer("GET /api/jobs/9/content", 200, bytes.substr(0, 10), "application/octet-stream");
    clitest::Outcome o = Run({"wait", "9", "--output", out});
    EXPECT_EQ(o.status, 1) << Describe(o);
    EXPECT_NE(o.err.find("not those the service stored"), std::string::npos) << Describe(o);
    EXPECT_FALSE(clitest::FileExists(out));
    // work_ holds only the token file, so a size of 1 means neither the output nor a temporary
    // file remains.
    EXPECT_EQ(clitest::Tree(work_).size(), 1u) << "a temporary file was left";

    Answer("GET /api/jobs/9/content", 200, bytes, "application/octet-stream");
    o = Run({"wait", "9", "--output", out});
    EXPECT_EQ(o.status, 0) << Describe(o);
    EXPECT_EQ(clitest::ReadFile(out), bytes);
    // "-" sends the fetched bytes to stdout instead of a file.
    o = Run({"wait", "9", "--output", "-"});
    EXPECT_EQ(o.status, 0) << Describe(o);
    EXPECT_EQ(o.out, bytes);
}

TEST_F(StandIn, SubmitSendsTheFileExactlyAndPrintsTheId) {
    std::string bytes;
    // All 256 byte values, so any change in how the file is encoded shows in the body.
    for (int i = 0; i < 256; ++i) bytes += char(i);
    clitest::WriteFile(work_ + "/P.BIN", bytes);
    answers_["POST /api/jobs"] = [](const httplib::Request &, httplib::Response &response) {
        response.status = 201;
        response.set_content(Job(41, "send", "queued").dump(), "application/json");
    };
    const clitest::Outcome o = Run({"submit", "M3", "send", work_ + "/P.BIN", "PRG/"});
    ASSERT_EQ(o.status, 0) << Describe(o);
    EXPECT_EQ(o.out, "41\n");
    const std::vector<Seen> seen = SeenRequests();
    ASSERT_EQ(seen.size(), 1u);
    const json body = json::parse(seen[0].body);
    // The whole object is compared, so a missing or extra field fails. The remote "PRG/" takes the
    // local name P.BIN and becomes \PRG\P.BIN, and verify is true though the command did not ask
    // for it.
    EXPECT_EQ(body, (json{{"machine", "M3"}, {"kind", "send"}, {"remote", "\\PRG\\P.BIN"},
                          {"content_base64", dncctl::Base64Encode(bytes)}, {"verify", true}}));

    // The service's refusal of the request is the user's to read.
    Answer("POST /api/jobs", 404, R"({"error": "no machine M9"})");
    const clitest::Outcome refused = Run({"submit", "M9", "list"});
    // A 404 on submit is a refusal, exit 2, and no id reaches stdout.
    EXPECT_EQ(refused.status, 2) << Describe(refused);
    EXPECT_NE(refused.err.find("no machine M9"), std::string::npos);
    EXPECT_EQ(refused.out, "");
}

}  // namespace

// dncctl hands its service commands over to dncctl-service; a copy of
// dncctl alone says what is missing instead of failing silently or running
// a transfer command in its place.
TEST_F(StandIn, WithoutTheServiceProgramDncctlSaysSo) {
    const std::string alone = work_ + "/alone";
    std::filesystem::create_directories(alone);
    // The copy sits in a folder with no other program, so the service program cannot be found
    // beside it.
    std::filesystem::copy_file(DNCCTL_PATH, alone + "/dncctl");
    const clitest::Outcome o = clitest::Run(alone + "/dncctl", {"--service", "http://127.0.0.1:9", "--token-file",
                                                                work_ + "/token", "machines"});
    EXPECT_EQ(o.status, 3) << Describe(o);
    EXPECT_NE(o.err.find("dncctl-service"), std::string::npos) << Describe(o);
    EXPECT_TRUE(o.out.empty()) << Describe(o);
}
