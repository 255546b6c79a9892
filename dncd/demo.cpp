/*
 * Runs a demo setup: a data folder, the simulated controllers, and the machines that point at
 * them. Start picks or creates the data folder, then launches four UDP simulators and two
 * pseudo-terminal ones through Launch, which reads each one's first output line to learn where it
 * listens. AddMachines turns those addresses into machines named M1 to M4 and S1 to S2. The
 * destructor terminates and reaps each launched simulator, including one that started but gave no
 * address.
 */
#include "dncd/demo.h"

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/files.h"

extern char **environ;

namespace dncd {

namespace {

constexpr int kUdpControllers = 4;
constexpr int kPtyControllers = 2;

// ncsim beside dncd (installed), in the build tree's ncsim/ folder, or on PATH.
std::string FindSimulator() {
    char self[PATH_MAX] = {};
    // readlink does not add a terminating NUL, so the returned length n is used instead, and
    // sizeof - 1 leaves room.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        const std::string dir = platform::ParentPath(std::string(self, size_t(n)));
        for (const std::string &candidate : {dir + "/ncsim", dir + "/../ncsim/ncsim"}) {
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
    }
    // A bare name makes posix_spawnp search PATH.
    return "ncsim";
}

// The first line the program writes, within a few seconds.
std::string FirstLine(int fd) {
    std::string line;
    // Only polls that time out are counted, so 50 quiet polls of 100 ms give up after about five
    // seconds of silence.
    for (int waited = 0; waited < 50 && line.find('\n') == std::string::npos;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            ++waited;
            continue;
        }
        char buffer[256];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        // End of file or a read error stops the wait; whatever arrived without a newline is then
        // dropped.
        if (got <= 0) break;
        line.append(buffer, size_t(got));
    }
    const size_t end = line.find('\n');
    // Without a newline the answer is "", which Launch treats as failure; anything after the first
    // newline is discarded.
    return end == std::string::npos ? "" : line.substr(0, end);
}

}  // namespace

std::unique_ptr<Demo> Demo::Start(const std::string &dataDir, std::string *error) {
    auto demo = std::unique_ptr<Demo>(new Demo);
    if (dataDir.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dncd-demo-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            *error = std::string("cannot make a data folder: ") + std::strerror(errno);
            return nullptr;
        }
        demo->dataDir_ = pattern;
    } else {
        platform::FileInfo info;
        // The demo never reuses data: if Stat succeeds and reports anything other than kMissing,
        // Start refuses.
        if (platform::Stat(dataDir, platform::Links::kRefuse, &info) == 0 && info.kind != platform::FileKind::kMissing) {
            *error = dataDir + " exists; the demo starts from a fresh data folder";
            return nullptr;
        }
        demo->dataDir_ = dataDir;
    }
    const std::string program = FindSimulator();
    for (int i = 0; i < kUdpControllers + kPtyControllers; ++i) {
        // Indices below kUdpControllers get UDP, the rest a pseudo-terminal. On failure the Demo
        // is destroyed, which ends the simulators already started.
        if (!demo->Launch(program, i < kUdpControllers, error)) return nullptr;
    }
    return demo;
}

bool Demo::Launch(const std::string &program, bool udp, std::string *error) {
    int out[2];
    if (pipe(out) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // Only the parent keeps the read end. Closing the write end after the spawn means a child that
    // exits is seen as end of file rather than as silence.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The simulator must not inherit the service's blocked signals.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::vector<std::string> args = {program};
    if (udp) {
        args.insert(args.end(), {"--udp", "127.0.0.1:0"});
    } else {
        args.insert(args.end(), {"--pty", "--baud", "115200"});
    }
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns its error number instead of setting errno, hence strerror(failed).
    const int failed = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(out[1]);
    if (failed != 0) {
        close(out[0]);
        *error = "cannot start " + program + ": " + std::strerror(failed);
        return false;
    }
    const std::string where = FirstLine(out[0]);
    close(out[0]);
    // The simulator is recorded before its address is checked, so the destructor still ends one
    // that never said where it listens.
    simulators_.push_back({pid, where, udp});
    if (where.empty()) {
        *error = program + " did not say where it listens";
        return false;
    }
    return true;
}

Demo::~Demo() {
    for (const Simulator &s : simulators_) {
        kill(s.pid, SIGTERM);
        waitpid(s.pid, nullptr, 0);
    }
}

bool Demo::AddMachines(Service &service, std::string *error) {
    int udp = 0, pty = 0;
    for (const Simulator &s : simulators_) {
        Machine m;
        if (s.udp) {
            m.name = "M" + std::to_string(++udp);
            m.link = "udp";
            m.address = s.where.substr(0, s.where.rfind(':'));
            m.port = std::stoi(s.where.substr(s.where.rfind(':') + 1));
            m.waitMs = 100;
        } else {
            m.name = "S" + std::to_string(++pty);
            m.link = "serial";
            m.device = s.where;
            m.baud = 115200;
        }
        m.deviceId = 1;
        const Answer answer = service.AddMachine(m);
        if (!answer.Ok()) {
            *error = m.name + ": " + answer.error;
            return false;
        }
    }
    return true;
}

}  // namespace dncd
