// The session: one configuration opens a link, wires it to the engine and
// switches the engine's timing for a search and back.
#include <gtest/gtest.h>

#include "link/link_ops.h"
#include "nccmd/nc_commands.h"
#include "core/request_engine.h"
#include "link/serial_link.h"
#include "nccmd/session.h"
#include "ncsim/simulator.h"
#include "platform/line_end.h"

namespace {

// The engine timing expected for one link type in three phases: after opening, during a device
// search, and after the search ends.
struct TimingCase {
    nccmd::LinkType link;
    nccmd::LinkTiming normal, search, afterSearch;
};

class SessionTimingTest : public ::testing::TestWithParam<TimingCase> {};

// The window's timing: what the engine runs with while the link serves
// requests, during a device search and after it.
TEST_P(SessionTimingTest, OpenSearchAndBackSetTheEngine) {
    const TimingCase &c = GetParam();
    ncsim::Simulator simulator;
    nccmd::SessionConfig config;
    config.link = c.link;
    // The ID 7 is the session's own setting and is checked as the engine's address below, while
    // the simulated controller it talks to answers as ID 1.
    config.deviceId = 7;
    if (c.link == nccmd::LinkType::kUdp) {
        ASSERT_TRUE(simulator.StartUdp()) << simulator.LastError();
        config.udp = {"127.0.0.1", simulator.UdpPort(), 0};
    } else {
        if (!platform::PseudoTerminalsAvailable()) GTEST_SKIP() << "this system has no pseudo-terminals";
        ASSERT_TRUE(simulator.StartPty()) << simulator.LastError();
        config.serial = {simulator.PtyPath(), nccmd::kDefaultBaudIndex};
    }
    nccmd::Session session;
    ASSERT_EQ(session.Open(config), "");
    EXPECT_EQ(session.Selected(), c.link);
    // Both enums are cast to int and compared, so the session's link type must share its numbering
    // with the link layer's selection.
    EXPECT_EQ(int(session.Link().SelectedLink()), int(c.link));
    auto expectEngine = [&session](nccmd::LinkTiming t) {
        EXPECT_EQ(session.Engine().Settings().timeout, t.timeout);
        EXPECT_EQ(session.Engine().Settings().retries, t.retries);
        EXPECT_EQ(session.Engine().Settings().address, 7);
    };
    expectEngine(c.normal);
    session.BeginSearch();
    expectEngine(c.search);
    EXPECT_EQ(session.CurrentTiming().retries, c.search.retries);
    // Wired: the simulated controller (ID 1) answers through the link.
    EXPECT_EQ(nccmd::NcSearchId(session, 1), 0);
    // After the search, serial returns to its 600 ms and 5 retries, while UDP takes 10 retries
    // rather than its original 5.
    session.EndSearch();
    expectEngine(c.afterSearch);
    session.Close();
    // This is checked for the UDP case too, so Close must leave the serial port closed whichever
    // link was used.
    EXPECT_FALSE(session.Link().Serial().CurrentSerialConfig().open);
}

// The pairs are time-out then retries; UDP has a time-out of 0 in every phase, and only its retry
// counts change.
INSTANTIATE_TEST_SUITE_P(Links, SessionTimingTest,
                         ::testing::Values(TimingCase{nccmd::LinkType::kSerial, {600, 5}, {100, 1}, {600, 5}},
                                           TimingCase{nccmd::LinkType::kUdp, {0, 5}, {0, 0}, {0, 10}}),
                         [](const auto &info) { return info.param.link == nccmd::LinkType::kUdp ? "Udp" : "Serial"; });

TEST(Session, PortThatDoesNotOpenIsReportedAndNotWired) {
    nccmd::Session session;
    nccmd::SessionConfig config;
    config.serial = {"/dev/no-such-serial-port", nccmd::kDefaultBaudIndex};
    // A failed open must return text naming the port, and the session must leave the port closed.
    const std::string error = session.Open(config);
    EXPECT_NE(error.find("cannot open serial port /dev/no-such-serial-port"), std::string::npos) << error;
    EXPECT_FALSE(session.Link().Serial().CurrentSerialConfig().open);
}

TEST(Session, ComNamesPickPortsOtherNamesArePaths) {
    // Only "COM" followed by nothing but digits gives a port number, in either letter case; a bare
    // "COM", trailing characters, a device path and an over-large number all give 0.
    const std::pair<const char *, int> cases[] = {
        {"COM3", 3}, {"com12", 12}, {"COM", 0}, {"COM3x", 0}, {"/dev/ttyUSB0", 0}, {"COM99999", 0},
    };
    for (const auto &[name, port] : cases) EXPECT_EQ(nccmd::ComPortNumber(name), port) << name;
}

// The one baud table serves lists (134.5) and texts (134) alike.
TEST(Session, BaudTextsFindTheirTableEntry) {
    // "134.5" and "134" must both find index 3, while an unknown rate such as 115201 gives -1.
    EXPECT_EQ(dnclink::BaudIndexOf("115200"), nccmd::kDefaultBaudIndex);
    EXPECT_EQ(dnclink::BaudIndexOf("134.5"), 3);
    EXPECT_EQ(dnclink::BaudIndexOf("134"), 3);
    EXPECT_EQ(dnclink::BaudIndexOf("115201"), -1);
    EXPECT_EQ(dnclink::BaudRateOf(3), 134u);
    // An index outside the table, below 0 or at kBaudRateCount, gives a rate of 0.
    EXPECT_EQ(dnclink::BaudRateOf(-1), 0u);
    EXPECT_EQ(dnclink::BaudRateOf(dnclink::kBaudRateCount), 0u);
}

}  // namespace
