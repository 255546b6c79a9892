#include "core/request_engine.h"

#include <algorithm>
#include <cstring>

namespace core {

// The outcome of one try: its code, and whether the request ends with it
// even though tries remain.
struct Engine::TryResult {
    uint8_t code;
    bool final;
};

namespace {

// Characters a receive takes without a whole frame among them: two of the
// longest frames. A line that keeps sending bytes that never make a frame
// (noise, a wrong rate, a chatty device) never falls silent, so the wait
// alone would hold the request for ever; this bound needs no clock and no
// rate, and ends such a try within a few seconds even at low rates.
constexpr uint32_t kMaxCharactersWithoutFrame = 2 * kFrameTextSize;

// Clears the running flag however the request ends.
class RunningGuard {
public:
    explicit RunningGuard(std::atomic<bool> &running) : running_(running) {}
    ~RunningGuard() { running_.store(false, std::memory_order_release); }
    RunningGuard(const RunningGuard &) = delete;
    RunningGuard &operator=(const RunningGuard &) = delete;

private:
    std::atomic<bool> &running_;
};

}  // namespace

void Engine::AttachLink(const LinkOps *ops, void *link) {
    ops_ = ops;
    link_ = link;
}

void Engine::ModbusInit(uint8_t address, int32_t timeout, int32_t retries) {
    settings_ = {address, timeout, retries};
}

Engine::TryResult Engine::Failed(uint8_t code) const { return {code, false}; }

// The library's build ends at once on answers that a retry cannot change.
Engine::TryResult Engine::FailedForGood(uint8_t code) const { return {code, build_ == EngineBuild::kFilelink}; }

bool Engine::LinkAttached() const { return ops_->attached == nullptr || ops_->attached(link_); }

void Engine::BuildFrame(uint8_t address, uint8_t function, uint16_t length, const uint8_t *payload) {
    char *text = sendText_;
    uint16_t position = 0;
    text[position++] = ':';
    PutHexByte(address, text, &position);
    PutHexByte(function, text, &position);
    PutHexByte(static_cast<uint8_t>(length >> 8), text, &position);
    PutHexByte(static_cast<uint8_t>(length & 0xFF), text, &position);
    EncodeHexDigits(payload, length, text + position);
    position = static_cast<uint16_t>(position + 2u * length);
    const uint8_t checksum = FrameChecksum(text + 1, static_cast<uint8_t>((position - 1) % 256));
    PutHexByte(checksum, text, &position);
    text[position++] = '\r';
    text[position++] = '\n';
}

// Decodes the two characters at *position, which must have been received.
// A frame is hex or it is not a frame: the checksum covers only the first
// (count mod 256) characters, so a damaged digit beyond them ('4' become
// 't') would decode to a wrong byte unnoticed. Such a frame is damage, and
// retried like a checksum mismatch.
bool Engine::GetDigits(uint8_t *result, uint16_t *position) const {
    const char *text = receiveText_;
    if (!IsHexDigit(text[*position]) || !IsHexDigit(text[*position + 1])) return false;
    GetHexByte(result, text, position);
    return true;
}

Engine::TryResult Engine::CheckNormalAnswer(uint16_t position, uint16_t *length, uint8_t *buffer) const {
    const char *text = receiveText_;
    if (!Received(position + 4u)) return Failed(kResultChecksum);
    uint8_t high = 0;
    uint8_t low = 0;
    if (!GetDigits(&high, &position) || !GetDigits(&low, &position)) return Failed(kResultChecksum);
    const uint16_t answerLength = static_cast<uint16_t>(high * 256 + low);
    if (answerLength > kMaxPayload) return Failed(kResultLengthTooBig);

    *length = answerLength;
    // A frame cut short or a character that is no digit is damage alike.
    if (!Received(position + 2u * answerLength) || !DecodeHexDigits(text + position, answerLength, buffer)) {
        return Failed(kResultChecksum);
    }
    position = static_cast<uint16_t>(position + 2u * answerLength);
    if (!Received(position + 2u)) return Failed(kResultChecksum);
    const uint8_t expected = FrameChecksum(text + 1, static_cast<uint8_t>((position - 1) % 256));
    uint8_t checksum = 0;
    if (!GetDigits(&checksum, &position) || checksum != expected) return Failed(kResultChecksum);
    if (!Received(position + 1u) || text[position] != '\r') return Failed(kResultNoCr);
    if (!Received(position + 2u) || text[position + 1] != '\n') return Failed(kResultNoLf);
    return {kResultOk, true};
}

Engine::TryResult Engine::CheckExceptionAnswer() const {
    const char *text = receiveText_;
    if (!Received(9)) return Failed(kResultExceptionChecksum);
    uint16_t position = 5;
    uint8_t exceptionCode = 0;
    uint8_t checksum = 0;
    if (!GetDigits(&exceptionCode, &position) || !GetDigits(&checksum, &position)) {
        return Failed(kResultExceptionChecksum);
    }
    if (checksum != FrameChecksum(text + 1, 6)) return Failed(kResultExceptionChecksum);
    if (!Received(10) || text[9] != '\r') return Failed(kResultExceptionNoCr);
    if (!Received(11) || text[10] != '\n') return Failed(kResultExceptionNoLf);
    // Code 0 would read as success while the buffer still holds the request:
    // such an answer is as unusable as an unknown function code.
    if (exceptionCode == kResultOk) return FailedForGood(kResultBadFunction);
    return FailedForGood(exceptionCode);
}

Engine::TryResult Engine::CheckAnswer(uint8_t address, uint8_t function, uint16_t *length, uint8_t *buffer) const {
    const char *text = receiveText_;
    if (!Received(1) || text[0] != ':') return Failed(kResultBadStart);
    uint16_t position = 1;
    uint8_t answerAddress = 0;
    uint8_t answerFunction = 0;
    if (!Received(3)) return Failed(kResultWrongAddress);
    // Damaged digits in the header are damage, not another device's answer
    // or a function code the library would end the request on.
    if (!GetDigits(&answerAddress, &position)) return Failed(kResultChecksum);
    if (answerAddress != address) return Failed(kResultWrongAddress);
    if (!Received(5)) return FailedForGood(kResultBadFunction);
    if (!GetDigits(&answerFunction, &position)) return Failed(kResultChecksum);
    if (answerFunction == function) return CheckNormalAnswer(position, length, buffer);
    if (answerFunction == (function | 0x80)) return CheckExceptionAnswer();
    return FailedForGood(kResultBadFunction);
}

void Engine::ReceiveBytes() {
    const int32_t timeout = settings_.timeout;
    const bool countPolls = build_ == EngineBuild::kFilelink;
    int32_t unusedCount = 0;
    uint32_t characters = 0;
    while (!frameComplete_ && waited_ < timeout) {
        const uint8_t b = ops_->receive(link_, scratch_, &unusedCount);
        if (!LinkAttached()) {
            linkLost_ = true;
            break;
        }
        if (b == 0xFF) {
            if (countPolls) {
                ++waited_;
                SleepMs(1);
            } else {
                waited_ = static_cast<uint32_t>(TickMs() - quietSince_);
            }
            continue;
        }
        if (!countPolls) quietSince_ = TickMs();
        if (++characters > kMaxCharactersWithoutFrame) break;
        if (b == ':') receivePosition_ = 0;
        if (receivePosition_ >= kFrameTextSize) receivePosition_ = 0;
        if (b == '\n') frameComplete_ = true;
        receiveText_[receivePosition_++] = static_cast<char>(b);
    }
    receivedLength_ = frameComplete_ ? receivePosition_ : 0;
}

void Engine::ReceiveBlock() {
    std::memset(receiveText_, 0, sizeof receiveText_);
    int32_t count = 0;
    const uint8_t got = ops_->receive(link_, reinterpret_cast<uint8_t *>(receiveText_), &count);
    if (!LinkAttached()) {
        linkLost_ = true;
        return;
    }
    if (got == 0xFF) {
        SleepMs(1);
        return;
    }
    const char *text = receiveText_;
    frameComplete_ = count >= 3 && static_cast<size_t>(count) <= kFrameTextSize && text[0] == ':' &&
                     text[count - 2] == '\r' && text[count - 1] == '\n';
    if (frameComplete_) {
        receivedLength_ = static_cast<uint16_t>(count);
    } else if (build_ == EngineBuild::kFilelink) {
        SleepMs(1);
    }
}

void Engine::BeginWait() {
    // Only the character path measures its wait here; a link that hands over
    // whole datagrams keeps its own deadline, and a clock read per exchange
    // that nothing uses is time a fast link notices.
    quietSince_ = settings_.timeout >= 1 ? TickMs() : 0;
    waited_ = 0;
}

// Receives the next frame within the running try's wait.
bool Engine::ReceiveAnswer() {
    receivePosition_ = 0;
    frameComplete_ = false;
    receivedLength_ = 0;
    if (settings_.timeout >= 1) {
        ReceiveBytes();
    } else {
        ReceiveBlock();
    }
    return frameComplete_;
}

// One try's wait for its answer. A valid answer the match turns down was
// meant for another request: the caller's buffer gets the request back, as
// if the answer had never come, and the wait goes on.
Engine::TryResult Engine::AwaitAnswer(uint8_t function, const SaveArea &save, uint8_t address, uint16_t *length,
                                      uint8_t *buffer, const AnswerMatch &match) {
    BeginWait();
    for (int dropped = 0;;) {
        if (!ReceiveAnswer()) return {kResultNoAnswer, linkLost_};
        const TryResult result = CheckAnswer(address, function, length, buffer);
        if (result.code != kResultOk || match.accepts == nullptr || match.accepts(match.context, buffer, *length)) {
            return result;
        }
        std::memcpy(buffer, save.payload, save.length);
        *length = save.length;
        if (++dropped >= kMaxDroppedAnswersPerTry) return Failed(kResultNoAnswer);
    }
}

uint8_t Engine::Request(uint8_t function, SaveArea &save, uint8_t address, uint16_t *length, uint8_t *buffer,
                        const AnswerMatch &match) {
    if (running_.exchange(true, std::memory_order_acquire)) return kResultEngineBusy;
    const RunningGuard guard(running_);
    if (*length > kMaxPayload) return kResultRequestTooLong;
    if (ops_ == nullptr || !LinkAttached()) return kResultNoAnswer;

    linkLost_ = false;
    std::memcpy(save.payload, buffer, *length);
    save.length = *length;
    const int32_t retries = std::clamp(settings_.retries, 0, kMaxRetries);
    for (int32_t tries = 0;; ++tries) {
        std::memcpy(buffer, save.payload, save.length);
        *length = save.length;
        BuildFrame(address, function, save.length, save.payload);
        ops_->sendFrame(link_, sendText_);
        if (!LinkAttached()) return kResultNoAnswer;

        const TryResult result = AwaitAnswer(function, save, address, length, buffer, match);
        if (result.code == kResultOk || result.final) return result.code;
        if (tries >= retries) return result.code;
    }
}

uint8_t Engine::ModbusReadFileReq(uint8_t address, uint16_t *length, uint8_t *buffer, AnswerMatch match) {
    return Request(kReadFunction, readSave_, address, length, buffer, match);
}

uint8_t Engine::ModbusWriteFileReq(uint8_t address, uint16_t *length, uint8_t *buffer, AnswerMatch match) {
    return Request(kWriteFunction, writeSave_, address, length, buffer, match);
}

bool Engine::ReceiveFrame() {
    if (ops_ == nullptr) return false;
    BeginWait();
    return ReceiveAnswer();
}

void Engine::BeginExchange() {
    if (ops_ != nullptr && ops_->beginExchange != nullptr) ops_->beginExchange(link_);
}

}  // namespace core
