// What a link reports to its owner, and the owner's idle hook.
#pragma once

#include <cstdint>

namespace dnclink {

// What the link reports about itself. It never words a report: the front
// end that set the handler does.
enum class LinkEventCode : uint8_t {
    // The network refused to send a frame: `result` is what the send
    // returned (-1), `error` the system's error number. The engine sees a
    // missing answer.
    kSendFailed = 1,
};

struct LinkEvent {
    LinkEventCode code;
    int32_t result;
    int error;
};

struct LinkHooks {
    void (*idle)(void *context) = nullptr;
    void (*event)(void *context, const LinkEvent &event) = nullptr;
    void *idleContext = nullptr;
    void *eventContext = nullptr;

    void RunIdle() const {
        if (idle != nullptr) idle(idleContext);
    }
    void Report(const LinkEvent &e) const {
        if (event != nullptr) event(eventContext, e);
    }
};

}  // namespace dnclink
