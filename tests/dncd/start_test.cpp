// How the service starts: where it may listen, HTTPS, and the demo.
#include <gtest/gtest.h>

#include <thread>

#include "tests/dncd/harness.h"

namespace dncdtest {
namespace {

class Start : public ::testing::Test {
protected:
    void SetUp() override { data_ = MakeTempDir("start"); }
    void TearDown() override { RemoveTree(data_); }
    std::string data_;
};

// Each case starts the service with a listen setup it must reject. It must exit with 1, name the
// problem on stderr and print nothing on stdout.
TEST_F(Start, PlainHttpBeyondLoopbackIsRefused) {
    struct Case {
        std::vector<std::string> args;
        const char *said;
    } cases[] = {
        {{"--listen", "0.0.0.0:0"}, "--insecure-http"},
        {{"--listen", "192.0.2.1:8750"}, "--tls-cert"},
        {{"--listen", "127.0.0.1:0", "--tls-cert", "x.pem"}, "go together"},
        {{"--listen", "127.0.0.1"}, "ADDR:PORT"},
        {{"--listen", "127.0.0.1:99999"}, "port"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"--data", data_ + "/d"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child dncd(DNCD_PATH, args);
        // Every case has at least two arguments, so c.args[1] always exists and identifies the
        // failing case.
        EXPECT_EQ(dncd.Wait(), 1) << c.args[1];
        EXPECT_NE(dncd.Err().find(c.said), std::string::npos) << dncd.Err();
        EXPECT_EQ(dncd.Out(), "");
    }
}

TEST_F(Start, HttpsWithTheGivenCertificate) {
    const std::string cert = data_ + "/cert.pem", key = data_ + "/key.pem";
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 1 -keyout '" + key +
                             "' -out '" + cert + "' >/dev/null 2>&1";
    // A nonzero result from std::system covers both a missing openssl and a failed run; either way
    // the test is skipped.
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "no openssl program to make a certificate";
    Child dncd(DNCD_PATH, {"--data", data_ + "/d", "--listen", "127.0.0.1:0", "--tls-cert", cert, "--tls-key", key});
    // The first stdout line is the service's URL. With port 0 the system picks the port, which is
    // read back from after the last colon.
    const std::string url = dncd.FirstLine();
    ASSERT_EQ(url.rfind("https://127.0.0.1:", 0), 0u) << url << dncd.Err();
    const int port = std::stoi(url.substr(url.rfind(':') + 1));
    httplib::SSLClient client("127.0.0.1", port);
    // The certificate is self-signed, so checking it would refuse the connection.
    client.enable_server_certificate_verification(false);
    auto health = client.Get("/api/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    // Health answers without a token, but machines needs one: 401.
    auto refused = client.Get("/api/machines");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    // Plain HTTP on that port gets nothing.
    httplib::Client plain("127.0.0.1", port);
    // A plain request to a TLS port may get no answer at all. The 2 s read limit keeps that from
    // stalling the test.
    plain.set_read_timeout(2, 0);
    auto none = plain.Get("/api/health");
    EXPECT_TRUE(!none || none->status != 200);
}

TEST_F(Start, TheDemoBringsSimulatedControllersOnline) {
    Child dncd(DNCD_PATH, {"--demo", "--listen", "127.0.0.1:0", "--poll", "0.3"}, {"TMPDIR=" + data_});
    const std::string url = dncd.FirstLine();
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << dncd.Err();
    std::string out;
    // Waits up to 100 × 50 ms = 5 s for the token line to appear on stdout.
    for (int i = 0; i < 100 && (out = dncd.Out()).find("token ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const size_t at = out.find("token ");
    ASSERT_NE(at, std::string::npos) << out;
    // The token is the 64 characters after the 6-character "token " prefix.
    const std::string token = out.substr(at + 6, 64);
    httplib::Client client("127.0.0.1", std::stoi(url.substr(url.rfind(':') + 1)));
    client.set_bearer_token_auth(token.c_str());
    json machines;
    size_t online = 0;
    // Allows up to 10 s for all six demo machines to report online.
    for (int i = 0; i < 100 && online < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto reply = client.Get("/api/machines");
        ASSERT_TRUE(reply);
        machines = json::parse(reply->body);
        online = 0;
        for (const json &m : machines) online += m["state"]["online"] == true;
    }
    EXPECT_EQ(online, 6u) << machines.dump();
    size_t serial = 0;
    for (const json &m : machines) serial += m["link"] == "serial";
    EXPECT_EQ(serial, 2u);
    // An open event stream does not keep the service from ending.
    std::thread reader([&] {
        httplib::Client events("127.0.0.1", std::stoi(url.substr(url.rfind(':') + 1)));
        events.set_bearer_token_auth(token.c_str());
        events.Get("/api/events", [](const char *, size_t) { return true; });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    dncd.Signal(SIGTERM);
    // SIGTERM must end the service with exit 0 within 20 s even while the event stream is held
    // open.
    EXPECT_EQ(dncd.Wait(std::chrono::seconds(20)), 0) << dncd.Err();
    reader.join();
}

}  // namespace
}  // namespace dncdtest
