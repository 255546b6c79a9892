// What survives the service's end: a restart keeps the queue; a kill -9
// in the middle of a send, a fetch or a DNC run leaves that job
// interrupted (never run again by itself), nothing half-written in sight,
// and the rest of the queue runs. A database that cannot be written, or a
// full disk, is said clearly and ends nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "tests/dncd/harness.h"

namespace dncdtest {
namespace {

class Survival : public ::testing::Test {
protected:
    void SetUp() override { data_ = MakeTempDir("survival"); }
    void TearDown() override { RemoveTree(data_); }
    std::string data_;
};

// The names in the service's job folder.
std::vector<std::string> JobFiles(const std::string &dataDir) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dataDir + "/jobs")) names.push_back(e.path().filename());
    return names;
}

TEST_F(Survival, KillNineMidJobInterruptsItAndTheQueueGoesOn) {
    struct Case {
        const char *name;
        std::vector<std::string> simOptions;
        json job;
    };
    const std::string big = RandomText(200000, 21);
    const Case cases[] = {
        // Every answer 20 ms late: 400 blocks take 8 s.
        {"send", {"--delay", "20"}, {{"kind", "send"}, {"remote", "\\PRG\\BIG.NC"}, {"content_base64", Base64(big)}}},
        {"fetch", {"--delay", "20"}, {{"kind", "fetch"}, {"remote", "\\PRG\\BIG.NC"}}},
        {"dnc", {"--rate", "4000"}, {{"kind", "dnc"}, {"content_base64", Base64(big)}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = c.simOptions;
        options.insert(options.end(), {"--capture", data_ + "/capture-" + c.name});
        Sim sim(Transport::kUdp, options);
        if (std::string(c.name) == "fetch") WriteFile(sim.Root("PRG/BIG.NC"), big);
        Service service(data_ + "/" + c.name);
        service.AddMachine(sim.MachineBody("M1"));
        json body = c.job;
        body["machine"] = "M1";
        const int64_t victim = service.Submit(body);
        const int64_t next = service.Submit({{"machine", "M1"}, {"kind", "list"}, {"remote", "\\PRG\\"}});
        const json running =
            service.WaitJobUntil(victim, [](const json &j) { return j["progress"]["done"].get<uint64_t>() >= 8192; });
        ASSERT_EQ(running["state"], "running") << running.dump();
        service.Kill(SIGKILL);
        const size_t capturedAtKill = ReadFile(data_ + "/capture-" + c.name).size();

        ASSERT_TRUE(service.Start()) << service.Process().Err();
        const json after = service.Get("/api/jobs/" + std::to_string(victim)).body;
        EXPECT_EQ(after["state"], "interrupted") << after.dump();
        EXPECT_NE(after["result"]["text"].get<std::string>().find("not run again by itself"), std::string::npos);
        const json rest = service.WaitJob(next);
        EXPECT_EQ(rest["state"], "done") << rest.dump();
        // Nothing half-written in sight: no partial output, no hidden
        // leftovers, and no partial file on the controller.
        for (const std::string &name : JobFiles(service.DataDir())) {
            if (std::string(c.name) == "fetch") {
                EXPECT_NE(name, std::to_string(victim) + ".out") << "a fetch cut short left its output";
            }
            EXPECT_NE(name[0], '.') << name;
        }
        // A DNC run keeps the whole stream it was to send, written before it began.
        if (std::string(c.name) == "dnc") {
            EXPECT_EQ(ReadFile(service.DataDir() + "/jobs/" + std::to_string(victim) + ".out"), big);
        }
        if (std::string(c.name) == "send") EXPECT_FALSE(Exists(sim.Root("PRG/BIG.NC")));
        // The interrupted run is not begun again.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(service.Get("/api/jobs/" + std::to_string(victim)).body["state"], "interrupted");
        if (std::string(c.name) == "dnc") {
            EXPECT_LE(ReadFile(data_ + "/capture-dnc").size(), capturedAtKill + 2048);
        }
    }
}

TEST_F(Survival, ARestartKeepsTheQueueAndStopsTheRunningJobWithTheAbortBlock) {
    Sim sim(Transport::kUdp, {"--rate", "2000", "--capture", data_ + "/capture"});
    Service service(data_ + "/d");
    service.AddMachine(sim.MachineBody("M1"));
    const std::string program = RandomText(60000, 5);
    const int64_t dnc = service.Submit({{"machine", "M1"}, {"kind", "dnc"}, {"content_base64", Base64(program)}});
    std::vector<int64_t> queued;
    for (int i = 0; i < 3; ++i) {
        queued.push_back(service.Submit({{"machine", "M1"}, {"kind", "mkdir"}, {"remote", "\\Q" + std::to_string(i)}}));
    }
    service.WaitJobUntil(dnc, [](const json &j) { return j["progress"]["done"].get<uint64_t>() >= 2048; });
    EXPECT_EQ(service.Stop(), 0);
    EXPECT_LT(ReadFile(data_ + "/capture").size(), program.size());

    ASSERT_TRUE(service.Start());
    EXPECT_EQ(service.Get("/api/jobs/" + std::to_string(dnc)).body["state"], "interrupted");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(service.WaitJob(queued[size_t(i)])["state"], "done");
        EXPECT_TRUE(Exists(sim.Root("Q" + std::to_string(i))));
    }
    EXPECT_EQ(service.Get("/api/machines").body.size(), 1u);
}

TEST_F(Survival, AReadOnlyDatabaseIsRefusedAtStartWithAClearMessage) {
    {
        Service service(data_ + "/d");
    }
    const std::string folder = data_ + "/d";
    std::unique_ptr<Child> dncd;
    if (geteuid() == 0) {
        // File modes do not stop root: the folder is mounted read-only in a
        // mount namespace of the service's own.
        if (std::system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace for a read-only folder";
        dncd = std::make_unique<Child>("/usr/bin/unshare", std::vector<std::string>{
            "-m", "/bin/sh", "-c", "mount --bind -o ro \"$0\" \"$0\" && exec \"$1\" --data \"$0\" --listen 127.0.0.1:0",
            folder, DNCD_PATH});
    } else {
        chmod((folder + "/dncd.db").c_str(), 0444);
        dncd = std::make_unique<Child>(DNCD_PATH, std::vector<std::string>{"--data", folder, "--listen", "127.0.0.1:0"});
    }
    EXPECT_EQ(dncd->Wait(), 1) << dncd->Err();
    EXPECT_NE(dncd->Err().find("read-only"), std::string::npos) << dncd->Err();
    EXPECT_EQ(dncd->Err().find("Segmentation"), std::string::npos);
}

TEST_F(Survival, AFullDiskFailsTheWriteNotTheService) {
    Sim sim(Transport::kUdp);
    WriteFile(sim.Root("PRG/BIG.NC"), RandomText(400000, 3));
    // No file the service writes may pass 300 kB, as on a disk that is full.
    Service service(data_ + "/d", {}, {}, 300 * 1024);
    service.AddMachine(sim.MachineBody("M1"));
    const json fetch = service.WaitJob(service.Submit({{"machine", "M1"}, {"kind", "fetch"}, {"remote", "\\PRG\\BIG.NC"}}));
    EXPECT_EQ(fetch["state"], "failed") << fetch.dump();
    EXPECT_EQ(fetch["result"]["exit"], 3) << fetch.dump();
    EXPECT_NE(fetch["result"]["text"].get<std::string>().find("too large"), std::string::npos) << fetch.dump();
    // The database's own writes fail in time: a clear 503, never a crash.
    Reply reply;
    for (int i = 0; i < 3000; ++i) {
        reply = service.Post("/api/jobs", json{{"machine", "M1"}, {"kind", "send"}, {"remote", "\\PRG\\S.NC"},
                                               {"content_base64", Base64(RandomText(60000, uint32_t(i)))}});
        if (reply.status != 201) break;
    }
    EXPECT_EQ(reply.status, 503) << reply.raw;
    EXPECT_TRUE(reply.body.contains("error")) << reply.raw;
    EXPECT_EQ(service.Get("/api/health", false).status, 200);
    EXPECT_EQ(service.Get("/api/machines").status, 200);
}

}  // namespace
}  // namespace dncdtest
