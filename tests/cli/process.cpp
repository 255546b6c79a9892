/*
 * Starts a program with posix_spawn and collects how it ended. Its stdout goes to a temp file made
 * at construction, and so does stderr unless a descriptor is given. Wait reaps the child and reads
 * both files back, and the destructor deletes them. Ended polls without blocking and Wait blocks;
 * both store the raw status once, so later calls reuse it. RunOnTerminal gives the child a
 * pseudo-terminal for stderr and drains it in a poll loop, calling a watch callback on each turn.
 */
#include "tests/cli/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace clitest {

namespace {

// mkstemp creates the file and fills in the Xs; only the name is kept, so the file already exists
// when the child's output is opened onto it without O_CREAT.
std::string TempFile(const std::string &tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("dncctl-" + tag + "-XXXXXX")).string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    return pattern;
}

}  // namespace

Process::Process(const std::string &program, const std::vector<std::string> &args, int stderrFd)
    : outPath_(TempFile("out")), errPath_(TempFile("err")) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath_.c_str(), O_WRONLY | O_TRUNC, 0);
    if (stderrFd >= 0) {
        // With a descriptor given, stderr is a copy of it and the err file stays empty;
        // RunOnTerminal then puts the terminal's text in err instead.
        posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(), O_WRONLY | O_TRUNC, 0);
    }
    // posix_spawn reports failure through its return value, not errno; the child inherits the
    // test's environment through environ.
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + program);
}

// Reaping first means the child has ended before its files are removed.
Process::~Process() {
    Wait();
    unlink(outPath_.c_str());
    unlink(errPath_.c_str());
}

void Process::Signal(int signal) const { kill(pid_, signal); }

bool Process::Ended() {
    if (waited_) return true;
    int status = 0;
    // waitpid returns 0 while the child still runs and -1 on error; either leaves waited_ false,
    // so a later call asks again.
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = status;
    waited_ = true;
    return true;
}

Outcome Process::Wait() {
    if (!waited_) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
        waited_ = true;
    }
    Outcome outcome;
    // A death by signal maps to 128 plus its number, as shells report it: SIGINT (2) gives 130,
    // the status the DNC test expects.
    outcome.status = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    outcome.out = ReadFile(outPath_);
    outcome.err = ReadFile(errPath_);
    return outcome;
}

Outcome Run(const std::string &program, const std::vector<std::string> &args) {
    Process process(program, args);
    return process.Wait();
}

Outcome RunOnTerminal(const std::string &program, const std::vector<std::string> &args,
                      const std::function<void(Process &, const std::string &)> &watch) {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("no pseudo-terminal");
    Process process(program, args, slave);
    // The parent keeps only the master, so once the child has ended and its side is closed,
    // reading the master fails and ends the loop.
    close(slave);
    // Drained while the program runs, so it never blocks on a full terminal.
    std::string terminal;
    char chunk[512];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // The 50 ms timeout lets the loop check Ended when nothing arrives; Ended is asked only
        // after an empty poll, so output still waiting is read first.
        if (poll(&p, 1, 50) > 0) {
            const ssize_t n = read(master, chunk, sizeof chunk);
            if (n <= 0) break;  // EIO once the program has closed its side
            terminal.append(chunk, size_t(n));
        } else if (process.Ended()) {
            break;
        }
        // The watch runs after every read and every empty poll, seeing all the text shown so far.
        if (watch) watch(process, terminal);
    }
    close(master);
    Outcome outcome = process.Wait();
    outcome.err = terminal;
    return outcome;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string &path) { return std::filesystem::exists(path); }

std::map<std::string, std::string> Tree(const std::string &folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    for (const auto &e : fs::recursive_directory_iterator(folder)) {
        const std::string relative = e.path().lexically_relative(folder).generic_string();
        // Folders get a trailing slash and empty text, so an empty folder still appears as an
        // entry.
        if (e.is_directory()) tree[relative + "/"] = "";
        else tree[relative] = ReadFile(e.path().string());
    }
    return tree;
}

std::string MakeTempDir(const std::string &tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("dncctl-" + tag + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void RemoveTree(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace clitest
