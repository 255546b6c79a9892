// dncctl get and put of a 1 MiB file against the simulator over UDP
// loopback, as a ratio to a raw ping-pong of the same frames in the same
// run: how much of the link's capacity the client's engine, commands and
// transfer loops leave unused. The raw side is a program too (raw_pingpong),
// started the same way for every run, sending the very frames dncctl sends
// and waiting for each answer; the two are timed turn about.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/paired_runs.h"
#include "bench/run_program.h"
#include "nccmd/nc_protocol.h"
#include "ncsim/frames.h"
#include "ncsim/simulator.h"

namespace {

constexpr size_t kFileSize = 1024 * 1024;
constexpr int kRounds = 15;
// Each round the fastest of this many runs of each side (see MeasurePaired).
constexpr int kRunsPerRound = 5;
const char *const kRemoteName = "\\BENCH.BIN";

struct Setup {
    std::string work;
    std::string localFile;
    std::unique_ptr<ncsim::Simulator> sim;

    Setup() {
        work = (std::filesystem::temp_directory_path() / ("dncctl-bench-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(work + "/root");
        // Its transfers go to a journal of its own, never the user's.
        setenv("DNCPANEL_JOURNAL", (work + "/journal.tsv").c_str(), 1);
        localFile = work + "/bench.bin";
        std::mt19937 random(1);
        std::string bytes(kFileSize, '\0');
        for (char &c : bytes) c = static_cast<char>(random());
        std::ofstream(localFile, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        ncsim::Options options;
        options.root = work + "/root";
        sim = std::make_unique<ncsim::Simulator>(options);
        if (!sim->StartUdp("127.0.0.1", 0)) throw std::runtime_error(sim->LastError());
    }
    ~Setup() {
        sim.reset();
        std::filesystem::remove_all(work);
    }
};

Setup &Shared() {
    static Setup setup;
    return setup;
}

std::string Port() { return std::to_string(Shared().sim->UdpPort()); }

bool RunDncctl(const std::vector<std::string> &command) {
    std::vector<std::string> args = {DNCCTL_PATH, "--udp", "127.0.0.1:" + Port()};
    args.insert(args.end(), command.begin(), command.end());
    return bench::RunProgram(std::move(args), bench::QuietErrors());
}

// The frames dncctl sends, built once; the raw client only sends each and
// waits for its answer.
std::string Frame(uint8_t function, const std::vector<uint8_t> &payload) { return ncsim::NormalFrame(1, function, payload); }

std::vector<uint8_t> Header(std::initializer_list<uint32_t> numbers, const std::string &text = "") {
    std::vector<uint8_t> payload(numbers.size() * 4);
    uint16_t position = 0;
    for (uint32_t n : numbers) nccmd::PutBigEndian(payload.data(), n, 4, &position);
    payload.insert(payload.end(), text.begin(), text.end());
    return payload;
}

std::vector<std::string> PutFrames() {
    std::ifstream in(Shared().localFile, std::ios::binary);
    std::vector<std::string> frames;
    const uint32_t blocks = kFileSize / nccmd::kBlockSize;
    frames.push_back(Frame(0x25, Header({0, blocks, uint32_t(kFileSize)}, kRemoteName)));
    for (uint32_t k = 1; k <= blocks; ++k) {
        std::vector<uint8_t> payload = Header({k});
        payload.resize(4 + nccmd::kBlockSize);
        in.read(reinterpret_cast<char *>(payload.data() + 4), nccmd::kBlockSize);
        frames.push_back(Frame(0x25, payload));
    }
    return frames;
}

std::vector<std::string> GetFrames() {
    std::vector<std::string> frames;
    frames.push_back(Frame(0x24, Header({0}, kRemoteName)));
    for (uint32_t k = 1; k <= kFileSize / nccmd::kBlockSize; ++k) frames.push_back(Frame(0x24, Header({k})));
    return frames;
}

// The frames in a file, one per line (each ends in CR LF), for raw_pingpong.
std::string WriteFrames(const std::string &name, const std::vector<std::string> &frames) {
    const std::string path = Shared().work + "/" + name;
    std::ofstream out(path, std::ios::binary);
    for (const std::string &frame : frames) out << frame;
    return path;
}

bool RunRaw(const std::string &framesFile) {
    return bench::RunProgram({RAW_PINGPONG_PATH, Port(), framesFile}, bench::QuietErrors());
}

}  // namespace

int main() {
    // Before the simulator's thread starts: it, dncctl and raw_pingpong on
    // one processor.
    const bench::OnOneProcessor stay;
    std::printf("simulator, dncctl and raw_pingpong on processor %d\n", stay.Processor());
    const std::string putFrames = WriteFrames("put.frames", PutFrames());
    const std::string getFrames = WriteFrames("get.frames", GetFrames());
    const std::string got = Shared().work + "/got.bin";
    std::printf("dncctl and raw_pingpong turn about, %d rounds of %d runs of 1 MiB each:\n", kRounds, kRunsPerRound);
    bench::ReportPaired("dncctl put 1 MiB / raw ping-pong of the same frames",
                        bench::MeasurePaired(
                            kRounds, [&] { return RunDncctl({"put", Shared().localFile, kRemoteName}); },
                            [&] { return RunRaw(putFrames); }, kRunsPerRound),
                        ">= 0.85");
    // The raw put left the file on the controller for the gets.
    bench::ReportPaired("dncctl get 1 MiB / raw ping-pong of the same frames",
                        bench::MeasurePaired(
                            kRounds, [&] { return RunDncctl({"get", kRemoteName, got}); },
                            [&] { return RunRaw(getFrames); }, kRunsPerRound),
                        ">= 0.85");
    return 0;
}
