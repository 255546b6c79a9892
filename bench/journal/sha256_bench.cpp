// The project's SHA-256 of a 64 MiB file against `openssl dgst -sha256` of
// the same file, both as programs started the same way and timed turn about:
// the journal's digest should cost what a well-kept library's does. The two
// must also print the same digest.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/paired_runs.h"
#include "bench/ratio_report.h"
#include "bench/run_program.h"

namespace {

constexpr size_t kFileSize = 64 * 1024 * 1024;
constexpr int kRounds = 9;
// Each round the fastest of this many runs of each side (see MeasurePaired).
constexpr int kRunsPerRound = 3;
const char *const kLabel = "SHA-256 of 64 MiB: the project's / openssl dgst -sha256";

std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The hex digest at the end of a line "... = HEX".
std::string DigestOf(const std::string &line) {
    const size_t at = line.rfind(' ');
    std::string digest = at == std::string::npos ? line : line.substr(at + 1);
    while (!digest.empty() && (digest.back() == '\n' || digest.back() == '\r')) digest.pop_back();
    return digest;
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    const fs::path work = fs::temp_directory_path() / ("sha256-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    const std::string file = (work / "data.bin").string();
    {
        std::mt19937_64 random(7);
        std::vector<uint64_t> words(kFileSize / 8);
        for (uint64_t &w : words) w = random();
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(words.data()), std::streamsize(kFileSize));
    }
    const std::string ours = (work / "ours.txt").string();
    const std::string theirs = (work / "openssl.txt").string();
    auto project = [&] { return bench::RunProgram({SHA256_FILE_PATH, file}, bench::OutputTo(ours)); };
    auto openssl = [&] { return bench::RunProgram({"openssl", "dgst", "-sha256", file}, bench::OutputTo(theirs)); };
    if (!openssl()) {
        std::printf("no openssl here (Debian's openssl package); nothing to compare with\n");
        bench::ReportRow(kLabel, "(no openssl)", ">= 0.8");
    } else if (!project() || DigestOf(Slurp(ours)) != DigestOf(Slurp(theirs)) || DigestOf(Slurp(ours)).size() != 64) {
        std::printf("the digests differ: %s / %s\n", Slurp(ours).c_str(), Slurp(theirs).c_str());
        bench::ReportRow(kLabel, "(digests differ)", ">= 0.8");
    } else {
        std::printf("sha256_file and openssl turn about, %d rounds of %d runs of 64 MiB each:\n", kRounds, kRunsPerRound);
        bench::ReportPaired(kLabel, bench::MeasurePaired(kRounds, project, openssl, kRunsPerRound), ">= 0.8");
    }
    fs::remove_all(work);
    return 0;
}
