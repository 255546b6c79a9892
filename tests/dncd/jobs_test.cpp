// Each kind of job against a real controller simulator, over UDP and over a
// pseudo-terminal: done only when exact, and what was moved is what the
// controller holds.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include "tests/dncd/harness.h"

namespace dncdtest {
namespace {

// Lowercase hex, two characters per digest byte; the buffer holds three for snprintf's NUL.
std::string Sha256Hex(const std::string &bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), digest);
    std::string hex;
    char two[3];
    for (const unsigned char b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// Each test gets its own data folder, simulator and service, and runs once over UDP and once over
// a pseudo-terminal.
class Jobs : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        data_ = MakeTempDir("data");
        // ncsim writes its capture file inside this test's data folder, so the DNC tests read what
        // the controller received at a path they chose.
        sim_ = std::make_unique<Sim>(GetParam(), std::vector<std::string>{"--capture", CapturePath()});
        service_ = std::make_unique<Service>(data_ + "/d");
        service_->AddMachine(sim_->MachineBody("M1"));
    }
    void TearDown() override {
        // dncd is stopped before the controller it talks to, and both before their folders are
        // removed.
        service_.reset();
        sim_.reset();
        RemoveTree(data_);
    }
    std::string CapturePath() const { return data_ + "/capture.bin"; }

    // Targets M1 and blocks until the job ends or 60 s pass.
    json Run(json body) {
        body["machine"] = "M1";
        const int64_t id = service_->Submit(body);
        return service_->WaitJob(id);
    }

    std::string data_;
    std::unique_ptr<Sim> sim_;
    std::unique_ptr<Service> service_;
};

TEST_P(Jobs, SendIsReadBackAndLandsExactly) {
    const std::string program = RandomText(1500, 7);  // three blocks, the last short
    const json job = Run({{"kind", "send"}, {"remote", "\\PRG\\O7.NC"}, {"content_base64", Base64(program)}});
    EXPECT_EQ(job["state"], "done") << job.dump();
    EXPECT_EQ(job["result"]["code"], 0);
    // A send is done only with verify true, the byte count and hash of the program, and the
    // controller's file equal byte for byte.
    EXPECT_EQ(job["verify"], true);
    EXPECT_EQ(job["bytes"], program.size());
    EXPECT_EQ(job["sha256"], Sha256Hex(program));
    EXPECT_EQ(ReadFile(sim_->Root("PRG/O7.NC")), program);
}

TEST_P(Jobs, FetchKeepsTheExactBytesAndTheirHash) {
    const std::string expected = ReadFile(sim_->Root("PRG/O0002.CNC"));
    const json job = Run({{"kind", "fetch"}, {"remote", "\\PRG\\O0002.CNC"}});
    ASSERT_EQ(job["state"], "done") << job.dump();
    EXPECT_EQ(job["sha256"], Sha256Hex(expected));
    httplib::Client client = service_->Client();
    // The content route serves the fetched bytes as they are, named after the remote path's last
    // component.
    const auto content = client.Get(("/api/jobs/" + std::to_string(job["id"].get<int>()) + "/content").c_str());
    ASSERT_TRUE(content);
    EXPECT_EQ(content->status, 200);
    EXPECT_EQ(content->body, expected);
    EXPECT_EQ(content->get_header_value("Content-Disposition"), "attachment; filename=\"O0002.CNC\"");
}

TEST_P(Jobs, FetchOfAMissingFileFailsWithTheControllersCode) {
    const json job = Run({{"kind", "fetch"}, {"remote", "\\PRG\\NONE.NC"}});
    // The failure carries the code the controller gave, and a failed fetch has no content to
    // serve.
    EXPECT_EQ(job["state"], "failed");
    EXPECT_EQ(job["result"]["code"], 0xE2) << job.dump();
    EXPECT_EQ(service_->Get("/api/jobs/" + std::to_string(job["id"].get<int>()) + "/content").status, 404);
}

