/*
 * Connects the worker's session to one machine's link and closes it again. SessionConfigOf turns
 * the stored machine into the session's settings. Open closes any earlier link first, and Settle
 * and Close do nothing unless a link is open.
 */
#include "dncd/line_session.h"

#include "link/serial_link.h"

namespace dncd {

// Any link other than "udp" is treated as serial. The baud is turned back into text to look up its
// index.
nccmd::SessionConfig SessionConfigOf(const Machine &machine) {
    nccmd::SessionConfig config;
    config.deviceId = static_cast<uint8_t>(machine.deviceId);
    if (machine.link == "udp") {
        config.link = nccmd::LinkType::kUdp;
        config.udp.address = machine.address;
        config.udp.port = static_cast<uint16_t>(machine.port);
        config.udp.waitMs = machine.waitMs;
    } else {
        config.link = nccmd::LinkType::kSerial;
        config.serial.device = machine.device;
        config.serial.baudIndex = dnclink::BaudIndexOf(std::to_string(machine.baud).c_str());
    }
    return config;
}

std::string LineSession::Open(const Machine &machine) {
    Close();
    // Set before the attempt, so Serial() describes the machine even when Open fails.
    serial_ = machine.link != "udp";
    if (std::string error = session_.Open(SessionConfigOf(machine)); !error.empty()) return error;
    open_ = true;
    return "";
}

void LineSession::Close() {
    if (open_) session_.Close();
    open_ = false;
}

void LineSession::Settle() {
    if (open_) session_.SettleLine();
}

}  // namespace dncd
