// The UDP link against plain sockets standing in for controllers.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "tests/link/udp_peer.h"
#include "tests/link/test_link.h"

namespace udp_link_test {
namespace {

TEST_F(UdpLinkTest, FrameIsSentUpToItsLfAndNotBeyond) {
    std::string frame = ":" + std::string(57, '1') + "\r\n";  // 60 characters
    ASSERT_EQ(frame.size(), 60u);
    const std::string text = frame + "STALE CHARACTERS OF A LONGER FRAME\r\n";
    dnclink::LinkSendFrame(&test_link::Link(), text.c_str());
    EXPECT_EQ(peer.Receive(), frame);
}

TEST_F(UdpLinkTest, DatagramsUpTo2047BytesAreDeliveredLongerOnesDropped) {
    struct Case {
        size_t size;
        bool delivered;
    } cases[] = {{1, true}, {2047, true}, {2048, false}, {4500, false}, {6000, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        dnclink::LinkSendFrame(&test_link::Link(), ":00\r\n");
        ASSERT_EQ(peer.Receive(), ":00\r\n");
        const std::string datagram(c.size, 'x');
        peer.Answer(datagram);
        AwaitQueued();
        EXPECT_EQ(Take(), c.delivered ? datagram : "<255>");
    }
    EXPECT_EQ(idleCalls, 0);  // the UDP wait is one bounded receive, no hook
}

// Each exchange (a request whose payload opens with block number 0: a text
// request or an announcement) gets a socket of its own, so a late or
// repeated answer of the exchange before it (block 1 of the last file
// echoes the same number as block 1 of the next) goes to a port nobody
// reads. A retry of an unanswered request keeps its socket: the late answer
// to its first try is as good as any.
TEST_F(UdpLinkTest, LateAnswersOfAnExchangeNeverReachTheNextOne) {
    const std::string listing = ":012400000000000000\r\n";
    const std::string block1 = ":012400000000000001\r\n";
    const std::string nextFile = ":012400000000000000AB\r\n";
    dnclink::LinkBeginExchange(&test_link::Link());
    dnclink::LinkSendFrame(&test_link::Link(), listing.c_str());
    ASSERT_EQ(peer.Receive(), listing);
    peer.Answer("opening");
    AwaitQueued();
    EXPECT_EQ(Take(), "opening");
    dnclink::LinkSendFrame(&test_link::Link(), block1.c_str());  // goes on with the exchange
    ASSERT_EQ(peer.Receive(), block1);
    const platform::Ipv4Endpoint firstExchange = peer.lastSender;
    peer.Answer("block 1 of the listing");
    AwaitQueued();
    EXPECT_EQ(Take(), "block 1 of the listing");

    // The command layer says a new exchange begins: it gets a socket of its
    // own, and the late answer of the last one goes nowhere.
    dnclink::LinkBeginExchange(&test_link::Link());
    dnclink::LinkSendFrame(&test_link::Link(), nextFile.c_str());
    ASSERT_EQ(peer.Receive(), nextFile);
    EXPECT_NE(peer.lastSender.port, firstExchange.port);
    const platform::Ipv4Endpoint secondExchange = peer.lastSender;
    peer.lastSender = firstExchange;
    peer.Answer("block 1 of the listing, repeated late");
    peer.lastSender = secondExchange;
    peer.Answer("opening of the file");
    AwaitQueued();
    EXPECT_EQ(Take(), "opening of the file");

    // Retries of a request (the same frame again) keep the socket; so does
    // any frame the command layer did not announce as a new exchange, what
    // ever its payload holds: the link does not read payloads.
    const std::string search = ":0124000D0000000025536561726368496439\r\n";
    dnclink::LinkBeginExchange(&test_link::Link());
    dnclink::LinkSendFrame(&test_link::Link(), search.c_str());
    ASSERT_EQ(peer.Receive(), search);
    const platform::Ipv4Endpoint firstTry = peer.lastSender;
    dnclink::LinkSendFrame(&test_link::Link(), search.c_str());
    ASSERT_EQ(peer.Receive(), search);
    EXPECT_EQ(peer.lastSender.port, firstTry.port);
    dnclink::LinkSendFrame(&test_link::Link(), listing.c_str());
    ASSERT_EQ(peer.Receive(), listing);
    EXPECT_EQ(peer.lastSender.port, firstTry.port);
}

TEST_F(UdpLinkTest, AnswerFromAnotherPortRedirectsTheNextFrame) {
    Peer other;
    dnclink::LinkSendFrame(&test_link::Link(), ":01\r\n");
    ASSERT_EQ(peer.Receive(), ":01\r\n");
    other.lastSender = peer.lastSender;  // the link's own address
    other.Answer(":answer\r\n");
    AwaitQueued();
    EXPECT_EQ(Take(), ":answer\r\n");
    dnclink::LinkSendFrame(&test_link::Link(), ":02\r\n");
    EXPECT_EQ(other.Receive(), ":02\r\n");
    EXPECT_EQ(test_link::Link().Udp().UdpCurrentDestination().port, other.port);
}

// Any host on the network could answer in the controller's place and feed
// it a program, or take one. Only the controller's address is heard.
TEST_F(UdpLinkTest, AnswersFromAnotherHostAreDroppedAndNeverRedirect) {
    if (!SecondLoopbackAddressIsSeen()) GTEST_SKIP() << "no second loopback address here";
    Peer stranger("127.0.0.2");
    dnclink::LinkSendFrame(&test_link::Link(), ":01\r\n");
    ASSERT_EQ(peer.Receive(), ":01\r\n");
    stranger.SendToLink(":forged\r\n");
    peer.Answer(":answer\r\n");
    EXPECT_EQ(Take(), ":answer\r\n");
    stranger.SendToLink(":forged again\r\n");
    EXPECT_EQ(Take(), "<255>");
    EXPECT_EQ(test_link::Link().Udp().UdpCurrentDestination().address, platform::Ipv4AddressOf("127.0.0.1"));
    dnclink::LinkSendFrame(&test_link::Link(), ":02\r\n");
    EXPECT_EQ(peer.Receive(), ":02\r\n");
}

TEST_F(UdpLinkTest, BroadcastDestinationTakesTheFirstHostThatAnswers) {
    if (!SecondLoopbackAddressIsSeen()) GTEST_SKIP() << "no second loopback address here";
    Peer other("127.0.0.2");
    dnclink::LinkSendFrame(&test_link::Link(), ":01\r\n");  // gives the link's socket its port
    ASSERT_EQ(peer.Receive(), ":01\r\n");
    test_link::Link().Udp().UdpSetDestination("255.255.255.255");
    other.SendToLink(":here\r\n");
    EXPECT_EQ(Take(), ":here\r\n");
    EXPECT_EQ(test_link::Link().Udp().UdpCurrentDestination().address, platform::Ipv4AddressOf("127.0.0.2"));
    EXPECT_EQ(test_link::Link().Udp().UdpCurrentDestination().port, other.port);
    peer.SendToLink(":me too\r\n");  // from then on only that host is heard
    EXPECT_EQ(Take(), "<255>");
}

// Datagrams from strangers keep coming; a receive still ends when its wait
// is over instead of starting the wait again after each of them.
TEST_F(UdpLinkTest, ForeignDatagramsCannotHoldAReceiveBeyondItsWait) {
    if (!SecondLoopbackAddressIsSeen()) GTEST_SKIP() << "no second loopback address here";
    Peer stranger("127.0.0.2");
    dnclink::LinkSendFrame(&test_link::Link(), ":01\r\n");
    ASSERT_EQ(peer.Receive(), ":01\r\n");
    std::atomic<bool> stop{false};
    std::atomic<bool> floodOver{false};
    std::thread flood([&] {
        for (int i = 0; i < 1000 && !stop; ++i) {  // at most 5 s
            stranger.SendToLink(":noise\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        floodOver = true;
    });
    EXPECT_EQ(Take(), "<255>");
    EXPECT_FALSE(floodOver) << "the receive lasted as long as the flood";
    stop = true;
    flood.join();
}

// A controller farther away than the default wait: raising the wait lets
// its answers count. The wait holds across a new preparation.
TEST_F(UdpLinkTest, WaitIsConfigurableAndKeptAcrossPreparations) {
    test_link::Link().Udp().UdpSetReceiveTimeout(3000);
    ASSERT_EQ(test_link::Link().Udp().UdpPrepare("127.0.0.1"), 0);
    test_link::Link().Udp().UdpSetDestinationPort(peer.port);
    EXPECT_EQ(test_link::Link().Udp().UdpReceiveTimeout(), 3000);
    dnclink::LinkSendFrame(&test_link::Link(), ":01\r\n");
    ASSERT_EQ(peer.Receive(), ":01\r\n");
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        peer.Answer(":late but welcome\r\n");
    });
    EXPECT_EQ(Take(), ":late but welcome\r\n");
    late.join();
}

// Answers already waiting when a frame goes out (late answers to a try the
// engine gave up on, or a repeat of the last answer) are never taken for the
// answer to it, nor later: on the socket's first send, after several sends
// (where the link tells them by their arrival time) and after a pause long
// enough for the link to read the socket empty instead.
TEST_F(UdpLinkTest, AnswersWaitingBeforeASendAreNeverTakenForItsAnswer) {
    const struct Case {
        const char *name;
        int exchangesBefore;  // answered exchanges on the socket first
        int late;             // late answers to the unanswered try
        bool repeatLast;      // the last answered exchange's answer comes again
        int pauseMs;          // between the late answers and the next send
    } cases[] = {
        {"one late answer, socket's second send", 0, 1, false, 0},
        {"three late answers after many sends", 5, 3, false, 0},
        {"a repeated answer after many sends", 5, 0, true, 0},
        {"late and repeated answers together", 3, 2, true, 0},
        {"late answers, then a pause", 3, 2, false, 150},
    };
    test_link::Link().Udp().UdpSetReceiveTimeout(50);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(test_link::Link().Udp().UdpPrepare("127.0.0.1"), 0);
        test_link::Link().Udp().UdpSetDestinationPort(peer.port);
        std::string lastAnswer;
        for (int k = 0; k < c.exchangesBefore; ++k) {
            const std::string frame = ":ask " + std::to_string(k) + "\r\n";
            dnclink::LinkSendFrame(&test_link::Link(), frame.c_str());
            ASSERT_EQ(peer.Receive(), frame);
            lastAnswer = ":answer " + std::to_string(k) + "\r\n";
            peer.Answer(lastAnswer);
            ASSERT_EQ(Take(), lastAnswer);
        }
        dnclink::LinkSendFrame(&test_link::Link(), ":first\r\n");
        ASSERT_EQ(peer.Receive(), ":first\r\n");
        if (c.repeatLast && !lastAnswer.empty()) peer.Answer(lastAnswer);
        for (int k = 0; k < c.late; ++k) peer.Answer(":late answer " + std::to_string(k) + " to first\r\n");
        AwaitQueued();  // they came after the engine had given up on the try
        std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
        dnclink::LinkSendFrame(&test_link::Link(), ":second\r\n");
        ASSERT_EQ(peer.Receive(), ":second\r\n");
        peer.Answer(":answer to second\r\n");
        EXPECT_EQ(Take(), ":answer to second\r\n");
        EXPECT_EQ(Take(), "<255>");  // and none of them later either
    }
}

// The test above with the answer to the send coming while the late ones
// are still being read: each is judged by when it arrived, not by when it
// is read.
TEST_F(UdpLinkTest, AnAnswerBehindLateOnesIsTakenAndTheyAreNot) {
    test_link::Link().Udp().UdpSetReceiveTimeout(50);
    for (int k = 0; k < 3; ++k) {
        const std::string frame = ":ask " + std::to_string(k) + "\r\n";
        dnclink::LinkSendFrame(&test_link::Link(), frame.c_str());
        ASSERT_EQ(peer.Receive(), frame);
        peer.Answer(":answer\r\n");
        ASSERT_EQ(Take(), ":answer\r\n");
    }
    dnclink::LinkSendFrame(&test_link::Link(), ":first\r\n");
    ASSERT_EQ(peer.Receive(), ":first\r\n");
    for (int k = 0; k < 20; ++k) peer.Answer(":late\r\n");
    AwaitQueued();
    dnclink::LinkSendFrame(&test_link::Link(), ":second\r\n");
    ASSERT_EQ(peer.Receive(), ":second\r\n");
    peer.Answer(":answer to second\r\n");
    peer.Answer(":answer to second, repeated\r\n");
    EXPECT_EQ(Take(), ":answer to second\r\n");
    // A repeat that arrived after the send is not told apart here: the
    // engine's checks and the next send's rule deal with it.
    EXPECT_EQ(Take(), ":answer to second, repeated\r\n");
    EXPECT_EQ(Take(), "<255>");
}

TEST_F(UdpLinkTest, FailedSendsReportOneEventEachAndTheRequestEndsWith0xFF) {
    // Broadcast without SO_BROADCAST: every sendto fails.
    test_link::Link().Udp().UdpSetDestination("255.255.255.255");
    test_link::Engine().ModbusInit(1, 0, 2);
    uint8_t payload[core::kMaxPayload] = {0, 0, 0, 0, '%'};
    uint16_t length = 5;
    EXPECT_EQ(test_link::Engine().ModbusReadFileReq(1, &length, payload), 0xFF);
    ASSERT_EQ(events.size(), 3u);
    for (const dnclink::LinkEvent &event : events) {
        EXPECT_EQ(event.code, dnclink::LinkEventCode::kSendFailed);
        EXPECT_EQ(event.result, -1);
        EXPECT_EQ(event.error, EACCES);  // no permission to broadcast
    }
}

TEST_F(UdpLinkTest, NeitherLinkSendsNorReceivesAnything) {
    test_link::Link().SelectLink(2);
    dnclink::LinkSendFrame(&test_link::Link(), ":ghost\r\n");
    uint8_t buffer[16];
    int32_t count = 0;
    EXPECT_EQ(dnclink::LinkReceive(&test_link::Link(), buffer, &count), 255);
    EXPECT_EQ(idleCalls, 0);
    test_link::Link().SelectLink(dnclink::kLinkUdp);
    dnclink::LinkSendFrame(&test_link::Link(), ":marker\r\n");
    EXPECT_EQ(peer.Receive(), ":marker\r\n");  // the ghost never went out
}

TEST_F(UdpLinkTest, DestinationKeepsItsPortUntilPreparedAgain) {
    test_link::Link().Udp().UdpSetDestination("10.1.2.3");
    EXPECT_EQ(test_link::Link().Udp().UdpCurrentDestination().address, platform::Ipv4AddressOf("10.1.2.3"));
    EXPECT_EQ(test_link::Link().Udp().UdpCurrentDestination().port, peer.port);
    test_link::Link().Udp().UdpPrepare("192.168.0.9");
    EXPECT_EQ(test_link::Link().Udp().UdpCurrentDestination().port, dnclink::UdpPort);
    EXPECT_EQ(test_link::Link().Udp().UdpCurrentDestination().address, platform::Ipv4AddressOf("192.168.0.9"));
}

}  // namespace
}  // namespace udp_link_test