TEST_P(Jobs, ListMkdirRmdirDeleteChangeTheControllerAndAreConfirmed) {
    json job = Run({{"kind", "mkdir"}, {"remote", "\\NEWD"}});
    EXPECT_EQ(job["state"], "done") << job.dump();
    EXPECT_TRUE(Exists(sim_->Root("NEWD")));

    job = Run({{"kind", "list"}, {"remote", "\\"}});
    ASSERT_EQ(job["state"], "done") << job.dump();
    const Reply listing = service_->Get("/api/jobs/" + std::to_string(job["id"].get<int>()) + "/content");
    ASSERT_EQ(listing.status, 200);
    EXPECT_EQ(listing.body["path"], "\\");
    bool sawFolder = false, sawFile = false;
    for (const json &e : listing.body["entries"]) {
        if (e["name"] == "NEWD") sawFolder = e["directory"] == true;
        // The directory flag and the 700-byte size come from the sample tree ncsim serves.
        if (e["name"] == "O1234.NC") sawFile = e["directory"] == false && e["size"] == 700;
    }
    EXPECT_TRUE(sawFolder && sawFile) << listing.raw;

    job = Run({{"kind", "rmdir"}, {"remote", "\\NEWD"}});
    EXPECT_EQ(job["state"], "done") << job.dump();
    EXPECT_FALSE(Exists(sim_->Root("NEWD")));

    job = Run({{"kind", "delete"}, {"remote", "\\O1234.NC"}});
    EXPECT_EQ(job["state"], "done") << job.dump();
    EXPECT_FALSE(Exists(sim_->Root("O1234.NC")));

    // A folder that holds files: the controller refuses, and the listing says why.
    job = Run({{"kind", "rmdir"}, {"remote", "\\PRG"}, {"force", true}});
    // force does not override the controller: the job fails with its code, the advice mentions
    // "not empty", and the folder's files remain.
    EXPECT_EQ(job["state"], "failed");
    EXPECT_EQ(job["result"]["code"], 0x04) << job.dump();
    EXPECT_NE(job["result"]["advice"].get<std::string>().find("not empty"), std::string::npos) << job.dump();
    EXPECT_TRUE(Exists(sim_->Root("PRG/O0001.CNC")));
}

TEST_P(Jobs, SystemNamesNeedForce) {
    struct Case {
        json body;
    } cases[] = {
        {{{"kind", "delete"}, {"remote", "\\QVT\\QVTROM.BIN"}}},
        {{{"kind", "rmdir"}, {"remote", "\\QVT"}}},
        {{{"kind", "send"}, {"remote", "\\QVT\\QVTROM.BIN"}, {"content_base64", Base64("x")}}},
    };
    // Each change to the QVT names fails without force, with exit 2 and text naming force; the
    // file is then compared with its seed-4 original.
    for (const Case &c : cases) {
        const json job = Run(c.body);
        EXPECT_EQ(job["state"], "failed") << c.body.dump();
        EXPECT_EQ(job["result"]["exit"], 2) << job.dump();
        EXPECT_NE(job["result"]["text"].get<std::string>().find("force"), std::string::npos);
    }
    EXPECT_EQ(ReadFile(sim_->Root("QVT/QVTROM.BIN")), RandomText(100, 4));
    const json forced = Run({{"kind", "delete"}, {"remote", "\\QVT\\QVTROM.BIN"}, {"force", true}});
    EXPECT_EQ(forced["state"], "done") << forced.dump();
    EXPECT_FALSE(Exists(sim_->Root("QVT/QVTROM.BIN")));
}

TEST_P(Jobs, DncStreamsTheProgramAndKeepsWhatWasSent) {
    const std::string program = "%\nO0100\n" + RandomText(3000, 9) + "\nM30\n%\n";
    const json job = Run({{"kind", "dnc"}, {"content_base64", Base64(program)}, {"name", "O0100.NC"}});
    ASSERT_EQ(job["state"], "done") << job.dump();
    // The controller took every byte; a leading '%' goes as CR.
    std::string sent = program;
    // The capture shows the leading '%' went out as CR, while the content route returns the
    // program as submitted.
    sent[0] = '\r';
    EXPECT_EQ(ReadFile(CapturePath()), sent);
    const Reply content = service_->Get("/api/jobs/" + std::to_string(job["id"].get<int>()) + "/content");
    EXPECT_EQ(content.raw, program);
}

