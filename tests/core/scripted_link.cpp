/*
 * Plays a scripted link for the request engine: each sent frame is recorded and takes the next
 * scripted answer, which Receive hands out as whole blocks when the timeout is zero or less, or
 * else one character per call with timed gaps. All of it lives in one file-level State that
 * Install resets, together with the fake clock, before setting up the shared engine, so Install
 * comes before each test's requests. NormalFrame and ExceptionFrame build frame text with the
 * checksum rule the tests check against.
 */
#include "tests/core/scripted_link.h"

#include <cstring>

#include "tests/core/fake_clock.h"
#include "core/request_engine.h"

namespace scripted {
namespace {

struct State {
    std::vector<Answer> answers;
    size_t next = 0;
    std::string current;  // answer of the running try
    std::optional<int32_t> currentCount;
    std::vector<std::string> moreBlocks;  // block mode: the try's later datagrams
    size_t cursor = 0;
    uint32_t gapLeft = 0;
    ByteTiming timing;
    std::vector<std::string> sent;
    int receiveCalls = 0;
    bool blockMode = false;
};
State state;

// Every call, even an empty one, advances the clock, so the engine's waits end; 255 means nothing
// this call.
uint8_t Receive(void *, uint8_t *buffer, int32_t *count) {
    ++state.receiveCalls;
    if (state.blockMode) {
        fake_clock::Advance(state.timing.msPerPoll);
        if (state.current.empty() && !state.moreBlocks.empty()) {
            state.current = state.moreBlocks.front();
            state.currentCount.reset();
            state.moreBlocks.erase(state.moreBlocks.begin());
        }
        if (state.current.empty()) return 255;
        // At most kFrameTextSize characters are copied, while count may report a scripted value
        // that is larger, zero or negative.
        std::memcpy(buffer, state.current.data(), std::min(state.current.size(), core::kFrameTextSize));
        *count = state.currentCount.value_or(static_cast<int32_t>(state.current.size()));
        state.current.clear();
        return 0;
    }
    if (state.cursor >= state.current.size() || state.gapLeft > 0) {
        if (state.gapLeft > 0) --state.gapLeft;
        fake_clock::Advance(state.timing.msPerPoll);
        return 255;
    }
    // Each character follows emptyPollsBetween empty polls: with timing {20, 1, 20}, one 20 ms
    // empty poll plus 20 ms for the character puts characters 40 ms apart.
    state.gapLeft = state.timing.emptyPollsBetween;
    fake_clock::Advance(state.timing.msPerByte);
    return static_cast<uint8_t>(state.current[state.cursor++]);
}

void Send(void *, const char *text) {
    // mingw's strchr hands back a char * for a const char *.
    const char *end = std::strchr(text, '\n') + 1;
    state.sent.emplace_back(text, end);
    // Past the end of the script, each send gets an empty Answer, so that try stays silent.
    const Answer answer = state.next < state.answers.size() ? state.answers[state.next] : Answer{};
    ++state.next;
    state.current = answer.text;
    state.currentCount = answer.count;
    state.moreBlocks.clear();
    // Block mode hands each extra frame out on its own receive call; byte mode appends them to one
    // character stream.
    if (state.blockMode) {
        state.moreBlocks = answer.more;
    } else {
        for (const std::string &frame : answer.more) state.current += frame;
    }
    state.cursor = 0;
    state.gapLeft = state.timing.emptyPollsBetween;
}

}  // namespace

const core::LinkOps kOps{Receive, Send, nullptr, nullptr};

void Install(int32_t timeout, int32_t retries, std::vector<Answer> answers, ByteTiming timing) {
    state = State{};
    state.answers = std::move(answers);
    state.timing = timing;
    // A timeout of zero or less selects block mode.
    state.blockMode = timeout <= 0;
    fake_clock::Reset();
    Engine().ModbusInit(1, timeout, retries);
    Engine().AttachLink(&kOps, nullptr);
}

core::Engine &Engine() {
    // One engine serves the whole test binary; its build follows kLibraryBuild.
    static core::Engine engine{kLibraryBuild ? core::EngineBuild::kFilelink : core::EngineBuild::kProgram, &kOps,
                               nullptr, fake_clock::kClock};
    return engine;
}

const std::vector<std::string> &Sent() { return state.sent; }
int ReceiveCalls() { return state.receiveCalls; }

}  // namespace scripted

namespace {

std::string Hex(uint8_t b) {
    static const char digits[] = "0123456789ABCDEF";
    return {digits[b >> 4], digits[b & 15]};
}

// The checksum covers (characters after ':') mod 256 of them.
std::string WithChecksum(const std::string &body) {
    uint8_t sum = 0;
    // Only the first size mod 256 characters are summed: a 124-byte payload gives 256 characters,
    // so nothing is summed and the checksum is "00".
    for (size_t i = 0; i < body.size() % 256; ++i) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(body[i]));
    return ":" + body + Hex(static_cast<uint8_t>(-sum)) + "\r\n";
}

}  // namespace

std::string NormalFrame(uint8_t address, uint8_t function, const std::string &payload) {
    // The payload length goes out as two bytes, high byte first.
    std::string body = Hex(address) + Hex(function) + Hex(static_cast<uint8_t>(payload.size() >> 8)) +
                       Hex(static_cast<uint8_t>(payload.size()));
    for (char c : payload) body += Hex(static_cast<uint8_t>(c));
    return WithChecksum(body);
}

std::string ExceptionFrame(uint8_t address, uint8_t function, uint8_t code) {
    return WithChecksum(Hex(address) + Hex(function) + Hex(code));
}
