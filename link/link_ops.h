// A connection's link: a serial line and a UDP socket kept ready side by
// side, one of them selected (LinkKind: 0 serial, 1 UDP; anything else:
// nothing sent, nothing received). Its owner holds it and hands it with
// kLinkOps to an engine; the engine's two operations then reach the selected
// link. One thread uses a link at a time, except Cut, which any thread may
// call.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/request_engine.h"
#include "link/link_hooks.h"
#include "link/serial_link.h"
#include "link/udp_link.h"

namespace dnclink {

inline constexpr uint8_t kLinkSerial = 0;
inline constexpr uint8_t kLinkUdp = 1;

class Link {
public:
    Link() = default;
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    SerialLink &Serial() { return serial_; }
    const SerialLink &Serial() const { return serial_; }
    UdpLink &Udp() { return udp_; }
    const UdpLink &Udp() const { return udp_; }

    // Which link the operations use from now on.
    void SelectLink(uint8_t kind) { LinkKind = kind; }
    uint8_t SelectedLink() const { return LinkKind; }

    // Run by the serial receive while it waits. Null: nothing is run.
    void SetIdleHook(void (*hook)(void *context), void *context);
    // Receives what the link reports, on the thread that makes the request,
    // once per event. Null: the events are dropped.
    void SetEventHandler(void (*handler)(void *context, const LinkEvent &event), void *context);

    // Where the link's reports and idle calls go.
    const LinkHooks &Hooks() const { return hooks_; }

    // A cut link hands out nothing (after the millisecond an empty receive
    // waits): every exchange then fails with the engine's own time-out and
    // retries. A closing window cuts its link so that a request whose
    // controller keeps it waiting still ends. Safe from any thread.
    void Cut(bool cut) { cut_.store(cut, std::memory_order_relaxed); }
    bool IsCut() const { return cut_.load(std::memory_order_relaxed); }

private:
    friend uint8_t LinkReceive(void *link, uint8_t *buffer, int32_t *count);
    friend void LinkSendFrame(void *link, const char *text);
    friend void LinkBeginExchange(void *link);

    LinkHooks hooks_;
    SerialLink serial_{&hooks_};
    UdpLink udp_{&hooks_};
    uint8_t LinkKind = kLinkSerial;
    std::atomic<bool> cut_{false};
};

// Serial: the next received byte, or 255 after waiting up to 1 ms for one
// and running the idle hook. The engine runs in byte mode for this link.
// UDP: one whole datagram into buffer[0..] with *count set, 0; or 255 when
// none arrived within the link's wait. The engine runs in block mode for it.
uint8_t LinkReceive(void *link, uint8_t *buffer, int32_t *count);

// Sends the frame text up to and including its first LF. Input that is
// already waiting is discarded first, so a late answer to an earlier try can
// never be taken for the answer to this frame.
void LinkSendFrame(void *link, const char *text);

// The next frame opens a new exchange: over UDP it gets a socket of its own.
void LinkBeginExchange(void *link);

// The table an engine is given with a Link.
extern const core::LinkOps kLinkOps;

}  // namespace dnclink
