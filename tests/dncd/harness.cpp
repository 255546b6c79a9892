/*
 * Runs dncd and ncsim as real child processes for the tests and talks to dncd over HTTP. Child
 * forks and execs a program with stdin on /dev/null and stdout and stderr in files under its own
 * temp folder. Each program's first stdout line says where it listens: Sim turns it into a machine
 * body for POST /api/machines, and Service turns it into host and port for an httplib client
 * carrying the token from the data folder. Destructors stop each process before removing its
 * folders. The file helpers, the base64 encoder and the seeded text generator let tests build
 * inputs and compare results byte for byte.
 */
#include "tests/dncd/harness.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace dncdtest {

namespace fs = std::filesystem;

// mkdtemp replaces the trailing XXXXXX in place, so the pattern's own buffer is passed and then
// returned as the folder's path; a failure throws rather than returning a path that doesn't exist.
std::string MakeTempDir(const std::string &tag) {
    std::string pattern = (fs::temp_directory_path() / ("dncd-test-" + tag + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Errors collect in `ignored` and are never thrown, so the destructors that call this cannot
// throw.
void RemoveTree(const std::string &path) {
    std::error_code ignored;
    // A test may have made a folder read-only.
    for (auto it = fs::recursive_directory_iterator(path, ignored); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path, ignored);
}

// A file that can't be opened reads as an empty string, so tests compare contents without checking
// existence first.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string &path, const std::string &bytes) {
    // Missing parent folders are created first, and an existing file is truncated.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

bool Exists(const std::string &path) {
    std::error_code ignored;
    // symlink_status makes a dangling symlink count as existing; an error reads as absent.
    return fs::exists(fs::symlink_status(path, ignored));
}

std::string Base64(const std::string &bytes) {
    // Four characters per three input bytes, rounded up, plus one for the NUL that EVP_EncodeBlock
    // writes; resizing to its returned length drops the NUL. Example: one byte "A" gives
    // 4*((1+2)/3)+1 = 5 bytes, n = 4, "QQ==".
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()),
                                  reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()));
    text.resize(size_t(n));
    return text;
}

// NC-like text: lines of printable characters.
std::string RandomText(size_t n, uint32_t seed) {
    // Fixed by the seed, so a test can regenerate the same text to compare, as
    // SystemNamesNeedForce does for QVTROM.BIN. Each line starts with N and the text's length so
    // far. The text is cut to exactly n bytes, so the last line may lack its newline.
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < n) {
        text += "N" + std::to_string(text.size()) + " G01 X" + std::to_string(random() % 1000) + " Y" +
                std::to_string(random() % 1000) + "\n";
    }
    text.resize(n);
    return text;
}

