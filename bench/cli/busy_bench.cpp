// Requests a second that dncctl dnc sends to a controller that keeps
// answering busy: a machining controller must not be flooded with requests
// for as long as it stays busy (its network or serial port serves the
// machine too). Over UDP and a pseudo-terminal; the goal is under 200.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "bench/run_program.h"
#include "ncsim/simulator.h"

namespace {

// Busy answers before each block: a couple of seconds of a busy controller.
constexpr uint32_t kBusyPerBlock = 60;

void Measure(bool udp, const std::string &program) {
    ncsim::Options options;
    options.busyPerBlock = kBusyPerBlock;
    ncsim::Simulator sim(options);
    const bool started = udp ? sim.StartUdp("127.0.0.1", 0) : sim.StartPty();
    const std::string label = std::string("dncctl dnc requests a second to a busy controller, ") +
                              (udp ? "UDP" : "pseudo-terminal");
    if (!started) {
        std::fprintf(stderr, "busy bench: %s\n", sim.LastError().c_str());
        bench::ReportRow(label, "(failed)", "< 200");
        return;
    }
    std::vector<std::string> args = {DNCCTL_PATH};
    if (udp) {
        args.insert(args.end(), {"--udp", "127.0.0.1:" + std::to_string(sim.UdpPort())});
    } else {
        args.insert(args.end(), {"--serial", sim.PtyPath()});
    }
    args.insert(args.end(), {"dnc", program});
    const auto start = std::chrono::steady_clock::now();
    const bool ok = bench::RunProgram(std::move(args));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t requests = sim.CurrentStats().framesReceived;
    sim.Stop();
    if (!ok) {
        bench::ReportRow(label, "(failed)", "< 200");
        return;
    }
    char value[32];
    std::snprintf(value, sizeof value, "%.0f", double(requests) / seconds);
    std::printf("%s: %llu requests in %.2f s\n", label.c_str(), static_cast<unsigned long long>(requests), seconds);
    bench::ReportRow(label, value, "< 200");
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    const fs::path work = fs::temp_directory_path() / ("busy-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    setenv("DNCPANEL_JOURNAL", (work / "journal.tsv").c_str(), 1);
    const std::string program = (work / "p.nc").string();
    std::ofstream(program, std::ios::binary) << std::string(1000, 'G');  // two blocks
    Measure(true, program);
    Measure(false, program);
    fs::remove_all(work);
    return 0;
}
