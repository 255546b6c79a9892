// Round trips of the engine and the real links against the simulated
// controller, each as a ratio to a raw ping-pong of the same bytes with the
// same kind of simulator on the same transport, timed turn about; and how
// much CPU the program's engine build burns while it waits out a serial
// time-out.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ncsim/frames.h"
#include "link/link_ops.h"
#include "nccmd/nc_protocol.h"
#include "bench/paired_runs.h"
#include "bench/ratio_report.h"
#include "core/request_engine.h"
#include "link/serial_link.h"
#include "nccmd/session.h"
#include "ncsim/simulator.h"
#include "link/udp_link.h"

namespace {

const char *const kUdpRow = "engine+link round trips / raw ping-pong, UDP loopback";
const char *const kPtyRow = "engine+link round trips / raw ping-pong, pseudo-terminal";

// The search request: the smallest exchange the window makes.
constexpr uint8_t kSearchPayload[] = {0, 0, 0, 0, '%', 'S', 'e', 'a', 'r', 'c', 'h', 'I', 'd'};

// The exact bytes of one search exchange, as the engine and ncsim send them.
const std::string kRequestFrame =
    ncsim::NormalFrame(1, 0x24, std::vector<uint8_t>(std::begin(kSearchPayload), std::end(kSearchPayload)));
const std::string kAnswerFrame = ncsim::NormalFrame(1, 0x24, std::vector<uint8_t>(12));

// The serial line at 115200 with the engine's 600 ms and no retries.
nccmd::SessionConfig SerialWithoutRetries(const std::string &device) {
    nccmd::SessionConfig config;
    config.serial = {device, nccmd::kDefaultBaudIndex};
    nccmd::SessionTiming timing = nccmd::DefaultTiming(nccmd::LinkType::kSerial);
    timing.normal.retries = 0;
    config.timing = timing;
    return config;
}

// Search requests through the engine and the link, `count` of them.
bool EngineSearches(core::Engine &engine, int count) {
    uint8_t buffer[core::kMaxPayload];
    for (int k = 0; k < count; ++k) {
        std::memcpy(buffer, kSearchPayload, sizeof kSearchPayload);
        uint16_t length = sizeof kSearchPayload;
        if (engine.ModbusReadFileReq(1, &length, buffer) != 0) return false;
    }
    return true;
}

// The same request bytes sent raw to a simulator over UDP from one socket,
// waiting for each answer: the tight loop the engine+link row is measured
// against.
class RawUdpClient {
public:
    explicit RawUdpClient(uint16_t port) {
        socket_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const timeval wait{1, 0};
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        connected_ = connect(socket_, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
    }
    ~RawUdpClient() { close(socket_); }
    RawUdpClient(const RawUdpClient &) = delete;
    RawUdpClient &operator=(const RawUdpClient &) = delete;

    bool Exchanges(int count) {
        char answer[4500];
        for (int k = 0; k < count && connected_; ++k) {
            if (send(socket_, kRequestFrame.data(), kRequestFrame.size(), 0) != ssize_t(kRequestFrame.size())) return false;
            if (recv(socket_, answer, sizeof answer, 0) <= 0) return false;
        }
        return connected_;
    }

private:
    int socket_ = -1;
    bool connected_ = false;
};

bool ReadLine(int fd, char *buffer, size_t capacity) {
    size_t got = 0;
    while (got < capacity) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) != 1) return false;
        const ssize_t k = read(fd, buffer + got, capacity - got);
        if (k <= 0) return false;
        got += size_t(k);
        if (buffer[got - 1] == '\n') return true;
    }
    return false;
}

