// The request engine: one request/answer exchange with a controller over a
// link the engine does not own. An engine is an object its owner holds, in
// the manner of a protocol context: its settings, its buffers, the link it
// serves (a const table of link operations and the link they receive) and
// the clock it was given. One thread uses an engine at a time; a request
// that arrives while another runs on the same engine (from a callback or
// from another thread) is refused with kResultEngineBusy, never mixed in.
//
// Two builds of the same code, chosen when the engine is made: the
// library's and the program's. They differ in how the byte-mode wait is
// measured (empty polls with a 1 ms pause each, or milliseconds of silence
// since the try began or its last byte came), in the pause after an
// incomplete block, and in whether an exception answer or an unexpected
// function code ends the request at once. In both, only silence counts
// against the wait, so a slow line delivering a long answer is waited for at
// any rate; a line that keeps sending characters without a whole frame among
// them ends the try after two of the longest frames' worth. Every character
// an answer's fields read as digits must be a hex digit.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/engine_clock.h"
#include "core/frame_codec.h"
#include "core/result_codes.h"

namespace core {

inline constexpr uint8_t kReadFunction = 0x24;
inline constexpr uint8_t kWriteFunction = 0x25;

enum class EngineBuild : uint8_t {
    kProgram,   // the clock measures the wait; every failed try is retried
    kFilelink,  // the library's: polls count the wait; device answers end at once
};

struct EngineSettings {
    uint8_t address;  // stored only; requests use the address passed to them
    int32_t timeout;  // >= 1: byte mode with this wait; <= 0: block mode
    int32_t retries;  // repeated tries after the first, at most kMaxRetries
};

// Tries after the first that a request makes at most, whatever the setting:
// a silent link with a huge setting must still end.
inline constexpr int32_t kMaxRetries = 255;

// The operations of one kind of link, shared by every link of that kind.
// Each receives the link it acts on.
struct LinkOps {
    // Byte mode: the next received byte, or 255 when none came (after a
    // short wait, never spinning). Block mode: one whole frame into
    // buffer[0..] with *count set, anything but 255; 255 when none came.
    uint8_t (*receive)(void *link, uint8_t *buffer, int32_t *count);
    // Sends the characters from text[0] up to and including the first LF.
    void (*sendFrame)(void *link, const char *text);
    // Optional: false while the link cannot carry a request (a host took a
    // callback away); the request then ends at once with kResultNoAnswer.
    bool (*attached)(const void *link);
    // Optional: the next frame opens a new exchange (a text request or an
    // announcement), not a retry or a block of the running one.
    void (*beginExchange)(void *link);
};

// Tells whether an answer that passed every check of the frame is the one
// the request waits for. A late or repeated answer to an earlier request
// looks exactly like a fresh one; only the payload (a block number it
// echoes) can tell them apart, and only the caller knows what to expect.
// An answer it turns down is dropped: it is neither the result nor a failed
// try, and the wait for the right answer goes on within the same try.
struct AnswerMatch {
    bool (*accepts)(const void *context, const uint8_t *payload, uint16_t length) = nullptr;
    const void *context = nullptr;
};

// Answers a match may drop within one try: a link that keeps handing out
// valid frames meant for other requests (a flood of stale answers) still
// ends the try, in block mode and in byte mode alike.
inline constexpr int kMaxDroppedAnswersPerTry = 32;

class Engine {
public:
    // An engine serving `link` through `ops` (none: every request ends
    // with kResultNoAnswer without sending). Constant: an engine at
    // namespace scope is ready at load, without running any code.
    constexpr explicit Engine(EngineBuild build, const LinkOps *ops = nullptr, void *link = nullptr,
                              const EngineClock &clock = kSystemClock)
        : build_(build), clock_(clock), ops_(ops), link_(link) {}
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // Another link for the requests to go through.
    void AttachLink(const LinkOps *ops, void *link);

    // Stores the settings; they hold from the next request on.
    void ModbusInit(uint8_t address, int32_t timeout, int32_t retries);
    const EngineSettings &Settings() const { return settings_; }
    EngineBuild Build() const { return build_; }
    // The clock the engine was given, for pauses of the layers above it.
    const EngineClock &Clock() const { return clock_; }

    // One exchange with function code 0x24 (read) or 0x25 (write). On entry
    // *length is the request payload length and buffer the payload; buffer
    // must hold kMaxPayload bytes. On success *length and buffer hold the
    // answer. Without a match every valid answer is taken, as the library's
    // hosts expect.
    uint8_t ModbusReadFileReq(uint8_t address, uint16_t *length, uint8_t *buffer, AnswerMatch match = {});
    uint8_t ModbusWriteFileReq(uint8_t address, uint16_t *length, uint8_t *buffer, AnswerMatch match = {});

    // Assembles one answer into the receive text; true when a whole frame
    // came. Starts a fresh wait.
    bool ReceiveFrame();

    // Tells the link that the next frame opens a new exchange.
    void BeginExchange();

private:
    // A copy of the caller's request, replayed at the start of every try.
    struct SaveArea {
        uint8_t payload[kMaxPayload] = {};
        uint16_t length = 0;
    };
    struct TryResult;

    uint8_t Request(uint8_t function, SaveArea &save, uint8_t address, uint16_t *length, uint8_t *buffer,
                    const AnswerMatch &match);
    TryResult AwaitAnswer(uint8_t function, const SaveArea &save, uint8_t address, uint16_t *length,
                          uint8_t *buffer, const AnswerMatch &match);
    TryResult CheckAnswer(uint8_t address, uint8_t function, uint16_t *length, uint8_t *buffer) const;
    TryResult CheckNormalAnswer(uint16_t position, uint16_t *length, uint8_t *buffer) const;
    TryResult CheckExceptionAnswer() const;
    TryResult Failed(uint8_t code) const;
    TryResult FailedForGood(uint8_t code) const;
    bool GetDigits(uint8_t *result, uint16_t *position) const;
    bool Received(size_t end) const { return end <= receivedLength_; }
    bool LinkAttached() const;
    void BuildFrame(uint8_t address, uint8_t function, uint16_t length, const uint8_t *payload);
    void BeginWait();
    bool ReceiveAnswer();
    void ReceiveBytes();
    void ReceiveBlock();
    uint32_t TickMs() const { return clock_.tickMs(clock_.context); }
    void SleepMs(uint32_t milliseconds) const { clock_.sleepMs(clock_.context, milliseconds); }

    const EngineBuild build_;
    const EngineClock clock_;
    const LinkOps *ops_ = nullptr;
    void *link_ = nullptr;
    EngineSettings settings_{0, 0, 0};
    std::atomic<bool> running_{false};
    char sendText_[kFrameTextSize] = {};
    char receiveText_[kFrameTextSize] = {};
    uint8_t scratch_[kFrameTextSize] = {};  // byte mode hands this to the link
    uint16_t receivePosition_ = 0;
    bool frameComplete_ = false;
    bool linkLost_ = false;  // the link went away during the running request
    // The wait of the running try. A try may receive several frames (answers
    // meant for other requests are dropped), and all of them share one wait.
    // Only time with no byte arriving counts: a slow line delivering a long
    // answer is not a silent one. The library counts empty polls; the
    // program reads the clock, from the try's start or its last byte.
    uint32_t quietSince_ = 0;
    int64_t waited_ = 0;
    // Characters of the receive text that belong to the frame just received;
    // the parser never reads beyond them, so stale characters left by an
    // earlier, longer frame can never complete a short one.
    uint16_t receivedLength_ = 0;
    SaveArea readSave_{};
    SaveArea writeSave_{};
};

}  // namespace core