TEST_P(Jobs, DncRestartSendsOpeningPreambleAndTheRest) {
    const std::string program = "%\nO0200\nG21 G90 G17\nG54\nT1 M06\nG43 H1\nS1000 M03\nG00 X0 Y0 Z5.\n"
                                "G01 Z-1. F100\nG01 X10.\nG01 Y10.\nG01 X0\nM30\n%\n";
    const json job = Run({{"kind", "dnc"}, {"content_base64", Base64(program)}, {"restart", {{"from_line", 11}}}});
    ASSERT_EQ(job["state"], "done") << job.dump();
    const std::string sent = ReadFile(CapturePath());
    EXPECT_NE(sent.find("O0200"), std::string::npos);
    EXPECT_NE(sent.find("T1"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("G01 X10.\n"), std::string::npos) << "line 10 was to be skipped";
    EXPECT_NE(sent.find("G01 Y10.\nG01 X0\nM30"), std::string::npos) << sent;
    // A restart the planner refuses is refused before it is queued.
    const Reply refused = service_->Post(
        "/api/jobs", json{{"machine", "M1"}, {"kind", "dnc"}, {"content_base64", Base64(program)},
                          {"restart", {{"from_line", 999}}}});
    EXPECT_EQ(refused.status, 400) << refused.raw;
}

TEST_P(Jobs, BackupWritesAManifestAndDiffsAgainstThePreviousOne) {
    json first = Run({{"kind", "backup"}});
    ASSERT_EQ(first["state"], "done") << first.dump();
    WriteFile(sim_->Root("PRG/O0003.NC"), "%\nO0003\nM30\n%\n");
    WriteFile(sim_->Root("PRG/O0001.CNC"), "%\nO0001\nG00 X1 Y1\nM30\n%\n");
    std::filesystem::remove(sim_->Root("O1234.NC"));
    // Folder names carry the second: the second backup must not share it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    json second = Run({{"kind", "backup"}});
    ASSERT_EQ(second["state"], "done") << second.dump();

    const Reply backups = service_->Get("/api/machines/M1/backups");
    ASSERT_EQ(backups.status, 200);
    // Newest first. The newest diff lists one file added, one removed and one changed, exactly the
    // three changes made above; the oldest has no previous backup, so its diff is null.
    ASSERT_EQ(backups.body.size(), 2u) << backups.raw;
    const json &newest = backups.body[0];
    EXPECT_EQ(newest["job"], second["id"]);
    EXPECT_EQ(newest["diff"]["added"], json::array({"\\PRG\\O0003.NC"}));
    EXPECT_EQ(newest["diff"]["removed"], json::array({"\\O1234.NC"}));
    EXPECT_EQ(newest["diff"]["changed"], json::array({"\\PRG\\O0001.CNC"}));
    EXPECT_TRUE(backups.body[1]["diff"].is_null());

    // The folder holds every file and a manifest sha256sum accepts.
    const std::string folder = service_->DataDir() + "/backups/" + newest["folder"].get<std::string>();
    EXPECT_EQ(ReadFile(folder + "/PRG/O0003.NC"), "%\nO0003\nM30\n%\n");
    const std::string manifest = ReadFile(folder + "/MANIFEST.sha256");
    // Manifest lines are the hash, two spaces and the path relative to the folder with forward
    // slashes, the format sha256sum -c reads.
    EXPECT_NE(manifest.find(Sha256Hex(ReadFile(sim_->Root("PRG/O0002.CNC"))) + "  PRG/O0002.CNC\n"), std::string::npos)
        << manifest;
    // Run inside the backup folder, sha256sum -c checks every listed file; an exit status of 0
    // means all match.
    EXPECT_EQ(std::system(("cd '" + folder + "' && sha256sum --quiet -c MANIFEST.sha256").c_str()), 0);
    const Reply report = service_->Get("/api/jobs/" + std::to_string(second["id"].get<int>()) + "/content");
    EXPECT_NE(report.raw.find("added \\PRG\\O0003.NC"), std::string::npos) << report.raw;
}

TEST_P(Jobs, EveryEndedJobIsInTheJournalDncctlReads) {
    Run({{"kind", "fetch"}, {"remote", "\\PRG\\O0001.CNC"}});
    Run({{"kind", "send"}, {"remote", "\\PRG\\O8.NC"}, {"content_base64", Base64("O8\n")}});
    Run({{"kind", "mkdir"}, {"remote", "\\D2"}});
    // dncctl finds the journal through DNCPANEL_JOURNAL; --raw prints its tab-separated records.
    const std::string command = "DNCPANEL_JOURNAL='" + service_->JournalPath() + "' " + DNCCTL_PATH + " log --raw";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string log;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) log.append(buffer, n);
    // pclose gives dncctl's wait status; 0 means it exited with 0.
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_NE(log.find("dncd\tget\t1\t"), std::string::npos) << log;
    EXPECT_NE(log.find("\\PRG\\O8.NC"), std::string::npos) << log;
    EXPECT_NE(log.find("Operation Successful, verified"), std::string::npos) << log;
    EXPECT_NE(log.find("dncd\tmkdir"), std::string::npos) << log;
}

