#include "link/link_ops.h"

#include "core/frame_codec.h"
#include "link/link_internal.h"
#include "platform/clock.h"

namespace dnclink {

namespace detail {

size_t FrameLengthUpToLf(const char *text, size_t capacity) {
    // A frame is hex text and never holds a zero byte: a zero before the LF
    // ends a shorter string, whose memory may end right behind it.
    const size_t string = strnlen(text, capacity);
    const auto *lf = static_cast<const char *>(std::memchr(text, '\n', string));
    return lf == nullptr ? 0 : size_t(lf - text) + 1;
}

int64_t NowMs() { return platform::MonotonicMs(); }

}  // namespace detail

void Link::SetIdleHook(void (*hook)(void *context), void *context) {
    hooks_.idle = hook;
    hooks_.idleContext = context;
}

void Link::SetEventHandler(void (*handler)(void *context, const LinkEvent &event), void *context) {
    hooks_.event = handler;
    hooks_.eventContext = context;
}

uint8_t LinkReceive(void *link, uint8_t *buffer, int32_t *count) {
    auto &self = *static_cast<Link *>(link);
    if (self.IsCut()) {
        platform::SleepMs(1);
        return 255;
    }
    switch (self.LinkKind) {
        case kLinkSerial:
            return self.serial_.SerialReceiveByte();
        case kLinkUdp:
            return self.udp_.UdpReceiveDatagram(buffer, count);
        default:
            return 255;
    }
}

void LinkSendFrame(void *link, const char *text) {
    auto &self = *static_cast<Link *>(link);
    if (self.LinkKind != kLinkSerial && self.LinkKind != kLinkUdp) return;
    // The engine's text holds the longest frame; a text without an LF in it
    // is not a frame and is not sent.
    const size_t length = detail::FrameLengthUpToLf(text, core::kFrameTextSize);
    if (length == 0) return;
    if (self.LinkKind == kLinkSerial) {
        self.serial_.SerialSendFrame(text, length);
    } else {
        self.udp_.UdpSendFrame(text, length);
    }
}

void LinkBeginExchange(void *link) {
    auto &self = *static_cast<Link *>(link);
    if (self.LinkKind == kLinkUdp) self.udp_.BeginExchange();
}

const core::LinkOps kLinkOps{LinkReceive, LinkSendFrame, nullptr, LinkBeginExchange};

}  // namespace dnclink
