// dncd driving many lines at once: N controllers on pseudo-terminals paced
// like lines at 115200 baud, each sent a DNC run at the same moment, N = 1,
// 8 and 32. For each N: the worst line's use of its line (the characters
// that crossed it both ways, 10 bits each, over the time from its job's
// queueing to its end: 1.0 would be a line never idle, and a line that
// waits for another is idle meanwhile), the service's processor time per
// line as a share of one processor, and the 99th percentile of GET
// /api/machines during the run against the same on the idle service. At
// N = 32 its peak resident memory. Then tiny jobs (list) through one
// machine's queue per second against dncctl ls run as often by a script.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/dncd/service_process.h"
#include "bench/paired_runs.h"
#include "bench/ratio_report.h"
#include "bench/run_program.h"
#include "cli/base64.h"
#include "ncsim/simulator.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kBaud = 115200;
constexpr size_t kProgramBytes = 64 * 1024;
constexpr int kTinyJobs = 40;

// An NC program of whole lines, about `size` bytes.
std::string Program(size_t size) {
    std::string text = "%\r\nO1000\r\nG90 G54 G17\r\n";
    for (int n = 1; text.size() < size; ++n) {
        char line[64];
        std::snprintf(line, sizeof line, "N%d G1 X%d.%03d Y%d.%03d F500\r\n", n, n % 97, n % 1000, n % 53, n % 997);
        text += line;
    }
    return text + "M30\r\n%\r\n";
}

// Milliseconds since the epoch of the service's "2026-12-13T08:30:00.123Z";
// -1 when it is not one.
int64_t MillisOf(const std::string &iso) {
    int year, month, day, hour, minute, second, ms;
    if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &year, &month, &day, &hour, &minute, &second, &ms) != 7) {
        return -1;
    }
    using namespace std::chrono;
    const sys_days date{year_month_day{std::chrono::year{year}, std::chrono::month{unsigned(month)},
                                       std::chrono::day{unsigned(day)}}};
    return duration_cast<milliseconds>(date.time_since_epoch()).count() +
           ((hour * 60 + minute) * 60 + second) * 1000 + ms;
}

double Percentile99(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, size_t(double(samples.size()) * 0.99))];
}

// One GET /api/machines, timed; negative when it failed.
double TimedMachines(httplib::Client &client) {
    const auto start = Clock::now();
    auto answer = client.Get("/api/machines");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return answer && answer->status == 200 ? seconds : -1;
}