// The same request bytes written raw to a simulator's pseudo-terminal,
// reading each answer line. The serial link gives every request its time
// on the line at the chosen rate (115200 here, 10 bits a character), which
// a pseudo-terminal would not take: the raw exchange waits it out too, so
// both sides compare like with like.
class RawPtyClient {
public:
    explicit RawPtyClient(const std::string &device) {
        fd_ = open(device.c_str(), O_RDWR | O_NOCTTY);
        termios tio{};
        if (fd_ >= 0 && tcgetattr(fd_, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    ~RawPtyClient() {
        if (fd_ >= 0) close(fd_);
    }
    RawPtyClient(const RawPtyClient &) = delete;
    RawPtyClient &operator=(const RawPtyClient &) = delete;

    bool Exchanges(int count) {
        const auto lineTime = std::chrono::microseconds(kRequestFrame.size() * 10 * 1000000 / 115200);
        char line[4096];
        for (int k = 0; k < count; ++k) {
            const auto sent = std::chrono::steady_clock::now();
            if (write(fd_, kRequestFrame.data(), kRequestFrame.size()) != ssize_t(kRequestFrame.size())) return false;
            std::this_thread::sleep_until(sent + lineTime);
            if (!ReadLine(fd_, line, sizeof line)) return false;
        }
        return fd_ >= 0;
    }

private:
    int fd_ = -1;
};

constexpr int kRounds = 15;
constexpr int kRunsPerRound = 3;

// The engine and the link over UDP against the simulator, turn about with
// the raw loop against the same simulator.
void PairedUdp() {
    ncsim::Simulator simulator;
    if (!simulator.StartUdp()) return bench::ReportRow(kUdpRow, "(failed)");
    nccmd::Session session;
    nccmd::SessionConfig config;
    config.link = nccmd::LinkType::kUdp;
    config.udp = {"127.0.0.1", simulator.UdpPort(), 0};
    config.timing = nccmd::SessionTiming{{0, 0}, {0, 0}, {0, 0}};
    if (!session.Open(config).empty()) return bench::ReportRow(kUdpRow, "(failed)");
    RawUdpClient raw(simulator.UdpPort());
    constexpr int kExchanges = 1000;
    bench::ReportPaired(kUdpRow,
                        bench::MeasurePaired(
                            kRounds, [&] { return EngineSearches(session.Engine(), kExchanges); },
                            [&] { return raw.Exchanges(kExchanges); }, kRunsPerRound));
}

// The same over pseudo-terminals: two simulators alike, as one terminal
// cannot be shared by two clients.
void PairedPty() {
    ncsim::Simulator forEngine;
    ncsim::Simulator forRaw;
    if (!forEngine.StartPty() || !forRaw.StartPty()) return bench::ReportRow(kPtyRow, "(failed)");
    nccmd::Session session;
    if (!session.Open(SerialWithoutRetries(forEngine.PtyPath())).empty()) return bench::ReportRow(kPtyRow, "(failed)");
    RawPtyClient raw(forRaw.PtyPath());
    constexpr int kExchanges = 40;
    bench::ReportPaired(kPtyRow,
                        bench::MeasurePaired(
                            kRounds, [&] { return EngineSearches(session.Engine(), kExchanges); },
                            [&] { return raw.Exchanges(kExchanges); }, kRunsPerRound));
    session.Close();
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A request on a serial line where nobody answers: the engine waits out its
// 600 ms. Reported once by wall time and once by the process's CPU time.
void SerialTimeout(benchmark::State &state, bool reportCpu) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    nccmd::Session session;
    if (const std::string error = session.Open(SerialWithoutRetries(ptsname(master))); !error.empty())
        return state.SkipWithError(error.c_str());
    uint8_t buffer[core::kMaxPayload];
    for (auto _ : state) {
        const double cpuBefore = ProcessCpuSeconds();
        std::memcpy(buffer, kSearchPayload, sizeof kSearchPayload);
        uint16_t length = sizeof kSearchPayload;
        if (session.Engine().ModbusReadFileReq(1, &length, buffer) != 0xFF) state.SkipWithError("unexpected answer");
        if (reportCpu) state.SetIterationTime(ProcessCpuSeconds() - cpuBefore);
    }
    session.Link().Serial().SerialClose();
    close(master);
}

void BM_SerialTimeoutWall(benchmark::State &state) { SerialTimeout(state, false); }
void BM_SerialTimeoutCpu(benchmark::State &state) { SerialTimeout(state, true); }

BENCHMARK(BM_SerialTimeoutWall)->Iterations(4)->UseRealTime();
BENCHMARK(BM_SerialTimeoutCpu)->Iterations(4)->UseManualTime();

}  // namespace

int main(int argc, char **argv) {
    {
        // The simulators' threads start on this processor too: both ends of
        // each link on one processor, for both sides (see OnOneProcessor).
        const bench::OnOneProcessor stay;
        std::printf("engine+link and raw loops turn about, %d rounds of %d runs each, on processor %d:\n", kRounds,
                    kRunsPerRound, stay.Processor());
        PairedUdp();
        PairedPty();
    }
    // Wall rate over CPU rate is CPU time over wall time.
    return bench::RunWithRatios(
        argc, argv,
        {
            {"CPU share while waiting out a 600 ms serial time-out", "BM_SerialTimeoutWall/iterations:4/real_time",
             "BM_SerialTimeoutCpu/iterations:4/manual_time", "< 0.05"},
        });
}
