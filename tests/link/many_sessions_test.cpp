// Sixteen connections in one process at once, as a service that drives a
// whole shop holds them: each on a thread of its own with a session of its
// own, eight over UDP and eight over pseudo-terminals, each to a simulated
// controller of its own. Every one uploads a file of its own and reads it
// back, reads a stored program, lists a folder and streams a DNC run, round
// after round, all overlapping in time. Any state two sessions shared would
// hand one connection's answers or blocks to another; every byte is checked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <barrier>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nccmd/exact_read.h"
#include "nccmd/session.h"
#include "nccmd/transfers.h"
#include "ncsim/simulator.h"
#include "platform/line_end.h"

namespace {

constexpr int kUdpSessions = 8;
constexpr int kPtySessions = 8;
constexpr int kRounds = 3;

std::string Slurp(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Bytes that differ from connection to connection and round to round.
std::string Pattern(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    for (char &c : out) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return out;
}

// A program of its own per connection and round, so a block that strayed
// into another run would show.
std::string Program(int connection, int round) {
    std::string text = "O" + std::to_string(1000 + connection) + "\r\n";
    for (int line = 0; line < 60 + connection * 7; ++line) {
        text += "N" + std::to_string(line) + " G01 X" + std::to_string(connection) + "." +
                std::to_string(round * 100 + line) + " Y-" + std::to_string(line) + "\r\n";
    }
    return text + "M30\r\n";
}

struct Connection {
    int index = 0;
    bool serial = false;
    std::filesystem::path captureFile;
    std::unique_ptr<ncsim::Simulator> simulator;
    std::vector<std::string> failures;  // read on the main thread once all have ended

    void Fail(const std::string &what) { failures.push_back("connection " + std::to_string(index) + ": " + what); }

    nccmd::SessionConfig Config() const {
        nccmd::SessionConfig config;
        if (serial) {
            config.serial = {simulator->PtyPath(), nccmd::kDefaultBaudIndex};
        } else {
            config.link = nccmd::LinkType::kUdp;
            config.udp = {"127.0.0.1", simulator->UdpPort(), 0};
        }
        return config;
    }

    // One round of the four kinds of work on this connection's own session.
    void Round(nccmd::Session &session, int round) {
        const nccmd::ReadProof proof = nccmd::ProofFor(serial);
        auto settle = [&session] { session.SettleLine(); };

        // Upload with read-back.
        const std::string remote = "\\PRG\\T" + std::to_string(index) + ".NC";
        const std::string upload = Pattern(1500 + size_t(index) * 311 + size_t(round) * 97, uint32_t(index * 31 + round));
        size_t at = 0;
        auto source = [&](uint8_t *buffer, size_t n) {
            std::memcpy(buffer, upload.data() + at, n);
            at += n;
            return true;
        };
        const nccmd::TransferResult put =
            nccmd::WriteRemoteFile(session, 1, remote.c_str(), static_cast<int32_t>(upload.size()), source);
        if (!put.Succeeded()) return Fail("upload failed with " + std::to_string(put.code));
        session.SettleLine();
        std::string back;
        nccmd::ExactReadSteps backSteps;
        auto restartBack = [&back] {
            back.clear();
            return true;
        };
        auto keepBack = [&back](const uint8_t *data, size_t n) {
            back.append(reinterpret_cast<const char *>(data), n);
            return true;
        };
        backSteps.restart = restartBack;
        backSteps.keep = keepBack;
        backSteps.settle = settle;
        const nccmd::ExactRead readBack = nccmd::ReadRemoteFileExact(session, 1, remote.c_str(), proof, backSteps);
        if (!readBack.Exact() || back != upload) return Fail("the read-back differs from the upload");
        if (Slurp(std::filesystem::path(simulator->Root()) / "PRG" / ("T" + std::to_string(index) + ".NC")) != upload) {
            return Fail("the controller stored other bytes than were sent");
        }
        session.SettleLine();

        // A stored program.
        std::string program;
        nccmd::ExactReadSteps steps;
        auto restart = [&program] {
            program.clear();
            return true;
        };
        auto keep = [&program](const uint8_t *data, size_t n) {
            program.append(reinterpret_cast<const char *>(data), n);
            return true;
        };
        steps.restart = restart;
        steps.keep = keep;
        steps.settle = settle;
        const nccmd::ExactRead get = nccmd::ReadRemoteFileExact(session, 1, "\\PRG\\O0002.CNC", proof, steps);
        if (!get.Exact() || program != Slurp(std::filesystem::path(simulator->Root()) / "PRG" / "O0002.CNC")) {
            return Fail("reading O0002.CNC did not give its bytes");
        }
        session.SettleLine();

        // A listing that shows this connection's own upload at its size.
        std::vector<nccmd::ListingEntry> entries;
        if (const uint8_t code = nccmd::ListRemoteDirectory(session, 1, "\\PRG\\", &entries, {}, proof, settle);
            code != 0) {
            return Fail("listing failed with " + std::to_string(code));
        }
        bool listed = false;
        for (const nccmd::ListingEntry &entry : entries) {
            if (entry.name == "T" + std::to_string(index) && entry.extension == "NC") listed = entry.size == upload.size();
        }
        if (!listed) return Fail("the listing does not show the upload at its size");
        session.SettleLine();

        // A DNC run.
        const std::string dnc = Program(index, round);
        size_t streamed = 0;
        auto dncSource = [&](uint8_t *buffer, size_t n) {
            std::memcpy(buffer, dnc.data() + streamed, n);
            streamed += n;
            return true;
        };
        nccmd::DncCallbacks callbacks;
        callbacks.source = dncSource;
        const nccmd::TransferResult run = nccmd::RunDncStream(session, 1, static_cast<int32_t>(dnc.size()), callbacks);
        if (!run.Succeeded()) return Fail("the DNC run failed with " + std::to_string(run.code));
        if (Slurp(captureFile) != dnc) return Fail("the controller ran other bytes than were streamed");
        session.SettleLine();
    }

    void Run(std::barrier<> &start) {
        nccmd::Session session;
        const std::string error = session.Open(Config());
        start.arrive_and_wait();
        if (!error.empty()) return Fail(error);
        for (int round = 0; round < kRounds && failures.empty(); ++round) Round(session, round);
        session.Close();
    }
};

TEST(ManySessions, SixteenConnectionsAtOnceEachExact) {
    if (!platform::PseudoTerminalsAvailable()) GTEST_SKIP() << "this system has no pseudo-terminals";
    const std::filesystem::path captures =
        std::filesystem::temp_directory_path() / ("many-sessions-" + std::to_string(::getpid()));
    std::filesystem::create_directories(captures);

    std::vector<Connection> connections(kUdpSessions + kPtySessions);
    for (int i = 0; i < int(connections.size()); ++i) {
        Connection &c = connections[size_t(i)];
        c.index = i;
        c.serial = i >= kUdpSessions;
        c.captureFile = captures / ("dnc-" + std::to_string(i));
        ncsim::Options options;
        options.captureFile = c.captureFile.string();
        c.simulator = std::make_unique<ncsim::Simulator>(options);
        ASSERT_TRUE(c.serial ? c.simulator->StartPty() : c.simulator->StartUdp()) << c.simulator->LastError();
    }

    std::barrier start(static_cast<std::ptrdiff_t>(connections.size()));
    std::vector<std::thread> threads;
    for (Connection &c : connections) threads.emplace_back([&c, &start] { c.Run(start); });
    for (std::thread &t : threads) t.join();

    for (const Connection &c : connections) {
        for (const std::string &failure : c.failures) ADD_FAILURE() << failure;
    }
    std::filesystem::remove_all(captures);
}

}  // namespace