std::string Fixed(double value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// What one run of N lines came to.
struct StreamRun {
    std::string failure;  // empty when measured
    double worstLine = 0;
    double cpuPerLine = 0;
    double latencyRatio = 0;
    double peakMiB = 0;
};

StreamRun StreamAtOnce(int lines, const fs::path &work) {
    StreamRun run;
    std::vector<std::unique_ptr<ncsim::Simulator>> sims;
    for (int i = 0; i < lines; ++i) {
        ncsim::Options options;
        options.root = (work / ("root" + std::to_string(lines) + "-" + std::to_string(i))).string();
        fs::create_directories(options.root);
        options.lineBaud = kBaud;
        sims.push_back(std::make_unique<ncsim::Simulator>(options));
        if (!sims.back()->StartPty()) return {"simulator: " + sims.back()->LastError()};
    }
    bench::ServiceProcess service((work / ("data" + std::to_string(lines))).string());
    if (!service.Started()) return {"dncd did not start"};
    auto client = service.Client();
    for (int i = 0; i < lines; ++i) {
        const json machine = {{"name", "L" + std::to_string(i)}, {"link", "serial"}, {"device", sims[i]->PtyPath()},
                              {"baud", kBaud}, {"device_id", 1}};
        auto added = client->Post("/api/machines", machine.dump(), "application/json");
        if (!added || added->status != 201) return {"adding a machine failed"};
    }
    // The first state queries go before the measurement.
    for (int tries = 0; tries < 100; ++tries) {
        auto answer = client->Get("/api/machines");
        const json machines = answer ? json::parse(answer->body, nullptr, false) : json();
        const bool checked = machines.is_array() && std::all_of(machines.begin(), machines.end(), [](const json &m) {
            return m.contains("state") && m["state"].is_object() && m["state"].value("checked", json()).is_string();
        });
        if (checked) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // The idle service's answers to the same request, as the baseline.
    std::vector<double> idle;
    for (int i = 0; i < 100; ++i) {
        if (const double s = TimedMachines(*client); s >= 0) idle.push_back(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::vector<ncsim::Stats> before;
    for (auto &sim : sims) before.push_back(sim->CurrentStats());
    const double cpuBefore = service.CpuSeconds();
    const auto start = Clock::now();
    std::atomic<bool> sampling{true};
    std::vector<double> busy;
    std::thread sampler([&] {
        auto own = service.Client();
        while (sampling) {
            if (const double s = TimedMachines(*own); s >= 0) busy.push_back(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const std::string content = dncctl::Base64Encode(Program(kProgramBytes));
    for (int i = 0; i < lines; ++i) {
        const json job = {{"machine", "L" + std::to_string(i)}, {"kind", "dnc"}, {"name", "O1000.NC"},
                          {"content_base64", content}};
        auto queued = client->Post("/api/jobs", job.dump(), "application/json");
        if (!queued || queued->status != 201) run.failure = "queueing a job failed";
    }
    // Until every job has ended, or far longer than the lines one after
    // another would take.
    json jobs;
    const auto deadline = start + std::chrono::seconds(30 + lines * 10);
    while (run.failure.empty() && Clock::now() < deadline) {
        auto answer = client->Get("/api/jobs?limit=1000");
        jobs = answer ? json::parse(answer->body, nullptr, false) : json();
        const bool ended = jobs.is_array() && int(jobs.size()) == lines &&
                           std::all_of(jobs.begin(), jobs.end(), [](const json &j) {
                               const std::string state = j.value("state", "");
                               return state != "queued" && state != "running";
                           });
        if (ended) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = service.CpuSeconds() - cpuBefore;
    sampling = false;
    sampler.join();
    if (!run.failure.empty()) return run;
    if (Clock::now() >= deadline) return {"the jobs had not ended in time"};

    run.worstLine = 1e9;
    for (const json &job : jobs) {
        const std::string machine = job.value("machine", "");
        if (job.value("state", "") != "done") return {machine + ": " + job.value("state", "?")};
        const int i = std::atoi(machine.c_str() + 1);
        const ncsim::Stats after = sims[i]->CurrentStats();
        const uint64_t characters =
            (after.charactersIn - before[i].charactersIn) + (after.charactersOut - before[i].charactersOut);
        const double lineSeconds = double(characters) * 10.0 / kBaud;
        const double taken = double(MillisOf(job.value("ended", "")) - MillisOf(job.value("created", ""))) / 1000.0;
        if (taken <= 0) return {"a job without its times"};
        run.worstLine = std::min(run.worstLine, lineSeconds / taken);
    }
    run.cpuPerLine = cpu / wall / lines;
    const double idle99 = Percentile99(idle);
    run.latencyRatio = idle99 > 0 ? Percentile99(busy) / idle99 : 0;
    run.peakMiB = service.PeakResidentMiB();
    std::printf("N=%d: %zu requests to GET /api/machines while streaming, %zu on the idle service\n", lines,
                busy.size(), idle.size());
    return run;
}

void ReportStreams(const fs::path &work) {
    for (const int lines : {1, 8, 32}) {
        const StreamRun run = StreamAtOnce(lines, work);
        const std::string n = "N=" + std::to_string(lines);
        const std::string goal = lines == 32 ? ">= 0.95" : "";
        if (!run.failure.empty()) {
            std::printf("%s: %s\n", n.c_str(), run.failure.c_str());
            bench::ReportRow("dncd " + n + " lines of DNC at 115200 baud: worst line / its limit", "(failed)", goal);
            continue;
        }
        bench::ReportRow("dncd " + n + " lines of DNC at 115200 baud: worst line / its limit", Fixed(run.worstLine, 3),
                         goal);
        bench::ReportRow("dncd " + n + ": processor time per line / wall time", Fixed(run.cpuPerLine, 4));
        bench::ReportRow("dncd " + n + ": p99 of GET /api/machines streaming / idle", Fixed(run.latencyRatio, 2));
        if (lines == 32) bench::ReportRow("dncd N=32: peak resident memory, MiB", Fixed(run.peakMiB, 1));
    }
}

// The same run by dncctl dnc on one line of its own, for reference: what
// the line gives a client that has it to itself.
void ReportByHand(const fs::path &work) {
    ncsim::Options options;
    options.root = (work / "hand-root").string();
    fs::create_directories(options.root);
    options.lineBaud = kBaud;
    ncsim::Simulator sim(options);
    const std::string program = (work / "O1000.NC").string();
    {
        const std::string text = Program(kProgramBytes);
        std::FILE *out = std::fopen(program.c_str(), "wb");
        if (out) {
            std::fwrite(text.data(), 1, text.size(), out);
            std::fclose(out);
        }
    }
    const std::string label = "dncctl dnc by hand, the same program at 115200 baud / the line's limit";
    if (!sim.StartPty()) {
        bench::ReportRow(label, "(failed)");
        return;
    }
    const ncsim::Stats before = sim.CurrentStats();
    const auto start = Clock::now();
    const bool ok = bench::RunProgram({DNCCTL_PATH, "--serial", sim.PtyPath(), "--baud", std::to_string(kBaud), "dnc",
                                       program},
                                      bench::QuietErrors());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const ncsim::Stats after = sim.CurrentStats();
    const uint64_t characters = (after.charactersIn - before.charactersIn) + (after.charactersOut - before.charactersOut);
    bench::ReportRow(label, ok ? Fixed(double(characters) * 10.0 / kBaud / seconds, 3) : "(failed)");
}

// Tiny jobs through one machine's queue against dncctl ls as a script runs
// it, turn about.
void ReportTinyJobs(const fs::path &work) {
    ncsim::Options options;
    options.root = (work / "tiny-root").string();
    fs::create_directories(options.root);
    ncsim::Simulator sim(options);
    if (!sim.StartUdp("127.0.0.1", 0)) {
        bench::ReportRow("dncd tiny jobs (list) per second / dncctl ls runs per second", "(failed)");
        return;
    }
    bench::ServiceProcess service((work / "tiny-data").string());
    auto client = service.Client();
    const json machine = {{"name", "U1"}, {"link", "udp"}, {"address", "127.0.0.1"}, {"port", sim.UdpPort()},
                          {"device_id", 1}, {"wait_ms", 100}};
    const bool ready = service.Started();
    auto added = client->Post("/api/machines", machine.dump(), "application/json");
    if (!ready || !added || added->status != 201) {
        bench::ReportRow("dncd tiny jobs (list) per second / dncctl ls runs per second", "(failed)");
        return;
    }
    const std::string address = "127.0.0.1:" + std::to_string(sim.UdpPort());
    auto throughQueue = [&] {
        int64_t last = 0;
        for (int i = 0; i < kTinyJobs; ++i) {
            auto queued = client->Post("/api/jobs", R"({"machine": "U1", "kind": "list", "remote": "\\"})",
                                       "application/json");
            if (!queued || queued->status != 201) return false;
            last = json::parse(queued->body).value("id", int64_t(0));
        }
        // One line runs its jobs in order: the last one done, all are.
        for (;;) {
            auto answer = client->Get("/api/jobs/" + std::to_string(last));
            const json job = answer ? json::parse(answer->body, nullptr, false) : json();
            const std::string state = job.is_object() ? job.value("state", "") : "";
            if (state == "done") return true;
            if (state != "queued" && state != "running") return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    auto byScript = [&] {
        for (int i = 0; i < kTinyJobs; ++i) {
            if (!bench::RunProgram({DNCCTL_PATH, "--udp", address, "ls"}, bench::OutputTo("/dev/null"))) return false;
        }
        return true;
    };
    const bench::PairedRatio ratio = bench::MeasurePaired(3, throughQueue, byScript);
    bench::ReportPaired("dncd tiny jobs (list) per second / dncctl ls runs per second", ratio);
}

}  // namespace

int main() {
    const fs::path work = fs::temp_directory_path() / ("dncd-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    setenv("DNCPANEL_JOURNAL", (work / "journal.tsv").c_str(), 1);
    std::printf("dncd with N lines at %u baud, a %zu-byte DNC run on each at once:\n", kBaud, Program(kProgramBytes).size());
    ReportStreams(work);
    ReportByHand(work);
    std::printf("Tiny jobs, %d a round:\n", kTinyJobs);
    ReportTinyJobs(work);
    fs::remove_all(work);
    return 0;
}
