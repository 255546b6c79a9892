// The simulated controller on a paced pseudo-terminal answers no sooner
// than a real line at that rate could carry the request in and the answer
// out: the whole exchange takes at least both frames' time on the line. A
// busy machine only makes it later, so this cannot fail by load; it fails
// when the controller hands over a character before its last bit would
// have arrived.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ncsim/frames.h"
#include "ncsim/line_pace.h"
#include "ncsim/simulator.h"

namespace {

// Reads up to the answer's LF, for at most five seconds; "" on silence.
std::string ReadAnswer(int line) {
    std::string answer;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (answer.empty() || answer.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        pollfd p{line, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return {};
        char buffer[2048];
        const ssize_t n = read(line, buffer, sizeof buffer);
        if (n <= 0) return {};
        answer.append(buffer, size_t(n));
    }
    return answer;
}

std::vector<uint8_t> ReadRequest(uint32_t block, const std::string &path = {}) {
    std::vector<uint8_t> payload(4 + path.size());
    for (int i = 0; i < 4; ++i) payload[size_t(i)] = uint8_t(block >> (24 - 8 * i));
    std::copy(path.begin(), path.end(), payload.begin() + 4);
    return payload;
}

TEST(PacedLine, AnExchangeTakesAtLeastBothFramesTimeOnTheLine) {
    const struct {
        uint32_t baud;
        const char *what;
        std::vector<uint8_t> payload;
        size_t shortestAnswer;
    } exchanges[] = {
        {115200, "a read's opening", ReadRequest(0, "\\QVT\\QVTROM.BIN"), 20},
        {115200, "a full block", ReadRequest(1), 1024},
        {9600, "a read's opening", ReadRequest(0, "\\PRG\\O0001.CNC"), 20},
        {9600, "its first block", ReadRequest(1), 40},
    };
    std::unique_ptr<ncsim::Simulator> sim;
    int line = -1;
    uint32_t baud = 0;
    for (const auto &e : exchanges) {
        if (e.baud != baud) {
            if (line >= 0) close(line);
            sim.reset();
            ncsim::Options options;
            options.lineBaud = baud = e.baud;
            sim = std::make_unique<ncsim::Simulator>(options);
            ASSERT_TRUE(sim->StartPty()) << sim->LastError();
            line = open(sim->PtyPath().c_str(), O_RDWR | O_NOCTTY);
            ASSERT_GE(line, 0);
        }
        const std::string request = ncsim::NormalFrame(1, 0x24, e.payload);
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(write(line, request.data(), request.size()), ssize_t(request.size())) << e.what;
        const std::string answer = ReadAnswer(line);
        const auto answered = std::chrono::steady_clock::now();
        ASSERT_GE(answer.size(), e.shortestAnswer) << e.what << " at " << e.baud;
        ASSERT_EQ(answer.find(":0124"), 0u) << e.what << ": " << answer;
        EXPECT_GE(answered - sent, ncsim::CharactersTime(request.size() + answer.size(), e.baud))
            << e.what << " at " << e.baud;
    }
    close(line);
}

}  // namespace
