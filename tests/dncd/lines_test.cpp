// Many lines at once, the order of one machine's jobs, cancelling, and a
// controller that hangs while the others go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/dncd/harness.h"

namespace dncdtest {
namespace {

class Lines : public ::testing::Test {
protected:
    void SetUp() override { data_ = MakeTempDir("lines"); }
    void TearDown() override { RemoveTree(data_); }
    std::string data_;
};

std::string Id(const json &job) { return std::to_string(job["id"].get<int64_t>()); }

// The most jobs running at one moment, from their start and end times.
size_t MostAtOnce(const std::vector<json> &jobs) {
    std::vector<std::pair<std::string, int>> edges;
    for (const json &job : jobs) {
        edges.push_back({job["started"], +1});
        edges.push_back({job["ended"], -1});
    }
    // An end before a start at the same instant: touching is not overlapping.
    std::sort(edges.begin(), edges.end());
    int running = 0, most = 0;
    for (const auto &[when, step] : edges) most = std::max(most, running += step);
    return size_t(most);
}

TEST_F(Lines, SixteenLinesRunAtOnceAndEachGetsItsOwnFilesExactly) {
    std::vector<std::unique_ptr<Sim>> sims;
    for (int i = 0; i < 16; ++i) {
        // Paced like real lines: answers leave at 115200 baud, or 5 ms late over the network.
        sims.push_back(i < 8 ? std::make_unique<Sim>(Transport::kUdp, std::vector<std::string>{"--delay", "5"})
                             : std::make_unique<Sim>(Transport::kPty, std::vector<std::string>{"--baud", "115200"}));
    }
    Service service(data_ + "/d");
    for (int i = 0; i < 16; ++i) service.AddMachine(sims[i]->MachineBody("L" + std::to_string(i)));
    struct Pair {
        int64_t send, fetch;
        std::string program;
    };
    std::vector<Pair> pairs;
    for (int i = 0; i < 16; ++i) {
        const std::string machine = "L" + std::to_string(i);
        const std::string program = RandomText(4000 + 100 * size_t(i), uint32_t(100 + i));
        const int64_t send = service.Submit(
            {{"machine", machine}, {"kind", "send"}, {"remote", "\\PRG\\O5.NC"}, {"content_base64", Base64(program)}});
        const int64_t fetch = service.Submit({{"machine", machine}, {"kind", "fetch"}, {"remote", "\\PRG\\O5.NC"}});
        pairs.push_back({send, fetch, program});
    }
    std::vector<json> ended;
    for (int i = 0; i < 16; ++i) {
        const json send = service.WaitJob(pairs[i].send, std::chrono::seconds(120));
        const json fetch = service.WaitJob(pairs[i].fetch, std::chrono::seconds(120));
        EXPECT_EQ(send["state"], "done") << send.dump();
        ASSERT_EQ(fetch["state"], "done") << fetch.dump();
        // Each machine holds its own program and gave it back exactly.
        EXPECT_EQ(ReadFile(sims[i]->Root("PRG/O5.NC")), pairs[i].program) << i;
        const Reply content = service.Get("/api/jobs/" + Id(fetch) + "/content");
        EXPECT_EQ(content.raw, pairs[i].program) << i;
        // The fetch queued after the send ran after it.
        EXPECT_LE(send["ended"].get<std::string>(), fetch["started"].get<std::string>()) << i;
        ended.push_back(send);
    }
    // Each line has a worker and a session of its own: the sends overlapped.
    EXPECT_GE(MostAtOnce(ended), 8u);
}

TEST_F(Lines, OneMachinesJobsRunInTheOrderQueued) {
    Sim sim(Transport::kUdp);
    Service service(data_ + "/d");
    service.AddMachine(sim.MachineBody("M1"));
    std::vector<int64_t> ids;
    for (int i = 0; i < 6; ++i) {
        // Each send overwrites the same file: only the order makes the last one stay.
        ids.push_back(service.Submit({{"machine", "M1"},
                                      {"kind", "send"},
                                      {"remote", "\\PRG\\O6.NC"},
                                      {"content_base64", Base64("O6 version " + std::to_string(i) + "\n")},
                                      {"verify", i % 2 == 0}}));
    }
    std::string lastEnded;
    for (const int64_t id : ids) {
        const json job = service.WaitJob(id);
        EXPECT_EQ(job["state"], "done") << job.dump();
        EXPECT_LE(lastEnded, job["started"].get<std::string>());
        lastEnded = job["ended"];
    }
    EXPECT_EQ(ReadFile(sim.Root("PRG/O6.NC")), "O6 version 5\n");
}

TEST_F(Lines, TwoMachinesOnOneSerialLineTakeTurnsByDeviceId) {
    // One simulated line answering device IDs 1 and 2, each its own machine.
    Sim line(Transport::kPty, {"--ids", "1,2"});
    Service service(data_ + "/d");
    json first = line.MachineBody("A1"), second = line.MachineBody("A2");
    second["device_id"] = 2;
    service.AddMachine(first);
    const json added = service.AddMachine(second);
    EXPECT_EQ(added["line"], "serial:" + first["device"].get<std::string>());
    std::vector<int64_t> ids;
    for (int i = 0; i < 3; ++i) {
        for (const char *m : {"A1", "A2"}) {
            ids.push_back(service.Submit({{"machine", m},
                                          {"kind", "send"},
                                          {"remote", "\\" + std::string(m) + "_" + std::to_string(i) + ".NC"},
                                          {"content_base64", Base64(RandomText(900, uint32_t(i)))}}));
        }
    }
    std::vector<json> jobs;
    for (const int64_t id : ids) {
        jobs.push_back(service.WaitJob(id));
        EXPECT_EQ(jobs.back()["state"], "done") << jobs.back().dump();
    }
    // One line, one job at a time, in the order queued across both machines.
    EXPECT_EQ(MostAtOnce(jobs), 1u);
    for (size_t i = 1; i < jobs.size(); ++i) EXPECT_LE(jobs[i - 1]["ended"], jobs[i]["started"]);
    EXPECT_TRUE(Exists(line.Root("A2_2.NC")));
}

TEST_F(Lines, CancelStopsAQueuedJobAtOnceAndARunningOneWithTheAbortBlock) {
    // A controller that machines 2000 bytes a second: a 40 kB DNC run takes 20 s.
    Sim sim(Transport::kUdp, {"--rate", "2000", "--capture", data_ + "/capture.bin"});
    Service service(data_ + "/d");
    service.AddMachine(sim.MachineBody("M1"));
    const std::string program = RandomText(40000, 11);
    const int64_t dnc = service.Submit({{"machine", "M1"}, {"kind", "dnc"}, {"content_base64", Base64(program)}});
    const int64_t queued = service.Submit({{"machine", "M1"}, {"kind", "list"}, {"remote", "\\"}});
    const int64_t after = service.Submit({{"machine", "M1"}, {"kind", "list"}, {"remote", "\\PRG\\"}});

    const Reply cancelQueued = service.Post("/api/jobs/" + std::to_string(queued) + "/cancel", "");
    EXPECT_EQ(cancelQueued.status, 200);
    EXPECT_EQ(cancelQueued.body["state"], "cancelled") << cancelQueued.raw;
    EXPECT_EQ(service.Post("/api/jobs/" + std::to_string(queued) + "/cancel", "").status, 409);

    service.WaitJobUntil(dnc, [](const json &j) { return j["progress"]["done"].get<uint64_t>() >= 4096; });
    const Reply cancelRunning = service.Post("/api/jobs/" + std::to_string(dnc) + "/cancel", "");
    EXPECT_EQ(cancelRunning.status, 200);
    const json stopped = service.WaitJob(dnc);
    EXPECT_EQ(stopped["state"], "cancelled") << stopped.dump();
    EXPECT_EQ(stopped["result"]["exit"], 130);
    const size_t taken = ReadFile(data_ + "/capture.bin").size();
    EXPECT_LT(taken, program.size()) << "the run went on to its end";
    // The job after them runs as usual.
    EXPECT_EQ(service.WaitJob(after)["state"], "done");
    const std::string journal = ReadFile(service.JournalPath());
    EXPECT_NE(journal.find("stopped; the controller was sent the abort block"), std::string::npos) << journal;
}

TEST_F(Lines, AHungControllerHoldsOnlyItsOwnLine) {
    Sim hung(Transport::kPty);
    Sim a(Transport::kUdp), b(Transport::kPty);
    Service service(data_ + "/d");
    service.AddMachine(hung.MachineBody("H"));
    service.AddMachine(a.MachineBody("A"));
    service.AddMachine(b.MachineBody("B"));
    hung.Freeze();
    const int64_t stuck = service.Submit({{"machine", "H"}, {"kind", "fetch"}, {"remote", "\\PRG\\O0002.CNC"}});
    service.WaitJobUntil(stuck, [](const json &j) { return j["state"] != "queued"; });
    std::vector<int64_t> others;
    for (const char *m : {"A", "B"}) {
        for (int i = 0; i < 3; ++i) {
            others.push_back(service.Submit({{"machine", m}, {"kind", "fetch"}, {"remote", "\\PRG\\O0001.CNC"}}));
        }
    }
    std::vector<json> done;
    for (const int64_t id : others) {
        done.push_back(service.WaitJob(id));
        EXPECT_EQ(done.back()["state"], "done") << id;
    }
    // The API answered all along; the hung line's job ends failed on its
    // own time-outs, naming the link.
    EXPECT_EQ(service.Get("/api/machines").status, 200);
    const json failed = service.WaitJob(stuck, std::chrono::seconds(90));
    EXPECT_EQ(failed["state"], "failed") << failed.dump();
    EXPECT_EQ(failed["result"]["code"], 0xFF) << failed.dump();
    EXPECT_FALSE(failed["result"]["advice"].is_null());
    // The others did not wait for it.
    for (const json &job : done) EXPECT_LT(job["ended"].get<std::string>(), failed["ended"].get<std::string>());
    hung.Thaw();
}

}  // namespace
}  // namespace dncdtest
