#include "core/frame_codec.h"

namespace core {

namespace {

// The nibble and the digit test of GetHexByte and IsHexDigit as plain
// arithmetic, which vector instructions can do sixteen characters at a time
// (a table lookup they cannot).
inline uint8_t NibbleOf(uint8_t c) { return static_cast<uint8_t>((c - 0x30 - (c > 0x39) * 7) & 0x0F); }
inline uint8_t IsDigit(uint8_t c) {
    return static_cast<uint8_t>((static_cast<uint8_t>(c - '0') < 10) | (static_cast<uint8_t>((c | 0x20) - 'a') < 6));
}

// Upper-case digit of a nibble, without a table.
inline char DigitOf(uint8_t nibble) { return static_cast<char>(nibble + 0x30 + (nibble > 9) * 7); }

}  // namespace

void EncodeHexDigits(const uint8_t *__restrict bytes, size_t count, char *__restrict text) {
    for (size_t i = 0; i < count; ++i) {
        text[2 * i] = DigitOf(static_cast<uint8_t>(bytes[i] >> 4));
        text[2 * i + 1] = DigitOf(static_cast<uint8_t>(bytes[i] & 0x0F));
    }
}

bool DecodeHexDigits(const char *__restrict text, size_t count, uint8_t *__restrict bytes) {
    uint8_t digits = 1;
    for (size_t i = 0; i < count; ++i) {
        const auto high = static_cast<uint8_t>(text[2 * i]);
        const auto low = static_cast<uint8_t>(text[2 * i + 1]);
        digits &= IsDigit(high) & IsDigit(low);
        bytes[i] = static_cast<uint8_t>(static_cast<uint16_t>(NibbleOf(high)) * 16u + NibbleOf(low));
    }
    return digits != 0;
}

uint8_t FrameChecksum(const char *text, uint8_t count) {
    uint8_t sum = 0;
    for (uint8_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(text[i]));
    return static_cast<uint8_t>(0x100 - sum);
}

}  // namespace core
