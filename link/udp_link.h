// The UDP link: one datagram socket per link object, one frame per
// datagram. Answers are taken only from the controller's address: a datagram
// from any other host is dropped and never moves the destination (the port
// follows the controller's answers). Only while the destination is a
// broadcast address does the first host that answers become the destination.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/frame_codec.h"
#include "link/link_hooks.h"
#include "platform/udp_socket.h"

namespace dnclink {

// The controller's port.
inline constexpr uint16_t UdpPort = 2232;
// One received datagram; 2048 bytes or more are dropped.
inline constexpr int kUdpReceiveBufferSize = 4500;
inline constexpr int kUdpMaxDatagram = 2047;
// How long a try waits for its answer unless UdpSetReceiveTimeout says
// otherwise.
inline constexpr int kUdpReceiveTimeoutMs = 100;

class UdpLink {
public:
    // `hooks`: where the link reports a frame it could not send.
    explicit UdpLink(const LinkHooks *hooks = nullptr);
    ~UdpLink();
    UdpLink(const UdpLink &) = delete;
    UdpLink &operator=(const UdpLink &) = delete;

    // Creates a fresh socket in place of (and closing) the earlier one and
    // sets the destination to the address text and UdpPort. 0 on success,
    // else the system's error number for the socket that could not be made.
    // The text is not validated.
    int32_t UdpPrepare(const char *ip);

    // Replaces the destination's address; family and port stay.
    void UdpSetDestination(const char *ip);

    // Replaces the destination's port (host byte order). The controller
    // listens on UdpPort; tests and the demo mode run a simulator on a free
    // port.
    void UdpSetDestinationPort(uint16_t port);

    // How long each try waits for its answer, in milliseconds (1 or more),
    // for controllers farther away than the default allows. Holds across
    // UdpPrepare.
    void UdpSetReceiveTimeout(int32_t milliseconds);
    int32_t UdpReceiveTimeout() const { return waitMs_; }

    // Where frames go.
    platform::Ipv4Endpoint UdpCurrentDestination() const { return UdpDestination; }

    // The link's socket, platform::kNoUdpSocket before the first UdpPrepare.
    platform::UdpSocket UdpSocket() const { return socket_; }

    // The next frame opens an exchange (a text request or an announcement):
    // it goes out from a socket of its own. The controller answers to the
    // port a request came from, so late and repeated answers of the
    // exchanges before it (block 1 of the last file, which echoes the same
    // number as block 1 of the next) go to a port nobody reads any more.
    void BeginExchange() { exchangeBegins_ = true; }

    // The link operations' UDP path: one datagram or 255, and one frame of
    // `length` characters out.
    uint8_t UdpReceiveDatagram(uint8_t *buffer, int32_t *count);
    void UdpSendFrame(const char *text, size_t length);

private:
    void SetAddress(const char *ip);
    void ApplyReceiveTimeout();
    bool TakeSender(const platform::Ipv4Endpoint &sender);
    void DiscardWaiting();
    int OpenSocket();

    const LinkHooks *hooks_;
    platform::Ipv4Endpoint UdpDestination{};
    platform::UdpSocket socket_ = platform::kNoUdpSocket;
    int32_t waitMs_ = kUdpReceiveTimeoutMs;
    // The destination reaches every host of a network: whoever answers first
    // is taken as the controller.
    bool destinationIsBroadcast_ = false;
    bool exchangeBegins_ = false;
    // A datagram was handed to the engine since the last send. The engine
    // asks again within the same try only when that datagram was not the
    // answer it waits for; the try's wait then goes on to its deadline
    // instead of starting afresh.
    bool continuing_ = false;
    int64_t deadlineMs_ = 0;
    uint8_t received_[kUdpReceiveBufferSize];
};

}  // namespace dnclink
