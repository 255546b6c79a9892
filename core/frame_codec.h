// Frame codec: byte <-> two hexadecimal characters, and the frame checksum.
#pragma once

#include <cstddef>
#include <cstdint>

namespace core {

// The longest payload either direction carries.
inline constexpr uint16_t kMaxPayload = 1024;
// A normal frame is ':' + 8 header characters + 2n payload + checksum + CR LF.
inline constexpr size_t FrameLength(size_t payloadLength) { return 13 + 2 * payloadLength; }
// Send and receive texts hold the longest frame (2061 characters).
inline constexpr size_t kFrameTextSize = FrameLength(kMaxPayload);
// An exception answer is always this long.
inline constexpr size_t kExceptionFrameLength = 11;

namespace detail {

// Per character code: the nibble GetHexByte reads from it (its low four bits
// after the digit/letter offset) in bits 0-3, and bit 4 set for a hex digit.
// A table, inline here, because every byte of every frame goes through it.
inline constexpr struct HexTable {
    uint8_t entry[256];
    constexpr HexTable() : entry{} {
        for (int code = 0; code < 256; ++code) {
            const int nibble = (code > 0x39 ? code - 0x37 : code - 0x30) & 0x0F;
            const bool digit = (code >= '0' && code <= '9') || (code >= 'A' && code <= 'F') ||
                               (code >= 'a' && code <= 'f');
            entry[code] = static_cast<uint8_t>(nibble | (digit ? 0x10 : 0));
        }
    }
} kHexTable{};

inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

}  // namespace detail

// Writes the two upper-case hex characters of `value` at text[*position]
// and advances *position by 2.
inline void PutHexByte(uint8_t value, char *text, uint16_t *position) {
    text[*position] = detail::kUpperHexDigits[value >> 4];
    text[*position + 1] = detail::kUpperHexDigits[value & 0x0F];
    *position = static_cast<uint16_t>(*position + 2);
}

// Decodes text[*position], text[*position + 1] into *result and advances
// *position by 2. Never fails: every character yields a nibble from its low
// four bits after the digit/letter offset, so 'a' reads as 'A' and 'G' as 0.
inline void GetHexByte(uint8_t *result, const char *text, uint16_t *position) {
    const uint8_t high = detail::kHexTable.entry[static_cast<uint8_t>(text[*position])] & 0x0F;
    const uint8_t low = detail::kHexTable.entry[static_cast<uint8_t>(text[*position + 1])] & 0x0F;
    *result = static_cast<uint8_t>(high * 16 + low);
    *position = static_cast<uint16_t>(*position + 2);
}

// Writes the 2 * `count` upper-case hex characters of `count` bytes at
// `text`, as PutHexByte would one by one. `bytes` and `text` must not
// overlap. Every payload byte of every request goes through it: written,
// like the decoder below, for the compiler's vector instructions.
void EncodeHexDigits(const uint8_t *bytes, size_t count, char *text);

// Decodes the 2 * `count` characters at `text` into `count` bytes, as
// GetHexByte would one by one; false (with `bytes` partly or wholly
// written) when a character is not a hex digit. `text` and `bytes` must not
// overlap. The loop every payload byte of every answer goes through: it is
// written so the compiler can turn it into vector instructions.
bool DecodeHexDigits(const char *text, size_t count, uint8_t *bytes);

// True for the characters a frame's digits may use: '0'-'9', 'A'-'F' and
// 'a'-'f'. GetHexByte decodes any character; a receiver that wants damage
// past the checksum's reach noticed asks this first.
inline bool IsHexDigit(char c) { return (detail::kHexTable.entry[static_cast<uint8_t>(c)] & 0x10) != 0; }

// Two's complement of the 8-bit sum of the first `count` characters of
// `text` (the character codes, not the bytes they encode). Callers pass the
// covered character count reduced modulo 256: this is the wire rule.
uint8_t FrameChecksum(const char *text, uint8_t count);

}  // namespace core
