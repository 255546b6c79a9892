/*
 * Sets up and tunes one controller link, serial or UDP, together with the Modbus engine that talks
 * over it. Open selects the link and opens or prepares it, then Wire stores the device ID and the
 * timing set and applies the normal timing. BeginSearch and EndSearch later switch the engine to
 * the search timing and then to the after-search one, so Wire must come first. The timing last
 * applied also sizes how long DrainSerial waits for late serial answers, which SettleLine and
 * Close rely on.
 */
#include "nccmd/session.h"

#include <algorithm>
#include <cerrno>
#include <cstring>


namespace nccmd {

namespace {

constexpr LinkTiming kSerialTiming{600, 5};
constexpr LinkTiming kSerialSearchTiming{100, 1};
constexpr LinkTiming kUdpTiming{0, 5};
constexpr LinkTiming kUdpSearchTiming{0, 0};
constexpr LinkTiming kUdpAfterSearchTiming{0, 10};

}  // namespace

SessionTiming DefaultTiming(LinkType link) {
    if (link == LinkType::kUdp) return {kUdpTiming, kUdpSearchTiming, kUdpAfterSearchTiming};
    // After a search, serial returns to its normal timing, while UDP uses its own after-search
    // timing.
    return {kSerialTiming, kSerialSearchTiming, kSerialTiming};
}

int ComPortNumber(const std::string &device) {
    // Only a "COM" or "com" prefix with at least one character after it counts: "COM3" gives 3 and
    // "com12" gives 12, while "Com3", "COM" and "COMx" give 0, which sends the name down the
    // device-path branch.
    if (device.size() < 4 || (device.compare(0, 3, "COM") != 0 && device.compare(0, 3, "com") != 0)) return 0;
    int n = 0;
    for (size_t i = 3; i < device.size(); ++i) {
        // Stopping once the number passes 1000 keeps it far from int overflow.
        if (device[i] < '0' || device[i] > '9' || n > 1000) return 0;
        n = n * 10 + (device[i] - '0');
    }
    return n;
}

Session::Session() : engine_(core::EngineBuild::kProgram, &dnclink::kLinkOps, &link_) {}

Session::Session(const core::LinkOps *ops, void *link, const core::EngineClock &clock)
    : engine_(core::EngineBuild::kProgram, ops, link, clock) {}

std::string Session::Open(const SessionConfig &config) {
    Select(config.link);
    if (config.link == LinkType::kUdp) {
        // A nonzero error code from PrepareUdp becomes the message through strerror.
        if (const int error = PrepareUdp(config.udp); error != 0) {
            return std::string("cannot create a UDP socket: ") + std::strerror(error);
        }
    } else if (!OpenSerial(config.serial)) {
        return std::string("cannot open serial port ") + link_.Serial().SerialDevicePath() + ": " +
               link_.Serial().SerialLastError();
    }
    // Reached only on success; a timing given in the config overrides the link's default.
    Wire(config.deviceId, config.timing.value_or(DefaultTiming(config.link)));
    return "";
}

bool Session::OpenSerial(const SerialEndpoint &endpoint) {
    dnclink::SerialLink &serial = link_.Serial();
    if (const int port = ComPortNumber(endpoint.device); port > 0) {
        serial.SerialSelect(port, endpoint.baudIndex);
    } else {
        serial.SerialSelectDevice(endpoint.device.c_str(), endpoint.baudIndex);
    }
    return serial.SerialOpen();
}

int Session::PrepareUdp(const UdpEndpoint &endpoint) {
    dnclink::UdpLink &udp = link_.Udp();
    // A wait of 0 or less keeps the socket's current receive timeout, and port 0 keeps the current
    // destination port.
    if (endpoint.waitMs > 0) udp.UdpSetReceiveTimeout(endpoint.waitMs);
    const int error = udp.UdpPrepare(endpoint.address.c_str());
    if (endpoint.port != 0) udp.UdpSetDestinationPort(endpoint.port);
    return error;
}

void Session::SetUdpAddress(const std::string &address) { link_.Udp().UdpSetDestination(address.c_str()); }

void Session::SetUdpPort(uint16_t port) { link_.Udp().UdpSetDestinationPort(port); }

void Session::SetUdpWait(int32_t milliseconds) { link_.Udp().UdpSetReceiveTimeout(milliseconds); }

int32_t Session::UdpWait() const { return link_.Udp().UdpReceiveTimeout(); }

// Casts the enum straight to the link's id, so the values of LinkType must match the link ids;
// Selected maps anything but UDP to serial.
void Session::Select(LinkType link) { link_.SelectLink(static_cast<uint8_t>(link)); }

LinkType Session::Selected() const {
    return link_.SelectedLink() == dnclink::kLinkUdp ? LinkType::kUdp : LinkType::kSerial;
}

void Session::Wire(uint8_t deviceId, const SessionTiming &timing) {
    deviceId_ = deviceId;
    timing_ = timing;
    Apply(timing_.normal);
}

void Session::BeginSearch() { Apply(timing_.search); }

void Session::EndSearch() { Apply(timing_.afterSearch); }

void Session::Apply(LinkTiming timing) {
    current_ = timing;
    // Reinitialises the engine each time with the same device ID and the new timeout and retry
    // count.
    engine_.ModbusInit(deviceId_, timing.timeout, timing.retries);
}

void Session::SettleLine() {
    if (Selected() == LinkType::kSerial) DrainSerial();
}

void Session::DrainSerial() {
    dnclink::SerialLink &serial = link_.Serial();
    // A port that is not open has nothing to drain.
    if (!serial.CurrentSerialConfig().open) return;
    // Repeated answers come within a few tens of milliseconds of the first;
    // answers to a retried request may come as late as a whole wait.
    constexpr int kQuietMs = 100;
    const int wait = std::max(current_.timeout, 1);
    // With a 600 ms timeout, 5 retries and no answers in flight, the quiet span is 100 ms and the
    // second span is 7 × 600 = 4200 ms; a timeout of 0 counts as 1 ms.
    const int quiet = serial.SerialAnswersMayBeInFlight() ? 2 * wait : std::min(wait, kQuietMs);
    serial.SerialDrainLateAnswers(quiet, (std::max(current_.retries, 0) + 2) * wait);
}

void Session::Close() {
    // The next program on the line would take what is still on its way
    // for its own answers.
    DrainSerial();
    // Only the serial port is closed here; the UDP side is not touched.
    link_.Serial().SerialClose();
}

void Session::SetIdleHook(void (*hook)(void *context), void *context) { link_.SetIdleHook(hook, context); }

void Session::SetEventHandler(void (*handler)(void *context, const dnclink::LinkEvent &event), void *context) {
    link_.SetEventHandler(handler, context);
}

}  // namespace nccmd
