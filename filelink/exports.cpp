// The library's exports: the six entry points over the one engine the
// library keeps per process, and the context interface over engines its
// hosts own.
#define FILELINK_BUILDING
#include "filelink/filelink.h"

#include <new>

#include "core/request_engine.h"

namespace {

// The host's two callbacks as the engine's link. Both are read afresh at
// every call, so a callback cleared mid-request is seen at once.
struct HostLink {
    // Null until the host sets it. HostReceive answers 255, the no-answer result, while it is
    // null.
    UartReceiveFun receive = nullptr;
    UartSendFrameFun send = nullptr;
    bool initialised = false;  // false until the first ModbusInit
};

uint8_t HostReceive(void *link, uint8_t *buffer, int32_t *count) {
    // Read once into a local, so the pointer that is tested is the same one that is called.
    const UartReceiveFun receive = static_cast<HostLink *>(link)->receive;
    return receive != nullptr ? receive(buffer, count) : 255;
}

void HostSend(void *link, const char *text) {
    const UartSendFrameFun send = static_cast<HostLink *>(link)->send;
    if (send != nullptr) send(text);
}

// The link counts as usable only while both callbacks are set.
bool HostAttached(const void *link) {
    const auto *host = static_cast<const HostLink *>(link);
    return host->receive != nullptr && host->send != nullptr;
}

constexpr core::LinkOps kHostOps{HostReceive, HostSend, HostAttached, nullptr};

// The one engine behind the six exports, loaded zero: no callbacks, block
// mode, no retries.
constinit HostLink host;
// constinit makes the engine and host constant-initialised, so they exist before any export can be
// called and depend on no dynamic initialisation order.
constinit core::Engine engine{core::EngineBuild::kFilelink, &kHostOps, &host};

}  // namespace

// A context: an engine of its own and the host's callbacks with their user
// pointer.
struct filelink_context {
    filelink_receive_fn receive = nullptr;
    filelink_send_frame_fn send = nullptr;
    void *user = nullptr;
    // Built without a link. filelink_new attaches kContextOps with the context itself as the link
    // pointer, which is why the callbacks below cast it back.
    core::Engine engine{core::EngineBuild::kFilelink};
};

namespace {

uint8_t ContextReceive(void *link, uint8_t *buffer, int32_t *count) {
    auto *ctx = static_cast<filelink_context *>(link);
    const filelink_receive_fn receive = ctx->receive;
    // 255 when no receive callback is set, as with the process-wide engine.
    return receive != nullptr ? receive(ctx->user, buffer, count) : 255;
}

void ContextSend(void *link, const char *text) {
    auto *ctx = static_cast<filelink_context *>(link);
    const filelink_send_frame_fn send = ctx->send;
    if (send != nullptr) send(ctx->user, text);
}

bool ContextAttached(const void *link) {
    const auto *ctx = static_cast<const filelink_context *>(link);
    return ctx->receive != nullptr && ctx->send != nullptr;
}

constexpr core::LinkOps kContextOps{ContextReceive, ContextSend, ContextAttached, nullptr};

}  // namespace

extern "C" {

// A plain store; the engine reads it at each call through HostReceive and HostAttached.
FILELINK_API void FILELINK_CALL SetUartReceiveFun(UartReceiveFun receive) { host.receive = receive; }

FILELINK_API void FILELINK_CALL SetUartSendFrameFun(UartSendFrameFun send) { host.send = send; }

FILELINK_API void FILELINK_CALL ModbusInit(uint8_t address, int32_t timeout, int32_t retries) {
    engine.ModbusInit(address, timeout, retries);
    // Only the first ModbusInit clears the callbacks, so callbacks set before it are dropped.
    // Later calls change the settings and keep the callbacks.
    if (!host.initialised) {
        host.initialised = true;
        host.receive = nullptr;
        host.send = nullptr;
    }
}

FILELINK_API uint8_t FILELINK_CALL KORA_ModbusReadFileReq(uint8_t address, uint16_t *length, uint8_t *buffer) {
    return engine.ModbusReadFileReq(address, length, buffer);
}

FILELINK_API uint8_t FILELINK_CALL KORA_ModbusWriteFileReq(uint8_t address, uint16_t *length, uint8_t *buffer) {
    return engine.ModbusWriteFileReq(address, length, buffer);
}

// Touches no engine state, so it can be called before ModbusInit.
FILELINK_API int32_t FILELINK_CALL test(int32_t value) {
    switch (value) {
        case 1: return 11;
        case 2: return 22;
        case 3: return 33;
        default: return 255;
    }
}

FILELINK_API filelink_t *FILELINK_CALL filelink_new(uint8_t address, int32_t timeout, int32_t retries) {
    // nothrow new turns a failed allocation into a NULL return for a C caller instead of an
    // exception.
    auto *ctx = new (std::nothrow) filelink_context;
    if (ctx == nullptr) return nullptr;
    // Attached before the settings, so every request on this context goes through ContextReceive
    // and ContextSend with ctx as the link.
    ctx->engine.AttachLink(&kContextOps, ctx);
    ctx->engine.ModbusInit(address, timeout, retries);
    return ctx;
}

// delete on a null pointer does nothing, so filelink_free(NULL) is harmless.
FILELINK_API void FILELINK_CALL filelink_free(filelink_t *ctx) { delete ctx; }

FILELINK_API void FILELINK_CALL filelink_set_callbacks(filelink_t *ctx, filelink_receive_fn receive,
                                                       filelink_send_frame_fn send, void *user) {
    // A null context is ignored here and in filelink_set_settings; the request calls answer
    // kResultNoAnswer for it.
    if (ctx == nullptr) return;
    ctx->receive = receive;
    ctx->send = send;
    ctx->user = user;
}

FILELINK_API void FILELINK_CALL filelink_set_settings(filelink_t *ctx, uint8_t address, int32_t timeout,
                                                      int32_t retries) {
    if (ctx != nullptr) ctx->engine.ModbusInit(address, timeout, retries);
}

FILELINK_API uint8_t FILELINK_CALL filelink_read_file_req(filelink_t *ctx, uint8_t address, uint16_t *length,
                                                          uint8_t *buffer) {
    // A null context answers as a missing answer would, without touching any engine.
    return ctx == nullptr ? uint8_t{core::kResultNoAnswer} : ctx->engine.ModbusReadFileReq(address, length, buffer);
}

FILELINK_API uint8_t FILELINK_CALL filelink_write_file_req(filelink_t *ctx, uint8_t address, uint16_t *length,
                                                           uint8_t *buffer) {
    return ctx == nullptr ? uint8_t{core::kResultNoAnswer} : ctx->engine.ModbusWriteFileReq(address, length, buffer);
}

}  // extern "C"
