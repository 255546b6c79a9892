// Watched folders and the daily backup schedule.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <thread>

#include "tests/dncd/harness.h"

namespace dncdtest {
namespace {

// Fixture shared by the tests below: each test gets a fresh temporary folder, which is removed
// with everything under it once the test ends.
class Outbox : public ::testing::Test {
protected:
    void SetUp() override { data_ = MakeTempDir("outbox"); }
    void TearDown() override { RemoveTree(data_); }
    std::string data_;
};

// Polls the condition every 50 ms until it holds or the wait has passed, and returns whether it
// held. The condition is tested before the deadline, so it is tried at least once even with a zero
// wait. Callers wrap it in ASSERT_TRUE so a stalled service fails the test instead of hanging it.
bool WaitFor(const std::function<bool()> &condition, std::chrono::seconds wait = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

TEST_F(Outbox, DroppedFilesAreSentMovedOrRefused) {
    Sim sim(Transport::kUdp);
    Service service(data_ + "/d");
    service.AddMachine(sim.MachineBody("M1"));
    const std::string outbox = service.DataDir() + "/outbox/M1";
    const std::string good = RandomText(1200, 31);
    WriteFile(outbox + "/PRG/O11.NC", good);
    // A name the controller cannot hold (8.3 names): the send fails.
    WriteFile(outbox + "/PRG/TOOLONGNAME.NC", "x\n");
    // Not taken: a hidden file and a copy in progress.
    WriteFile(outbox + "/.O12.NC", "hidden\n");
    WriteFile(outbox + "/O13.NC.part", "partial\n");
    // Refused without being followed: a link and a FIFO.
    WriteFile(data_ + "/secret.txt", "not for the controller\n");
    // The link points outside the outbox at a file with known text. The test later checks that the
    // controller never got LINK.NC and that the target's text is unchanged.
    std::filesystem::create_symlink(data_ + "/secret.txt", outbox + "/LINK.NC");
    // A FIFO with no writer would block a plain read. The test expects it to be moved aside with a
    // note instead.
    ASSERT_EQ(mkfifo((outbox + "/FIFO.NC").c_str(), 0600), 0);

    const std::string sent = service.DataDir() + "/sent/M1", failed = service.DataDir() + "/failed/M1";
    // The service's stderr is attached so a time-out shows why nothing arrived.
    ASSERT_TRUE(WaitFor([&] { return Exists(sent + "/PRG/O11.NC"); })) << service.Process().Err();
    EXPECT_EQ(ReadFile(sim.Root("PRG/O11.NC")), good);
    EXPECT_FALSE(Exists(outbox + "/PRG/O11.NC"));

    ASSERT_TRUE(WaitFor([&] { return Exists(failed + "/PRG/TOOLONGNAME.NC.txt"); })) << service.Process().Err();
    EXPECT_TRUE(Exists(failed + "/PRG/TOOLONGNAME.NC"));
    EXPECT_NE(ReadFile(failed + "/PRG/TOOLONGNAME.NC.txt").find("failed"), std::string::npos);

    // Both notes are awaited in one condition, so the order in which the service handles the two
    // entries does not matter.
    ASSERT_TRUE(WaitFor([&] { return Exists(failed + "/LINK.NC.txt") && Exists(failed + "/FIFO.NC.txt"); }));
    EXPECT_NE(ReadFile(failed + "/LINK.NC.txt").find("refused"), std::string::npos);
    // The link itself is what moved, still a symlink, rather than a copy of its target.
    EXPECT_TRUE(std::filesystem::is_symlink(failed + "/LINK.NC"));
    EXPECT_FALSE(Exists(sim.Root("LINK.NC")));
    EXPECT_FALSE(Exists(sim.Root("FIFO.NC")));
    EXPECT_EQ(ReadFile(data_ + "/secret.txt"), "not for the controller\n");

    EXPECT_TRUE(Exists(outbox + "/.O12.NC"));
    EXPECT_TRUE(Exists(outbox + "/O13.NC.part"));
    EXPECT_FALSE(Exists(sim.Root("O13.NC.part")));
    // The sends are jobs like any other, marked as the outbox's.
    const Reply jobs = service.Get("/api/jobs?machine=M1");
    // Only O11 and TOOLONGNAME became jobs. The hidden file, the .part file, the link and the FIFO
    // never reach the job list.
    ASSERT_EQ(jobs.body.size(), 2u) << jobs.raw;
    for (const json &job : jobs.body) EXPECT_EQ(job["origin"], "outbox");
}

TEST_F(Outbox, AFileStillBeingWrittenWaitsUntilItIsStill) {
    Sim sim(Transport::kUdp);
    // With a 1.5 s settle time, a file is sent only after it has gone that long without changing.
    Service service(data_ + "/d", {"--outbox-settle", "1.5"});
    service.AddMachine(sim.MachineBody("M1"));
    const std::string path = service.DataDir() + "/outbox/M1/O21.NC";
    std::string text;
    // Grows every 200 ms for 2 s: shorter than the settle time each time.
    for (int i = 0; i < 10; ++i) {
        text += RandomText(100, uint32_t(i));
        WriteFile(path, text);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(WaitFor([&] { return Exists(service.DataDir() + "/sent/M1/O21.NC"); }));
    EXPECT_EQ(ReadFile(sim.Root("O21.NC")), text);
    // Exactly one job proves that no partial version of the file was sent first.
    EXPECT_EQ(service.Get("/api/jobs?machine=M1").body.size(), 1u);
}

// The backup time is set to the scheduler's current minute. For example, if local time is 14:05,
// then at becomes "15:05" and the service, running 3600 s ahead, also reads 15:05.
TEST_F(Outbox, TheDailyBackupFiresOnceADay) {
    Sim sim(Transport::kUdp);
    // The scheduler's clock runs an hour ahead; the backup time is that
    // clock's current minute.
    const std::time_t later = std::time(nullptr) + 3600;
    std::tm local{};
    localtime_r(&later, &local);
    // "HH:MM" needs six bytes with its terminator, so eight is enough.
    char at[8];
    std::strftime(at, sizeof at, "%H:%M", &local);
    Service service(data_ + "/d", {}, {"DNCD_CLOCK_OFFSET_SECONDS=3600"});
    json body = sim.MachineBody("M1");
    body["backup_at"] = at;
    service.AddMachine(body);
    Reply jobs;
    // jobs is captured by reference so that, on a time-out, the message shows the last reply seen.
    ASSERT_TRUE(WaitFor([&] {
        jobs = service.Get("/api/jobs?machine=M1");
        return jobs.body.size() == 1 && jobs.body[0]["state"] == "done";
    })) << jobs.raw;
    EXPECT_EQ(jobs.body[0]["kind"], "backup");
    EXPECT_EQ(jobs.body[0]["origin"], "schedule");
    EXPECT_EQ(service.Get("/api/machines/M1/backups").body.size(), 1u);
    // Not again that day, not even after a restart.
    service.Stop();
    ASSERT_TRUE(service.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(service.Get("/api/jobs?machine=M1").body.size(), 1u);
}

}  // namespace
}  // namespace dncdtest
