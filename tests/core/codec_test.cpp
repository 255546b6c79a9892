#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/frame_codec.h"

namespace {

using core::FrameChecksum;
using core::GetHexByte;
using core::PutHexByte;

TEST(HexByte, EncodesUpperCaseAndDecodesBackForEveryByte) {
    for (int value = 0; value < 256; ++value) {
        char text[4] = {'x', 'x', 'x', 'x'};
        uint16_t position = 1;
        PutHexByte(static_cast<uint8_t>(value), text, &position);
        EXPECT_EQ(position, 3);
        EXPECT_EQ(text[0], 'x');
        EXPECT_EQ(text[3], 'x');
        char expected[3];
        std::snprintf(expected, sizeof expected, "%02X", value);
        EXPECT_EQ(std::string(text + 1, 2), expected);

        uint8_t decoded = 0;
        position = 1;
        GetHexByte(&decoded, text, &position);
        EXPECT_EQ(decoded, value);
        EXPECT_EQ(position, 3);
    }
}

// The decoder never rejects a character: only the low four bits of the
// digit/letter offset survive.
TEST(HexByte, DecoderIsLenient) {
    const struct {
        const char *text;
        uint8_t value;
    } cases[] = {
        {"0a", 0x0A}, {"0A", 0x0A}, {"ff", 0xFF}, {"FF", 0xFF}, {"aB", 0xAB},
        {"G0", 0x00}, {":0", 0x30}, {" 0", 0x00}, {"z0", 0x30}, {"0z", 0x03},
        {"\xC0" "0", 0x90}, {"0\xFF", 0x08}, {"\x00" "1", 0x01},
    };
    for (const auto &c : cases) {
        uint8_t decoded = 0x55;
        uint16_t position = 0;
        GetHexByte(&decoded, c.text, &position);
        EXPECT_EQ(decoded, c.value) << c.text;
        EXPECT_EQ(position, 2);
    }
}

// Exactly the 22 characters of hex digits, upper and lower case; no other
// of the 256 codes.
TEST(HexByte, HexDigitsAreExactlyTheTwentyTwo) {
    const std::string digits = "0123456789ABCDEFabcdef";
    for (int code = 0; code < 256; ++code) {
        const char c = static_cast<char>(code);
        EXPECT_EQ(core::IsHexDigit(c), digits.find(c) != std::string::npos) << code;
    }
}

// A frame's payload decoded at once: the bytes GetHexByte gives one by one,
// and false for a payload with any character that is no digit, wherever it
// is.
// A payload encoded at once reads as PutHexByte writes it byte by byte.
TEST(HexByte, PayloadEncodesAsByteByByte) {
    std::vector<uint8_t> bytes;
    for (int round = 0; round < 3; ++round)
        for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<uint8_t>(value * (round * 2 + 1)));
    for (const size_t count : {size_t(0), size_t(1), size_t(17), bytes.size()}) {
        std::string text(2 * count + 1, 'x');
        core::EncodeHexDigits(bytes.data(), count, text.data());
        EXPECT_EQ(text.back(), 'x') << count;  // nothing written past the payload
        std::string expected(2 * count, '\0');
        uint16_t position = 0;
        for (size_t i = 0; i < count; ++i) PutHexByte(bytes[i], expected.data(), &position);
        EXPECT_EQ(text.substr(0, 2 * count), expected) << count;
    }
}

TEST(HexByte, PayloadDecodesAsByteByByteAndRefusesNonDigits) {
    const struct {
        std::string text;
        bool digits;
    } cases[] = {
        {"", true},
        {"00FFa5", true},
        {"0123456789ABCDEFabcdef00", true},
        {"G0", false},
        {"00112x", false},
        {"t4" "0000", false},
        {std::string("00\0" "0", 4), false},
    };
    for (const auto &c : cases) {
        const size_t count = c.text.size() / 2;
        std::vector<uint8_t> bytes(count + 1, 0xEE);
        EXPECT_EQ(core::DecodeHexDigits(c.text.data(), count, bytes.data()), c.digits) << c.text;
        EXPECT_EQ(bytes[count], 0xEE) << c.text;  // nothing written past the payload
        if (!c.digits) continue;
        for (size_t i = 0; i < count; ++i) {
            uint8_t one = 0;
            uint16_t position = static_cast<uint16_t>(2 * i);
            GetHexByte(&one, c.text.data(), &position);
            EXPECT_EQ(bytes[i], one) << c.text << " byte " << i;
        }
    }
}

TEST(FrameChecksum, SumsCharactersNotBytes) {
    const struct {
        const char *covered;
        uint8_t checksum;
    } cases[] = {
        {"01240003616263", 0x3E},  // read-type request carrying "abc"
        {"01250003616263", 0x3D},  // the same as a write-type request
        {"01A405", 0xC5},          // exception answer, code 5
        {"", 0x00},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FrameChecksum(c.covered, static_cast<uint8_t>(std::strlen(c.covered))), c.checksum) << c.covered;
    }
}

TEST(FrameChecksum, CoversOnlyTheCountItIsGiven) {
    const std::string text = "0124000361626300";
    EXPECT_EQ(FrameChecksum(text.c_str(), 14), 0x3E);
    // A count of 0 (for 256 covered characters) yields 0 whatever the text.
    EXPECT_EQ(FrameChecksum(text.c_str(), 0), 0x00);
}

}  // namespace
