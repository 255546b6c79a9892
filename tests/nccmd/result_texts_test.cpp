/*
 * Checks the words the operator sees for result codes. ResultCodeText is compared with a table of
 * panel texts. Link codes from 0xA0 up are compared with a code-only form built by snprintf, and
 * each LinkResultTexts slot is checked against its own code. ExplainResult and RefusalText are
 * then checked for wording that changes with the reader, that names the link and device, and for
 * the empty text of an unknown refusal.
 */
#include "nccmd/result_texts.h"
#include "nccmd/result_explained.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// One expected panel text per code. The table covers the success code, low codes, the middle range
// and link codes from 0xA0 on.
struct TextCase {
    uint8_t code;
    const char *text;
};

// The panel's texts as the operator reads them; UTF-8.
const TextCase kCases[] = {
    {0x00, "Operation Successful"},
    {0x03, "0x03,Invalid Data 代码3"},
    {0x04, "0x04,Execute Operation Error 代码4"},
    {0x07, "0x07, 代码7"},
    {0x09, "0x09 代码9"},
    {0x0A, "通信异常 代码a"},
    {0x0C, "通信异常 代码c"},
    {0x31, "通信异常 代码31"},
    {0x9F, "通信异常 代码9f"},
    {0xA0, "0xa0,Responses Error Start Sign 代码0"},
    {0xA4, "0xa4,Responses DataFrame End Sign Error 代码4"},
    {0xA9, "0xa9,Responses DataFrame Error Function Code 代码9"},
    {0xAA, "0xaa 代码a"},
    {0xE2, "0xe2,Open File Error 代码42"},
    {0xFC, "0xfc,Net DNC Stop 代码5c"},
    {0xFF, "0xff,Overtime Error 代码5f"},
};

TEST(ResultCodeText, PanelTextForEachKindOfCode) {
    for (const TextCase &c : kCases) {
        // Streaming in hex makes a failure name the code the way the panel shows it, for example
        // 0xe2.
        EXPECT_EQ(nccmd::ResultCodeText(c.code), c.text) << "code 0x" << std::hex << int(c.code);
    }
}

// Codes without a message of their own in the link table show the code
// alone; a slot left empty or shifted by one would show here.
TEST(ResultCodeText, LinkCodesWithoutMessageShowTheCodeAlone) {
    const auto alone = [](unsigned code) {
        char text[40];
        // The suffix is the code minus 0xA0 in lowercase hex. So 0xAB gives "0xab" followed by a
        // suffix ending in "b", the same form as the 0xAA row of the table.
        std::snprintf(text, sizeof text, "0x%02x 代码%x", code, code - 0xA0);
        return std::string(text);
    };
    // The two ranges leave out 0xE0 to 0xE2 and 0xFC to 0xFF. Codes such as 0xE2 and 0xFC in those
    // gaps carry a message of their own.
    for (unsigned code = 0xAA; code <= 0xDF; ++code) EXPECT_EQ(nccmd::ResultCodeText(code), alone(code));
    for (unsigned code = 0xE3; code <= 0xFB; ++code) EXPECT_EQ(nccmd::ResultCodeText(code), alone(code));
}

TEST(ResultCodeText, EveryLinkSlotStartsWithItsOwnCode) {
    // Slot n holds code n + 0xA0, so slot 4 must begin "0xa4". Only the first four characters are
    // compared, so the message after them is free.
    for (unsigned slot = 0; slot < nccmd::kLinkResultSlots; ++slot) {
        char prefix[8];
        std::snprintf(prefix, sizeof prefix, "0x%02x", slot + 0xA0);
        EXPECT_EQ(std::string(nccmd::LinkResultTexts[slot]).substr(0, 4), prefix);
    }
}

}  // namespace

namespace {

// The one source of explanations: the window keeps its own words, dncctl
// gets the options to change; every code has an explanation naming the
// device.
TEST(ExplainResult, EachReaderGetsItsOwnSettings) {
    nccmd::LinkDescription udp{true, 3, "10.0.0.5:2232", 6, 100};
    nccmd::LinkDescription line{false, 3, "/dev/ttyUSB0 at 115200 baud", 6, 600};
    const struct {
        uint8_t code;
        // The cases refer to the two links instead of copying them, so both links must outlive the
        // array.
        const nccmd::LinkDescription &link;
        nccmd::Reader reader;
        std::string text;
    } cases[] = {
        {0xFF, udp, nccmd::Reader::kWindow,
         "no answer from device 3 at 10.0.0.5:2232 within 6 tries of 100 ms — check the address and cable, or raise "
         "Net wait"},
        {0xFF, udp, nccmd::Reader::kCommandLine,
         "no answer from device 3 at 10.0.0.5:2232 within 6 tries of 100 ms — check that the controller is on, its "
         "address and port (--udp HOST:PORT) and that it is set to device ID 3 (--id); a far or busy controller may "
         "need a longer --timeout"},
        {0xFF, line, nccmd::Reader::kWindow,
         "no answer from device 3 on /dev/ttyUSB0 at 115200 baud within 6 tries of 600 ms — check the cable and the "
         "port, and that the controller is set to this baud rate and to device ID 3"},
        {0xA1, udp, nccmd::Reader::kCommandLine,
         "an answer came from another device ID than 3 (10.0.0.5:2232) — check the device ID set on the controller "
         "(--id)"},
        {0xA4, line, nccmd::Reader::kCommandLine,
         "the answer from device 3 on /dev/ttyUSB0 at 115200 baud was damaged or cut short — check the cable, its "
         "shielding and that both ends use the same baud rate (--baud)"},
        {0xE2, udp, nccmd::Reader::kWindow,
         "device 3 at 10.0.0.5:2232 has no file or folder of that name — read the folder again (F5)"},
        {0xE2, udp, nccmd::Reader::kCommandLine,
         "device 3 at 10.0.0.5:2232 has no file or folder of that name — list the folder (dncctl ls) and check the "
         "name"},
        {0x31, udp, nccmd::Reader::kWindow,
         "device 3 at 10.0.0.5:2232 answered with exception code 0x31 — see the controller's manual"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(nccmd::ExplainResult(c.code, c.link, c.reader), c.text) << int(c.code);
    }
    // Code 0 is left out. For every other code, the command-line explanation must still name the
    // link's endpoint.
    for (int code = 1; code <= 255; ++code) {
        EXPECT_NE(nccmd::ExplainResult(uint8_t(code), udp, nccmd::Reader::kCommandLine).find("10.0.0.5"),
                  std::string::npos)
            << code;
    }
}

TEST(ExplainResult, RefusalsSayWhichCase) {
    using nccmd::Refusal;
    const auto cli = nccmd::Reader::kCommandLine;
    EXPECT_EQ(nccmd::RefusalText(Refusal::kExists, "\\PRG\\NEWD", 0, cli), "\\PRG\\NEWD already exists");
    EXPECT_EQ(nccmd::RefusalText(Refusal::kNotEmpty, "\\OLD", 3, cli),
              "\\OLD is not empty (3 entries) — delete what it holds first");
    EXPECT_EQ(nccmd::RefusalText(Refusal::kIsFile, "\\O1.NC", 0, nccmd::Reader::kWindow), "\\O1.NC is a file, not a folder");
    // An unknown refusal gives an empty text instead of a made-up one.
    EXPECT_EQ(nccmd::RefusalText(Refusal::kUnknown, "\\X", 0, cli), "");
}

}  // namespace
