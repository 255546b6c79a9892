// One connection to one controller, owned by whoever drives it: the link
// that carries the frames (a serial line or a UDP socket), its timing, the
// request engine wired to it and the command layer's buffers. Every command
// and transfer takes the session it runs on. One thread uses a session at a
// time; any number of sessions may run at once, each on its own thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/request_engine.h"
#include "link/link_ops.h"
#include "nccmd/nc_protocol.h"

namespace nccmd {

// The values are those the address book stores for the selected link.
enum class LinkType : uint8_t { kSerial = 0, kUdp = 1 };

// The engine's two settings besides the device address: a time-out of 0
// takes one whole datagram per receive, 1 or more assembles the answer byte
// by byte within that many milliseconds.
struct LinkTiming {
    int32_t timeout;
    int32_t retries;
};

struct SessionTiming {
    LinkTiming normal;
    // While a device search asks ID after ID: an absent controller should
    // cost little.
    LinkTiming search;
    // What a search leaves behind.
    LinkTiming afterSearch;
};

// The timing each link runs with unless told otherwise: 600 ms and 5 retries
// on the serial line, whole datagrams and 5 retries on the network; a search
// tries once more at 100 ms on the line and once on the network, after which
// the network keeps 10 retries.
SessionTiming DefaultTiming(LinkType link);

// The rate a serial line starts with: "115200".
inline constexpr int32_t kDefaultBaudIndex = 16;

struct SerialEndpoint {
    std::string device;  // "COM3" (any case) for the third port, or a device path
    int32_t baudIndex = kDefaultBaudIndex;  // into dnclink::BaudRateTable
};

struct UdpEndpoint {
    std::string address;  // dotted IPv4 text; taken as it is
    uint16_t port = 0;    // 0: the controller's own port
    int32_t waitMs = 0;   // each try's wait for its answer; 0: the link's default
};

struct SessionConfig {
    LinkType link = LinkType::kSerial;
    uint8_t deviceId = 1;
    SerialEndpoint serial;
    UdpEndpoint udp;
    std::optional<SessionTiming> timing;  // empty: DefaultTiming(link)
};

// The port number a "COMn" name gives (any case), 0 for a device path.
int ComPortNumber(const std::string &device);

// What the command layer keeps per connection.
struct CommandState {
    // The request and answer buffer of every command.
    uint8_t CommandPayload[kCommandPayloadSize];
    // The block number of the last request sent, 0 for text requests and
    // announcements. A transfer's last block may still be answered while
    // the next request (a listing after an upload) waits for its answer.
    uint32_t lastBlockSent = 0;
    // A listing's raw entries.
    uint8_t listing[kListingBufferSize];
};

class Session {
public:
    // A session on its own serial and UDP link, neither open yet.
    Session();
    // A session whose frames go through `ops` on `link` (a scripted line, a
    // simulator in the same process), with the program's engine on `clock`.
    // The session's own links stay unused.
    Session(const core::LinkOps *ops, void *link, const core::EngineClock &clock = core::kSystemClock);
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Opens the configured link only and wires it to the engine with the
    // normal timing. "" on success, else why the link did not open.
    std::string Open(const SessionConfig &config);

    // The steps of Open, for a front end that keeps both links ready and
    // switches between them.
    //
    // Closes the port open before and opens this one; false when it did not
    // open (Link().Serial().SerialLastError() says why).
    bool OpenSerial(const SerialEndpoint &endpoint);
    // A fresh socket aimed at the endpoint; 0, or the system's error number
    // when no socket could be made.
    int PrepareUdp(const UdpEndpoint &endpoint);
    void SetUdpAddress(const std::string &address);
    void SetUdpPort(uint16_t port);
    void SetUdpWait(int32_t milliseconds);
    int32_t UdpWait() const;

    // Which link carries the frames from now on.
    void Select(LinkType link);
    LinkType Selected() const;

    // Initialises the engine for `deviceId` with the selected link's normal
    // timing.
    void Wire(uint8_t deviceId, const SessionTiming &timing);

    // Search timing and back. The device address stays: the searched ID
    // travels in each request.
    void BeginSearch();
    void EndSearch();

    // The engine's time-out and retries as last applied.
    LinkTiming CurrentTiming() const { return current_; }

    // Between two reads of a file, and between two files: on the serial
    // line, waits until it has been quiet for a moment (longer when a
    // retried request may still be answered) and drops what came, so a late
    // or repeated answer of one read never meets the next one's request.
    // Over UDP every exchange has a socket of its own: nothing to wait for.
    void SettleLine();

    // Drains the serial line as SettleLine does (the next program on the
    // line would take late answers for its own), then closes the port. The
    // network socket needs no closing.
    void Close();

    // Run while a serial receive waits; null: nothing.
    void SetIdleHook(void (*hook)(void *context), void *context);
    // Receives what the link reports (a frame the network refused); the
    // front end words it. Null: dropped.
    void SetEventHandler(void (*handler)(void *context, const dnclink::LinkEvent &event), void *context);

    dnclink::Link &Link() { return link_; }
    const dnclink::Link &Link() const { return link_; }
    core::Engine &Engine() { return engine_; }
    const core::Engine &Engine() const { return engine_; }
    CommandState &Commands() { return commands_; }

private:
    void Apply(LinkTiming timing);
    void DrainSerial();

    dnclink::Link link_;
    core::Engine engine_;
    CommandState commands_;
    uint8_t deviceId_ = 1;
    SessionTiming timing_ = DefaultTiming(LinkType::kSerial);
    LinkTiming current_{0, 0};
};

}  // namespace nccmd
