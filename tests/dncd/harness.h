// What the service's tests share: dncd and ncsim as real processes, each
// with its own folders, and an HTTP client that carries the token.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace dncdtest {

using nlohmann::json;

// A program started with stdout and stderr in files of its own.
class Child {
public:
    // `fileSizeLimit` > 0: the largest file the program may write (as a
    // full disk would stop it).
    Child(const std::string &program, const std::vector<std::string> &args,
          const std::vector<std::string> &environment = {}, long fileSizeLimit = 0);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // The first line of stdout, waiting up to `wait`; "" when none came.
    std::string FirstLine(std::chrono::milliseconds wait = std::chrono::seconds(10));
    std::string Out() const;
    std::string Err() const;
    pid_t Pid() const { return pid_; }
    void Signal(int signal) const;
    // The exit status (128 + signal for a signal), waiting up to `wait`;
    // -1 when it is still running then.
    int Wait(std::chrono::milliseconds wait = std::chrono::seconds(30));

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string dir_;
};

enum class Transport { kUdp, kPty };

// One simulated controller process serving a folder of its own.
class Sim {
public:
    explicit Sim(Transport transport, std::vector<std::string> options = {});
    ~Sim();
    // The body of POST /api/machines for it.
    json MachineBody(const std::string &name) const;
    std::string Root(const std::string &relative = "") const { return root_ + (relative.empty() ? "" : "/" + relative); }
    std::string CapturePath() const { return work_ + "/capture.bin"; }
    // SIGSTOP / SIGCONT: a controller that stops answering and comes back.
    void Freeze() { child_->Signal(SIGSTOP); }
    void Thaw() { child_->Signal(SIGCONT); }
    Transport Link() const { return transport_; }

private:
    Transport transport_;
    std::string root_, work_;
    std::string where_;
    std::unique_ptr<Child> child_;
};

struct Reply {
    int status = 0;
    json body;
    std::string raw;
};

// A dncd process on a free loopback port with its own data folder.
class Service {
public:
    explicit Service(std::string dataDir, std::vector<std::string> extra = {},
                     std::vector<std::string> environment = {}, long fileSizeLimit = 0);
    ~Service();

    // Starts (again) on the same data folder; false when it did not come up.
    bool Start();
    void Kill(int signal);
    // SIGTERM and the exit status.
    int Stop();

    const std::string &DataDir() const { return data_; }
    std::string Token() const;
    std::string JournalPath() const { return data_ + "-journal.tsv"; }
    Child &Process() { return *child_; }

    Reply Get(const std::string &path, bool withToken = true);
    Reply Post(const std::string &path, const std::string &body, bool withToken = true);
    Reply Post(const std::string &path, const json &body) { return Post(path, body.dump()); }
    Reply Post(const std::string &path, const char *body) { return Post(path, std::string(body)); }
    Reply Delete(const std::string &path, bool withToken = true);
    httplib::Client Client(bool withToken = true) const;

    json AddMachine(const json &body);
    // Queues a job; its id (fails the test when not 201).
    int64_t Submit(const json &body);
    // The job once it has ended (or as it is after `wait`).
    json WaitJob(int64_t id, std::chrono::milliseconds wait = std::chrono::seconds(60));
    // Until `predicate` holds for the job, polling.
    json WaitJobUntil(int64_t id, const std::function<bool(const json &)> &predicate,
                      std::chrono::milliseconds wait = std::chrono::seconds(60));

private:
    std::string data_;
    std::vector<std::string> extra_, environment_;
    long fileSizeLimit_;
    std::unique_ptr<Child> child_;
    std::string host_;
    int port_ = 0;
};

std::string Base64(const std::string &bytes);
std::string RandomText(size_t n, uint32_t seed);
std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &bytes);
bool Exists(const std::string &path);
std::string MakeTempDir(const std::string &tag);
void RemoveTree(const std::string &path);

}  // namespace dncdtest
