// The API's edges: the token, bad input of every kind, the bounds, the
// machine list and the event stream.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/dncd/harness.h"

namespace dncdtest {
namespace {

// Fixture shared by the whole suite: one UDP ncsim and one dncd with machine M1 live from the
// first test to the last. Tests therefore see each other's effects, so counts such as the
// two-machine listing assume every other test removes the machines it adds.
class Api : public ::testing::Test {
protected:
    // The order is needed: the simulator must be running before MachineBody can read its port. The
    // service's data folder sits inside the temp folder, so the teardown's single RemoveTree also
    // takes what dncd wrote.
    static void SetUpTestSuite() {
        data_ = new std::string(MakeTempDir("api"));
        sim_ = new Sim(Transport::kUdp);
        service_ = new Service(*data_ + "/d");
        service_->AddMachine(sim_->MachineBody("M1"));
    }
    // Reverse of setup: dncd is stopped before the simulator it polls, and the folder is removed
    // only after both processes are gone.
    static void TearDownTestSuite() {
        delete service_;
        delete sim_;
        RemoveTree(*data_);
        delete data_;
    }
    // Raw static pointers because gtest's suite hooks are static; they are created in
    // SetUpTestSuite and freed only in TearDownTestSuite.
    static std::string *data_;
    static Sim *sim_;
    static Service *service_;
};
std::string *Api::data_;
Sim *Api::sim_;
Service *Api::service_;

// Health is the one route that answers without a token. Every other route, including an unknown
// path, must answer 401 with a JSON error, so authentication comes before routing and before any
// body checks.
TEST_F(Api, HealthNeedsNoTokenAndEverythingElseDoes) {
    const Reply health = service_->Get("/api/health", false);
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body["ok"], true);
    EXPECT_TRUE(health.body["version"].is_string());

