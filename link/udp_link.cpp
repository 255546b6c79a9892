#include "link/udp_link.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "link/link_internal.h"

namespace dnclink {

UdpLink::UdpLink(const LinkHooks *hooks) : hooks_(hooks) {}

UdpLink::~UdpLink() { platform::UdpClose(socket_); }

void UdpLink::SetAddress(const char *ip) {
    // inet_addr's result is taken as it is, also for a text that is not an
    // address (it then gives 255.255.255.255): the window does not validate.
    UdpDestination.address = platform::Ipv4AddressOf(ip);
    destinationIsBroadcast_ = platform::Ipv4IsBroadcast(UdpDestination.address);
}

void UdpLink::ApplyReceiveTimeout() {
    // The first receive of a try waits on the socket's own time-out (one
    // system call); set once per socket and whenever the wait changes.
    platform::UdpSetReceiveWait(socket_, waitMs_);
}

// Only the controller answers: a datagram from another host is dropped.
// The port may change (the controller answers from where it likes).
bool UdpLink::TakeSender(const platform::Ipv4Endpoint &sender) {
    if (destinationIsBroadcast_) {
        UdpDestination = sender;
        destinationIsBroadcast_ = false;
        return true;
    }
    if (sender.address != UdpDestination.address) return false;
    UdpDestination.port = sender.port;
    return true;
}

// Datagrams that are already waiting when a frame goes out can only be late
// answers to earlier tries; reading them now keeps them from being taken for
// the answer to this frame.
void UdpLink::DiscardWaiting() {
    platform::Ipv4Endpoint sender{};
    while (platform::UdpReceiveFrom(socket_, received_, sizeof received_, &sender, false) >= 0) {
    }
}

// 0, or the system's error number when no socket could be made.
int UdpLink::OpenSocket() {
    platform::UdpClose(socket_);
    socket_ = platform::kNoUdpSocket;
    continuing_ = false;
    const int error = platform::UdpOpen(&socket_);
    if (error != 0) {
        socket_ = platform::kNoUdpSocket;
        return error;
    }
    ApplyReceiveTimeout();
    return 0;
}

int32_t UdpLink::UdpPrepare(const char *ip) {
    UdpDestination = platform::Ipv4Endpoint{0, UdpPort};
    SetAddress(ip);
    // Set-up runs on every device change; the socket it replaces is closed.
    exchangeBegins_ = false;
    return OpenSocket();
}

void UdpLink::UdpSetDestination(const char *ip) { SetAddress(ip); }

void UdpLink::UdpSetDestinationPort(uint16_t port) { UdpDestination.port = port; }

void UdpLink::UdpSetReceiveTimeout(int32_t milliseconds) {
    waitMs_ = std::max<int32_t>(1, milliseconds);
    if (socket_ != platform::kNoUdpSocket) ApplyReceiveTimeout();
}

uint8_t UdpLink::UdpReceiveDatagram(uint8_t *buffer, int32_t *count) {
    if (socket_ == platform::kNoUdpSocket) return 255;  // the failed sends have been reported
    bool fresh = !continuing_;
    if (fresh) deadlineMs_ = detail::NowMs() + waitMs_;
    continuing_ = false;
    for (;;) {
        if (!fresh) {
            // The rest of the try's wait, after a datagram that was dropped.
            const int64_t left = std::max<int64_t>(0, deadlineMs_ - detail::NowMs());
            if (platform::UdpWaitReadable(socket_, static_cast<int32_t>(left)) <= 0) return 255;
        }
        // The first receive of a try waits on the socket's own time-out.
        platform::Ipv4Endpoint sender{};
        const int32_t n = platform::UdpReceiveFrom(socket_, received_, sizeof received_, &sender, fresh);
        fresh = false;
        // A time-out or a receive error reads as "no answer", without an
        // event: the engine counts the try as failed and retries, and a link
        // that cannot send reports each frame it could not.
        if (n == -EAGAIN && deadlineMs_ > detail::NowMs()) continue;  // nothing after all: wait on
        if (n < 0) return 255;
        // Someone else's datagram, or one too large to be a frame: dropped,
        // and the wait goes on.
        if (n < 1 || n > kUdpMaxDatagram || !TakeSender(sender)) continue;
        *count = n;
        std::memcpy(buffer, received_, static_cast<size_t>(n));
        continuing_ = true;
        return 0;
    }
}

void UdpLink::UdpSendFrame(const char *text, size_t length) {
    continuing_ = false;
    if (exchangeBegins_ && socket_ != platform::kNoUdpSocket) {
        exchangeBegins_ = false;
        if (const int error = OpenSocket(); error != 0 && hooks_ != nullptr) {
            hooks_->Report({LinkEventCode::kSendFailed, -1, error});
            return;
        }
    }
    if (socket_ == platform::kNoUdpSocket) {
        if (hooks_ != nullptr) hooks_->Report({LinkEventCode::kSendFailed, -1, EBADF});
        return;
    }
    DiscardWaiting();
    const int32_t result = platform::UdpSendTo(socket_, text, static_cast<int32_t>(length), UdpDestination);
    if (result < 0 && hooks_ != nullptr) hooks_->Report({LinkEventCode::kSendFailed, -1, -result});
}

}  // namespace dnclink
