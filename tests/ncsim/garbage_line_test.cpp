// The simulated controller under random bytes on its pseudo-terminal. It
// must stay up and answer a valid request right after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>

#include "link/serial_link.h"
#include "ncsim/simulator.h"
#include "tests/ncsim/engine_session.h"
#include "tests/ncsim/noise.h"
#include "tests/link/test_link.h"

namespace {

using testing_payloads::Bytes;
using namespace testing_noise;

TEST(Garbage, RandomBytesOnTheLineLeaveTheControllerAnswering) {
    ncsim::Simulator sim;
    ASSERT_TRUE(sim.StartPty()) << sim.LastError();
    const int line = open(sim.PtyPath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(line, 0);
    // A fixed seed sends the same 200 chunks on every run, alternating between frame-like text and
    // pure random bytes.
    std::mt19937 random(9);
    for (int i = 0; i < 200; ++i) {
        const std::string chunk = i % 2 ? RandomBytes(random, 1024) : FrameLikeNoise(random, 1024);
        // Each write must accept the whole chunk at once.
        ASSERT_EQ(write(line, chunk.data(), chunk.size()), ssize_t(chunk.size()));
    }
    // The raw descriptor is closed before the serial link opens the same pseudo-terminal.
    close(line);
    ASSERT_TRUE(sim.Running());

    test_link::Link().SelectLink(dnclink::kLinkSerial);
    test_link::Link().Serial().SerialSelectDevice(sim.PtyPath().c_str(), 16);
    ASSERT_TRUE(test_link::Link().Serial().SerialOpen()) << test_link::Link().Serial().SerialLastError();
    UseEngineOverTheLink(600);
    Bytes listing;
    // A complete listing from address 1 must come back with result 0 right after the noise.
    EXPECT_EQ(testing_payloads::ReadAll(test_link::Engine(), 1, "%DirList%%\\", listing), 0);
    EXPECT_FALSE(listing.empty());
    EXPECT_TRUE(sim.Running());
    test_link::Link().Serial().SerialClose();
}

}  // namespace