    struct Case {
        const char *method;
        const char *path;
    } cases[] = {{"GET", "/api/machines"},  {"POST", "/api/machines"}, {"GET", "/api/machines/M1"},
                 {"DELETE", "/api/machines/M1"}, {"GET", "/api/jobs"},     {"POST", "/api/jobs"},
                 {"GET", "/api/jobs/1"},    {"GET", "/api/jobs/1/content"}, {"POST", "/api/jobs/1/cancel"},
                 {"GET", "/api/events"},    {"POST", "/api/dnc/plan"},  {"GET", "/api/machines/M1/backups"},
                 {"GET", "/api/nothing"}};
    for (const Case &c : cases) {
        // Three wrong tokens per route: none, an arbitrary short one, and the real token with one
        // extra character, so accepting a prefix of the token would fail. That is 13 routes times
        // 3, or 39 requests.
        for (const std::string &token : {std::string(), std::string("0123"), service_->Token() + "0"}) {
            httplib::Client client = service_->Client(false);
            if (!token.empty()) client.set_bearer_token_auth(token.c_str());
            // Only GET, POST and DELETE occur, and any other method string falls through to
            // DELETE. POST sends an empty JSON object, so a 401 cannot be put down to a missing
            // body.
            httplib::Result r = std::string(c.method) == "GET"    ? client.Get(c.path)
                                : std::string(c.method) == "POST" ? client.Post(c.path, "{}", "application/json")
                                                                  : client.Delete(c.path);
            // A null Result means the connection itself failed, and dereferencing it for the
            // status would be invalid.
            ASSERT_TRUE(r) << c.path;
            EXPECT_EQ(r->status, 401) << c.method << " " << c.path << " token '" << token << "'";
            // With exceptions off, a body that isn't JSON parses to a discarded value whose
            // contains() is false, so the check fails instead of throwing.
            EXPECT_TRUE(json::parse(r->body, nullptr, false).contains("error")) << r->body;
        }
    }
    // The machine is still there: no request without the token did anything.
    EXPECT_EQ(service_->Get("/api/machines/M1").status, 200);
    // The page itself needs no token.
    httplib::Client page = service_->Client(false);
    const auto index = page.Get("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    // find rather than equality, so a charset suffix after text/html is accepted.
    EXPECT_NE(index->get_header_value("Content-Type").find("text/html"), std::string::npos);
}

// Only the permission bits are compared: the token file must be read/write for its owner alone.
// Token() trims trailing whitespace before the length of 64 is checked.
TEST_F(Api, TheTokenFileIsTheOwnersOnly) {
    struct stat info {};
    ASSERT_EQ(stat((service_->DataDir() + "/token").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(service_->Token().size(), 64u);
}

TEST_F(Api, BadRequestsGetAMessageAndChangeNothing) {
    // Each case breaks one rule. Remote paths need a leading backslash and no empty, "." or ".."
    // component, no control character, and not just the root. Send needs valid, padded base64.
    // verify must be a boolean. Restart needs a known key with a non-negative line. An unknown
    // machine is 404, a duplicate 409, and machine fields are checked for name, link, address,
    // port range, device_id type and value, device path, baud and time.
    struct Case {
        const char *path;
        std::string body;
        int status;
    } cases[] = {
        {"/api/jobs", "{", 400},
        {"/api/jobs", "[]", 400},
        {"/api/jobs", "\"text\"", 400},
        {"/api/jobs", R"({"machine": "M1"})", 400},
        {"/api/jobs", R"({"machine": "M1", "kind": "format"})", 400},
        {"/api/jobs", R"({"machine": 7, "kind": "list"})", 400},
        {"/api/jobs", R"({"machine": "M1", "kind": "fetch"})", 400},
        {"/api/jobs", R"({"machine": "M1", "kind": "fetch", "remote": 5})", 400},
        {"/api/jobs", R"({"machine": "M1", "kind": "fetch", "remote": "PRG\\O1.NC"})", 400},
        {"/api/jobs", R"({"machine": "M1", "kind": "fetch", "remote": "\\PRG\\..\\O1.NC"})", 400},
        {"/api/jobs", R"({"machine": "M1", "kind": "fetch", "remote": "\\..\\etc"})", 400},
        {"/api/jobs", R"({"machine": "M1", "kind": "fetch", "remote": "\\PRG\\O1\n.NC"})", 400},
        {"/api/jobs", R"({"machine": "M1", "kind": "fetch", "remote": "\\PRG\\O1\u0000.NC"})", 400},
        {"/api/jobs", R"({"machine": "M1", "kind": "fetch", "remote": "\\PRG\\\\O1.NC"})", 400},
        {"/api/jobs", R"({"machine": "M1", "kind": "fetch", "remote": "\\"})", 400},
        {"/api/jobs", R"({"machine": "M1", "kind": "delete", "remote": "\\PRG\\.\\X"})", 400},
        {"/api/jobs", R"({"machine": "M1", "kind": "send", "remote": "\\A.NC"})", 400},
        {"/api/jobs", R"({"machine": "M1", "kind": "send", "remote": "\\A.NC", "content_base64": "%%%"})", 400},
        {"/api/jobs", R"({"machine": "M1", "kind": "send", "remote": "\\A.NC", "content_base64": "QQ="})", 400},
        {"/api/jobs", R"({"machine": "M1", "kind": "send", "remote": "\\A.NC", "content_base64": "QQ==", "verify": "yes"})", 400},
        {"/api/jobs", R"({"machine": "M1", "kind": "dnc", "content_base64": "QQ==", "restart": {"from_line": -3}})", 400},
        {"/api/jobs", R"({"machine": "M1", "kind": "dnc", "content_base64": "QQ==", "restart": {"from_moon": 3}})", 400},
        {"/api/jobs", R"({"machine": "M1", "kind": "dnc", "content_base64": "QQ==", "restart": {"from_line": 1}, "retract": "G99"})", 400},
        {"/api/jobs", R"({"machine": "NOPE", "kind": "list"})", 404},
        {"/api/jobs", R"({"machine": "../x", "kind": "list"})", 400},
        {"/api/machines", "{", 400},
        {"/api/machines", R"({"name": "bad name", "link": "udp", "address": "127.0.0.1", "port": 1, "device_id": 1})", 400},
        {"/api/machines", R"({"name": "..", "link": "udp", "address": "127.0.0.1", "port": 1, "device_id": 1})", 400},
        {"/api/machines", R"({"name": ".hidden", "link": "udp", "address": "127.0.0.1", "port": 1, "device_id": 1})", 400},
        {"/api/machines", R"({"name": "X1", "link": "tcp", "address": "127.0.0.1", "port": 1, "device_id": 1})", 400},
        {"/api/machines", R"({"name": "X1", "link": "udp", "address": "localhost; rm", "port": 1, "device_id": 1})", 400},
        {"/api/machines", R"({"name": "X1", "link": "udp", "address": "127.0.0.1", "port": 70000, "device_id": 1})", 400},
        {"/api/machines", R"({"name": "X1", "link": "udp", "address": "127.0.0.1", "port": 1, "device_id": 0})", 400},
        {"/api/machines", R"({"name": "X1", "link": "udp", "address": "127.0.0.1", "port": 1, "device_id": "1"})", 400},
        {"/api/machines", R"({"name": "X1", "link": "serial", "device": "ttyUSB0", "device_id": 1})", 400},
        {"/api/machines", R"({"name": "X1", "link": "serial", "device": "/dev/ttyUSB0", "baud": 12345, "device_id": 1})", 400},
        {"/api/machines", R"({"name": "X1", "link": "udp", "address": "127.0.0.1", "port": 1, "device_id": 1, "backup_at": "25:00"})", 400},
        {"/api/machines", R"({"name": "M1", "link": "udp", "address": "127.0.0.1", "port": 1, "device_id": 1})", 409},
        {"/api/dnc/plan", R"({"content_base64": "QQ==", "restart": {"from_line": 5}})", 400},
        {"/api/jobs/99999/cancel", "", 404},
    };
    // The job list is a JSON array, so size() counts jobs; comparing it afterwards shows that no
    // refused request queued anything.
    const size_t jobsBefore = service_->Get("/api/jobs").body.size();
    for (const Case &c : cases) {
        // Sent with the valid token, so each status comes from validation, not authentication.
        const Reply reply = service_->Post(c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << c.path << " " << c.body << " -> " << reply.raw;
        // Every refusal carries a string "error" whatever its status; a body that isn't JSON is
        // discarded and fails here without throwing.
        EXPECT_TRUE(reply.body.contains("error") && reply.body["error"].is_string()) << reply.raw;
    }
    // Query checks: limit must be a number that 0 and 1001 both fail (AFullQueueIs429 uses 1000
    // successfully), state must be a known name, and unknown jobs and machines are 404 on every
    // sub-route.
    struct Query {
        const char *path;
        int status;
    } queries[] = {{"/api/jobs?limit=0", 400},         {"/api/jobs?limit=abc", 400}, {"/api/jobs?limit=1001", 400},
                   {"/api/jobs?state=lost", 400},      {"/api/jobs/424242", 404},    {"/api/jobs/424242/content", 404},
                   {"/api/machines/NOPE", 404},        {"/api/machines/NOPE/backups", 404}};
    for (const Query &q : queries) EXPECT_EQ(service_->Get(q.path).status, q.status) << q.path;
    EXPECT_EQ(service_->Get("/api/jobs").body.size(), jobsBefore);
    // Only M1 is listed: neither the invalid machine bodies nor the 409 duplicate added one.
    EXPECT_EQ(service_->Get("/api/machines").body.size(), 1u);
    // After the whole batch the service still answers, so no bad input brought it down.
    EXPECT_EQ(service_->Get("/api/health", false).status, 200);
}

// 64 MiB plus 16 bytes of plain 'A's, which is not JSON. It still gets 413, not 400, so the size
// bound is enforced before the body is parsed. The raw text is cut to 200 characters to keep a
// failure message readable.
TEST_F(Api, ABodyOverTheBoundIs413) {
    const std::string big(64 * 1024 * 1024 + 16, 'A');
    const Reply reply = service_->Post("/api/jobs", big);
    EXPECT_EQ(reply.status, 413);
    EXPECT_TRUE(reply.body.contains("error")) << reply.raw.substr(0, 200);
    EXPECT_EQ(service_->Get("/api/health", false).status, 200);
}

// curl -d sends a form's content type; the library holds such bodies to
// 8 KiB. The refusal says what to send, not that 10 KiB is over 64 MiB.
TEST_F(Api, AJsonBodySentAsAFormIsRefusedSayingWhatToSend) {
    // 10,000 base64 characters make a body of about 10 kB, past the form limit but far under the
    // JSON bound. The reply must name the header the client should send.
    const std::string body = json{{"machine", "M1"}, {"kind", "dnc"}, {"content_base64", std::string(10000, 'A')}}.dump();
    const auto reply = service_->Client().Post("/api/jobs", body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413);
    EXPECT_NE(reply->body.find("Content-Type: application/json"), std::string::npos) << reply->body;
}

// No simulator sits behind /dev/null-tty, so the new machine's online state may still be null or
// may already be a boolean. "line" joins link and device with a colon. The listing is sorted by
// name, M1 before S9. A second delete of the same name is 404.
TEST_F(Api, AMachineIsAddedListedAndRemoved) {
    const json added = service_->AddMachine(
        {{"name", "S9"}, {"link", "serial"}, {"device", "/dev/null-tty"}, {"baud", 9600}, {"device_id", 3},
         {"backup_at", "02:30"}});
    EXPECT_EQ(added["line"], "serial:/dev/null-tty");
    EXPECT_EQ(added["backup_at"], "02:30");
    EXPECT_TRUE(added["state"]["online"].is_null() || added["state"]["online"].is_boolean());
    const Reply list = service_->Get("/api/machines");
    ASSERT_EQ(list.body.size(), 2u);
    EXPECT_EQ(list.body[0]["name"], "M1");  // by name
    EXPECT_EQ(list.body[1]["name"], "S9");
    EXPECT_EQ(service_->Delete("/api/machines/S9").status, 204);
    EXPECT_EQ(service_->Get("/api/machines/S9").status, 404);
    EXPECT_EQ(service_->Delete("/api/machines/S9").status, 404);
}

TEST_F(Api, TheStateQueryMarksAMachineOnlineAndOffline) {
    json m = service_->Get("/api/machines/M1").body;
    // Polls up to 100 times 100 ms (10 s) for dncd's background state query to find M1 online.
    for (int i = 0; i < 100 && m["state"]["online"] != true; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        m = service_->Get("/api/machines/M1").body;
    }
    EXPECT_EQ(m["state"]["online"], true) << m.dump();
    EXPECT_EQ(m["state"]["abnormal_code"], 0);
    EXPECT_TRUE(m["state"]["checked"].is_string());
    // A controller that stops answering goes offline, and an event says so.
    httplib::Client events = service_->Client();
    std::atomic<bool> sawOffline{false};
    std::thread reader([&] {
        events.Get("/api/events", [&](const char *data, size_t n) {
            const std::string chunk(data, n);
            if (chunk.find("\"online\":false") != std::string::npos) sawOffline = true;
            return !sawOffline.load();
        });
    });
    // SIGSTOP makes ncsim stop answering without closing its socket. The test waits up to 10 s,
    // then thaws before asserting, so a failure cannot leave the shared simulator frozen for later
    // tests.
    sim_->Freeze();
    for (int i = 0; i < 100 && !sawOffline; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sim_->Thaw();
    EXPECT_TRUE(sawOffline);
    // stop() ends a stream that never showed an offline event, so join cannot hang.
    events.stop();
    reader.join();
    // Right after thawing, M1 may read either online or offline; only that the value stays a
    // boolean is checked.
    EXPECT_EQ(service_->Get("/api/machines/M1").body["state"]["online"].is_boolean(), true);
}

// The receiver keeps reading until some job reaches "done". The mutex guards seen, which the
// reader thread appends to.
TEST_F(Api, TheEventStreamStartsWithTheMachinesAndFollowsJobs) {
    httplib::Client events = service_->Client();
    std::string seen;
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::thread reader([&] {
        events.Get("/api/events", [&](const char *data, size_t n) {
            std::lock_guard lock(mutex);
            seen.append(data, n);
            return seen.find("\"state\":\"done\"") == std::string::npos;
        });
        done = true;
    });
    // The pause lets the stream connect before the job is submitted, so the job's events arrive on
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int64_t id = service_->Submit({{"machine", "M1"}, {"kind", "list"}, {"remote", "\\"}});
    for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    events.stop();
    reader.join();
    std::lock_guard lock(mutex);
    // rfind at position 0 is a starts-with test: the very first bytes on connecting must be a
    // machine event.
    EXPECT_EQ(seen.rfind("event: machine\ndata: {", 0), 0u) << seen.substr(0, 200);
    EXPECT_NE(seen.find("event: job\ndata: {"), std::string::npos);
    // The job event must name the id of the job just submitted, not merely some job.
    EXPECT_NE(seen.find("\"id\":" + std::to_string(id)), std::string::npos);
    EXPECT_NE(seen.find("\"state\":\"done\""), std::string::npos);
}

// Queue bound: with one job running, exactly 256 more are accepted and the 257th gets 429.
// "queued" counts only the waiting jobs, so it reads 256 while a 257th job runs.
TEST_F(Api, AFullQueueIs429) {
    // A controller that machines 200 bytes a second: a 40 kB DNC run holds
    // its line for minutes while the queue behind it fills.
    Sim slow(Transport::kUdp, {"--rate", "200"});
    service_->AddMachine(slow.MachineBody("Q1"));
    const int64_t first = service_->Submit(
        {{"machine", "Q1"}, {"kind", "dnc"}, {"content_base64", Base64(RandomText(40000, 8))}});
    // Waiting until the DNC job leaves "queued" means none of the 256 that follow can be the
    // running one.
    const json running = service_->WaitJobUntil(first, [](const json &j) { return j["state"] != "queued"; });
    ASSERT_EQ(running["state"], "running") << running.dump();
    const json list = {{"machine", "Q1"}, {"kind", "list"}, {"remote", "\\"}};
    for (int i = 0; i < 256; ++i) {
        const Reply r = service_->Post("/api/jobs", list);
        ASSERT_EQ(r.status, 201) << i << " " << r.raw;
    }
    const Reply over = service_->Post("/api/jobs", list);
    EXPECT_EQ(over.status, 429) << over.raw;
    EXPECT_TRUE(over.body.contains("error"));
    EXPECT_EQ(service_->Get("/api/machines/Q1").body["queued"], 256);
    // Removing the machine is refused while its job runs; cancelling its
    // jobs empties the queue and stops the one running.
    EXPECT_EQ(service_->Delete("/api/machines/Q1").status, 409);
    // limit=1000 takes all 256 queued jobs in one page.
    for (const json &job : service_->Get("/api/jobs?machine=Q1&state=queued&limit=1000").body) {
        EXPECT_EQ(service_->Post("/api/jobs/" + std::to_string(job["id"].get<int>()) + "/cancel", "").status, 200);
    }
    EXPECT_EQ(service_->Get("/api/machines/Q1").body["queued"], 0);
    // Cancelling the running job stops it; once it ends as cancelled, deleting the machine
    // succeeds where it was refused with 409 before.
    EXPECT_EQ(service_->Post("/api/jobs/" + std::to_string(first) + "/cancel", "").status, 200);
    EXPECT_EQ(service_->WaitJob(first)["state"], "cancelled");
    EXPECT_EQ(service_->Delete("/api/machines/Q1").status, 204);
}

}  // namespace
}  // namespace dncdtest
