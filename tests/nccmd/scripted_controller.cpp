/*
 * Stands in for a controller on the link. Send parses each request frame the engine writes,
 * records it, and asks the installed Responder for a Reply; it turns that Reply into frames that
 * Receive hands back one per call. The three namespace-level variables hold this shared state, so
 * Install must run before each scripted exchange to replace the responder and clear the recorded
 * requests and queued answers. TheSession wires Receive and Send into one process-wide session,
 * and the other helpers build big-endian payloads and a responder that serves a file in 512-byte
 * blocks.
 */
#include "tests/nccmd/scripted_controller.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/frame_codec.h"
#include "nccmd/nc_commands.h"
#include "core/request_engine.h"

namespace scripted_nc {

namespace {

Responder responder;
std::vector<Request> requests;
std::vector<std::string> pendingAnswers;  // the try's datagrams, in order

// Only uppercase hex digits are accepted, so a frame with lowercase digits throws instead of being
// misread.
uint8_t HexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    throw std::runtime_error("request frame holds a non-hex character");
}

uint8_t HexByte(const char *text) { return static_cast<uint8_t>(HexValue(text[0]) * 16 + HexValue(text[1])); }

// Frames built independently of the engine's encoder, with the checksum rule
// of the wire (over the characters after ':', count taken modulo 256).
std::string Frame(const Bytes &bytes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string body;
    for (uint8_t b : bytes) {
        body += hex[b >> 4];
        body += hex[b & 15];
    }
    uint8_t sum = 0;
    // The sum adds each character's ASCII code: "0103" sums to 0x30+0x31+0x30+0x33 = 0xC4. The
    // check byte is its negation, 0x3C, so the body plus the check sums to zero modulo 256.
    for (size_t i = 0; i < body.size() % 256; ++i) sum = static_cast<uint8_t>(sum + body[i]);
    const auto check = static_cast<uint8_t>(-sum);
    return ":" + body + hex[check >> 4] + hex[check & 15] + "\r\n";
}

uint8_t Receive(void *, uint8_t *buffer, int32_t *count) {
    // With nothing queued it reports 0xFF, the code the result texts read as an overtime error.
    // This is how Reply::kSilence reaches the engine.
    if (pendingAnswers.empty()) return 0xFF;
    const std::string answer = pendingAnswers.front();
    // Answers are handed out in queue order, one per call.
    pendingAnswers.erase(pendingAnswers.begin());
    std::memcpy(buffer, answer.data(), answer.size());
    *count = static_cast<int32_t>(answer.size());
    return 0;
}

std::string NormalAnswerFrame(const Request &request, const Bytes &payload) {
    return Frame(Concat({{request.address, request.function, static_cast<uint8_t>(payload.size() >> 8),
                          static_cast<uint8_t>(payload.size())},
                         payload}));
}

void Send(void *, const char *text) {
    // The length counts up to and including the newline. The minimum of 13 is ':' plus eight hex
    // digits of address, function and two-byte length, plus two check digits and CR LF. Each
    // payload byte adds two, so a four-byte payload makes 21.
    const size_t length = std::strchr(text, '\n') - text + 1;
    if (length < 13 || text[0] != ':') throw std::runtime_error("malformed request frame");
    Request request;
    request.address = HexByte(text + 1);
    request.function = HexByte(text + 3);
    const size_t payloadLength = HexByte(text + 5) * 256u + HexByte(text + 7);
    if (length != 13 + 2 * payloadLength) throw std::runtime_error("request length field disagrees with frame");
    for (size_t i = 0; i < payloadLength; ++i) request.payload.push_back(HexByte(text + 9 + 2 * i));
    requests.push_back(request);

    const Reply reply = responder(request);
    // Answers left from an earlier request are dropped, so only this try's datagrams can be
    // received.
    pendingAnswers.clear();
    // Strays are framed with this request's address and function and queued ahead of the real
    // answer, so the engine must pass over them.
    for (const Bytes &stray : reply.straysFirst) pendingAnswers.push_back(NormalAnswerFrame(request, stray));
    switch (reply.kind) {
        case Reply::kNormal:
            pendingAnswers.push_back(NormalAnswerFrame(request, reply.payload));
            break;
        case Reply::kException:
            // An exception answer sets the top bit of the function and carries the single
            // exception byte, with no length field.
            pendingAnswers.push_back(
                Frame({request.address, static_cast<uint8_t>(request.function | 0x80), reply.exception}));
            break;
        case Reply::kSilence:
            break;
    }
}

}  // namespace

void Install(Responder r, int32_t retries) {
    responder = std::move(r);
    requests.clear();
    pendingAnswers.clear();
    // The engine of the shared session is set up again each time, with the retry count the test
    // passes in.
    TheSession().Engine().ModbusInit(1, 0, retries);
}

nccmd::Session &TheSession() {
    // Function-local statics build one LinkOps and one session on the first call, and every later
    // call reuses them.
    static const core::LinkOps ops{Receive, Send, nullptr, nullptr};
    static nccmd::Session session(&ops, nullptr);
    return session;
}

const std::vector<Request> &Requests() { return requests; }

Bytes BigEndian32(uint32_t value) {
    return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value)};
}

uint32_t ReadBigEndian32(const Bytes &payload, size_t offset) {
    // Throws when fewer than four bytes follow the offset. Reading {0,0,1,2} at offset 0 gives
    // 258.
    if (payload.size() < offset + 4) throw std::runtime_error("payload too short for a header number");
    return uint32_t(payload[offset]) << 24 | uint32_t(payload[offset + 1]) << 16 | uint32_t(payload[offset + 2]) << 8 |
           payload[offset + 3];
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes Text(const char *text) { return Bytes(text, text + std::strlen(text)); }

Bytes FirstAnswer(uint32_t number, uint32_t blockCount, uint32_t totalSize) {
    return Concat({BigEndian32(number), BigEndian32(blockCount), BigEndian32(totalSize)});
}

Bytes BlockAnswer(uint32_t number, const Bytes &data) { return Concat({BigEndian32(number), data}); }

Bytes Pattern(size_t n, uint32_t seed) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) {
        // A linear congruential step that keeps bits 16 to 23 of each state, so the same seed
        // always yields the same bytes.
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<uint8_t>(seed >> 16);
    }
    return out;
}

Responder ServeFile(const Bytes &file, uint32_t failAt) {
    return [file, failAt](const Request &r) {
        const uint32_t number = ReadBigEndian32(r.payload, 0);
        const auto blocks = static_cast<uint32_t>(nccmd::BlockCount(int32_t(file.size())));
        // Block 0 is checked before failAt, so a failAt of 0 never fails the header answer. The
        // header answer gives the block count and the total size.
        if (number == 0) return Normal(FirstAnswer(0, blocks, uint32_t(file.size())));
        if (number == failAt) return Exception(0x08);
        // A number past the last block gets an answer that holds only the number and no data.
        if (number > blocks) return Normal(BigEndian32(number));
        // Blocks are numbered from 1 and each covers 512 bytes. For a 1200-byte file, block 3 runs
        // from byte 1024 to byte 1200, which is 176 bytes.
        const size_t start = (number - 1) * 512;
        const size_t end = std::min(file.size(), start + 512);
        return Normal(BlockAnswer(number, Bytes(file.begin() + start, file.begin() + end)));
    };
}

}  // namespace scripted_nc