Child::Child(const std::string &program, const std::vector<std::string> &args,
             const std::vector<std::string> &environment, long fileSizeLimit)
    : dir_(MakeTempDir("child")) {
    const std::string out = dir_ + "/out", err = dir_ + "/err";
    // argv[0] is the program path itself, followed by the caller's arguments.
    std::vector<std::string> argStrings = {program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // In the child only descriptors, environment, limits and signal mask are set before execv; if
    // exec fails, _exit(127) leaves without running the parent's destructors or atexit handlers.
    if (pid_ == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        // putenv stores the pointer itself; the strings stay valid in the child's copy of memory
        // until execv builds the new environment.
        for (const std::string &v : environment) putenv(const_cast<char *>(v.c_str()));
        if (fileSizeLimit > 0) {
            // Soft and hard RLIMIT_FSIZE are set to the same value, so the program cannot raise
            // its own limit.
            rlimit limit{rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // Clears any signal mask inherited from the test process, so SIGTERM and the others reach
        // the program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        std::vector<char *> argv;
        for (std::string &a : argStrings) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
}

Child::~Child() {
    // Only a child still running is stopped. SIGCONT comes first so a frozen (SIGSTOPped) child
    // can act on SIGTERM; after 10 s it gets SIGKILL and is reaped.
    if (Wait(std::chrono::milliseconds(0)) < 0) {
        Signal(SIGCONT);
        Signal(SIGTERM);
        if (Wait(std::chrono::seconds(10)) < 0) {
            Signal(SIGKILL);
            Wait();
        }
    }
    RemoveTree(dir_);
}

// Polls the stdout file every 20 ms. Output is checked before exit, so a line written just before
// exiting still counts; "" once the deadline passes or the process has ended without a full line.
std::string Child::FirstLine(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const std::string out = Out();
        if (const size_t end = out.find('\n'); end != std::string::npos) return out.substr(0, end);
        if (std::chrono::steady_clock::now() > until || Wait(std::chrono::milliseconds(0)) >= 0) return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string Child::Out() const { return ReadFile(dir_ + "/out"); }
std::string Child::Err() const { return ReadFile(dir_ + "/err"); }

void Child::Signal(int signal) const {
    // Once the child is reaped, status_ is set and no signal is sent, because its pid may since
    // belong to another process.
    if (pid_ > 0 && status_ < 0) kill(pid_, signal);
}

// The reaped status is cached in status_, so later calls return it at once. A signal becomes 128
// plus its number, e.g. SIGTERM (15) gives 143. A wait of 0 makes a single non-blocking check.
int Child::Wait(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (status_ < 0) {
        int raw = 0;
        const pid_t done = waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        if (std::chrono::steady_clock::now() >= until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

Sim::Sim(Transport transport, std::vector<std::string> options) : transport_(transport) {
    root_ = MakeTempDir("root");
    work_ = MakeTempDir("sim");
    // The sample tree a plain ncsim serves, made in our own root.
    WriteFile(root_ + "/PRG/O0001.CNC", "%\nO0001\nG00 X0 Y0\nM30\n%\n");
    WriteFile(root_ + "/PRG/O0002.CNC", RandomText(2651, 2));
    WriteFile(root_ + "/O1234.NC", RandomText(700, 3));
    WriteFile(root_ + "/QVT/QVTROM.BIN", RandomText(100, 4));
    fs::create_directories(root_ + "/DATA");
    std::vector<std::string> args = {"--root", root_};
    if (transport == Transport::kUdp) {
        // Port 0 lets ncsim pick a free port; its first stdout line then gives the bound address,
        // or the pseudo-terminal's path with --pty.
        args.insert(args.end(), {"--udp", "127.0.0.1:0"});
    } else {
        args.insert(args.end(), {"--pty"});
    }
    args.insert(args.end(), options.begin(), options.end());
    child_ = std::make_unique<Child>(NCSIM_PATH, args);
    where_ = child_->FirstLine();
    if (where_.empty()) throw std::runtime_error("ncsim did not start: " + child_->Err());
}

Sim::~Sim() {
    // ncsim is stopped before its root and work folders are removed.
    child_.reset();
    RemoveTree(root_);
    RemoveTree(work_);
}

json Sim::MachineBody(const std::string &name) const {
    if (transport_ == Transport::kUdp) {
        return {{"name", name},
                {"link", "udp"},
                {"address", "127.0.0.1"},
                {"port", std::stoi(where_.substr(where_.rfind(':') + 1))},
                {"device_id", 1},
                {"wait_ms", 100}};
    }
    return {{"name", name}, {"link", "serial"}, {"device", where_}, {"baud", 115200}, {"device_id", 1}};
}

Service::Service(std::string dataDir, std::vector<std::string> extra, std::vector<std::string> environment,
                 long fileSizeLimit)
    : data_(std::move(dataDir)), extra_(std::move(extra)), environment_(std::move(environment)),
      fileSizeLimit_(fileSizeLimit) {
    // Throws with dncd's stderr when it does not report its URL.
    if (!Start()) throw std::runtime_error("dncd did not start: " + (child_ ? child_->Err() : std::string()));
}

Service::~Service() {
    if (child_) Stop();
}

// Port 0 picks a free port; the short poll and outbox-settle periods keep tests fast. A second
// call replaces child_, and destroying the previous Child terminates it if it is still running.
bool Service::Start() {
    std::vector<std::string> args = {"--data", data_, "--listen", "127.0.0.1:0", "--poll", "0.3",
                                     "--outbox-settle", "0.3", "--journal", JournalPath()};
    args.insert(args.end(), extra_.begin(), extra_.end());
    child_ = std::make_unique<Child>(DNCD_PATH, args, environment_, fileSizeLimit_);
    const std::string url = child_->FirstLine();  // http://127.0.0.1:PORT/
    if (url.rfind("http://", 0) != 0) return false;
    const std::string hostPort = url.substr(7, url.size() - 8);
    host_ = hostPort.substr(0, hostPort.rfind(':'));
    port_ = std::stoi(hostPort.substr(hostPort.rfind(':') + 1));
    return true;
}

void Service::Kill(int signal) {
    child_->Signal(signal);
    // Waits up to the default 30 s; the exit status is not returned.
    child_->Wait();
}

int Service::Stop() {
    child_->Signal(SIGTERM);
    // The exit status, 128 plus a signal's number, or -1 when dncd still runs after 30 s.
    const int status = child_->Wait();
    return status;
}

std::string Service::Token() const {
    // Read fresh on every call, so a restart that rewrote the token is picked up; the trailing
    // newline is trimmed.
    std::string token = ReadFile(data_ + "/token");
    while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.pop_back();
    return token;
}

httplib::Client Service::Client(bool withToken) const {
    httplib::Client client(host_, port_);
    // A 60 s read timeout leaves room for slow requests; the token is read again for each client.
    client.set_read_timeout(60, 0);
    client.set_connection_timeout(5, 0);
    if (withToken) client.set_bearer_token_auth(Token().c_str());
    return client;
}

namespace {

Reply ReplyOf(const httplib::Result &result) {
    Reply reply;
    // With no response, status stays 0 and the body null. A body that isn't JSON becomes a
    // discarded value, while raw always keeps the text.
    if (!result) return reply;
    reply.status = result->status;
    reply.raw = result->body;
    reply.body = json::parse(result->body, nullptr, false);
    return reply;
}

}  // namespace

Reply Service::Get(const std::string &path, bool withToken) { return ReplyOf(Client(withToken).Get(path.c_str())); }

Reply Service::Post(const std::string &path, const std::string &body, bool withToken) {
    return ReplyOf(Client(withToken).Post(path.c_str(), body, "application/json"));
}

Reply Service::Delete(const std::string &path, bool withToken) {
    return ReplyOf(Client(withToken).Delete(path.c_str()));
}

json Service::AddMachine(const json &body) {
    const Reply reply = Post("/api/machines", body);
    // EXPECT rather than ASSERT, so a refused add is reported without ending the test, and the
    // error body is returned.
    EXPECT_EQ(reply.status, 201) << reply.raw;
    return reply.body;
}

int64_t Service::Submit(const json &body) {
    const Reply reply = Post("/api/jobs", body);
    EXPECT_EQ(reply.status, 201) << reply.raw;
    // 0 when refused, so callers get an id that matches no job.
    return reply.status == 201 ? reply.body["id"].get<int64_t>() : 0;
}

// Polls every 50 ms. It returns when the predicate holds on a 200, on a 404 for an unknown job, or
// at the deadline with the last body seen; other statuses keep it polling.
json Service::WaitJobUntil(int64_t id, const std::function<bool(const json &)> &predicate,
                           std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    json job;
    for (;;) {
        const Reply reply = Get("/api/jobs/" + std::to_string(id));
        job = reply.body;
        if (reply.status == 200 && predicate(job)) return job;
        if (reply.status == 404) return job;
        if (std::chrono::steady_clock::now() > until) return job;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

json Service::WaitJob(int64_t id, std::chrono::milliseconds wait) {
    return WaitJobUntil(
        id,
        [](const json &job) {
            // A job without "state" reads as "" and so counts as ended.
            const std::string state = job.value("state", "");
            return state != "queued" && state != "running";
        },
        wait);
}

}  // namespace dncdtest