// A controller that acts but answers too late: the change is judged by
// what the controller then holds, as dncctl judges it.
TEST(LostAnswers, ChangesWhoseAnswersWereLostAreJudgedByWhatTheControllerHolds) {
    // The inner scope ends the service and simulator before their folder is removed.
    const std::string data = MakeTempDir("lost");
    {
        // With --late-change the controller makes the change but answers too late, so each job's
        // result must come from what the controller then holds.
        Sim sim(Transport::kUdp, {"--late-change", "800"});
        Service service(data + "/d");
        service.AddMachine(sim.MachineBody("M1"));
        const json mkdir = service.WaitJob(service.Submit({{"machine", "M1"}, {"kind", "mkdir"}, {"remote", "\\NEWD"}}));
        EXPECT_EQ(mkdir["state"], "done") << mkdir.dump();
        EXPECT_TRUE(Exists(sim.Root("NEWD")));
        const std::string program = RandomText(1300, 17);
        const json send = service.WaitJob(service.Submit(
            {{"machine", "M1"}, {"kind", "send"}, {"remote", "\\O9.NC"}, {"content_base64", Base64(program)}}));
        EXPECT_EQ(send["state"], "done") << send.dump();
        EXPECT_EQ(ReadFile(sim.Root("O9.NC")), program);
        // A delete of a name that was never there did nothing, whatever the lost answer.
        const json missing =
            service.WaitJob(service.Submit({{"machine", "M1"}, {"kind", "delete"}, {"remote", "\\NONE.NC"}}));
        EXPECT_EQ(missing["state"], "failed") << missing.dump();
        const std::string journal = ReadFile(service.JournalPath());
        // The journal records that the folder's creation had no answer yet was judged done, and
        // that the send was verified by reading it back.
        EXPECT_NE(journal.find("done: no answer to creating the folder \\NEWD"), std::string::npos) << journal;
        EXPECT_NE(journal.find("the read-back matches, verified"), std::string::npos) << journal;
    }
    RemoveTree(data);
}

// On a noisy serial line a damaged byte can pass the frame checksum: a
// fetch or a send counts as done only when proven, so no done job ever
// carries bytes other than the controller's.
TEST(NoisyLine, DoneMeansExactOnADamagingSerialLine) {
    const std::string data = MakeTempDir("noisy");
    {
        // The seed is fixed so the damage follows the same pattern on every run.
        Sim sim(Transport::kPty, {"--hex-flip", "0.03", "--seed", "5"});
        Service service(data + "/d");
        service.AddMachine(sim.MachineBody("M1"));
        std::vector<std::pair<int64_t, std::string>> fetches, sends;
        // Four fetches and four sends are queued at once. A job need not end done; each one that
        // does must hold exactly the controller's bytes.
        for (int i = 0; i < 4; ++i) {
            const std::string name = "N" + std::to_string(i) + ".NC";
            const std::string program = RandomText(1800, uint32_t(40 + i));
            WriteFile(sim.Root(name), program);
            fetches.push_back({service.Submit({{"machine", "M1"}, {"kind", "fetch"}, {"remote", "\\" + name}}), program});
            const std::string other = RandomText(1500, uint32_t(50 + i));
            sends.push_back({service.Submit({{"machine", "M1"},
                                             {"kind", "send"},
                                             {"remote", "\\S" + std::to_string(i) + ".NC"},
                                             {"content_base64", Base64(other)}}),
                             other});
        }
        int done = 0;
        for (const auto &[id, program] : fetches) {
            const json job = service.WaitJob(id);
            if (job["state"] != "done") continue;
            ++done;
            EXPECT_EQ(service.Get("/api/jobs/" + std::to_string(id) + "/content").raw, program) << job.dump();
        }
        for (size_t i = 0; i < sends.size(); ++i) {
            const json job = service.WaitJob(sends[i].first);
            if (job["state"] != "done") continue;
            ++done;
            EXPECT_EQ(ReadFile(sim.Root("S" + std::to_string(i) + ".NC")), sends[i].second) << job.dump();
        }
        // Prints how many jobs ended done; no count is required.
        std::printf("noisy line: %d of 8 jobs done\n", done);
    }
    RemoveTree(data);
}

// Names the instances Udp and Pty, so each test is reported once per link.
INSTANTIATE_TEST_SUITE_P(Links, Jobs, ::testing::Values(Transport::kUdp, Transport::kPty),
                         [](const auto &info) { return info.param == Transport::kUdp ? "Udp" : "Pty"; });

}  // namespace
}  // namespace dncdtest
