/*
 * Turns a failed request's result code into one or two sentences naming the device and link, and
 * builds refusal texts for storage commands. ExplainResult picks a text by code, using NoAnswer
 * when no answer came. Both ExplainResult and RefusalText fit their hints to the reader: the
 * command line gets option names through Option and dncctl command hints, while the window gets
 * its control names. Device forms the shared "device N at/on where" phrase.
 */
#include "nccmd/result_explained.h"

#include <cstdio>

namespace nccmd {

namespace {

// An option named for dncctl's reader only: the window's words name its
// own controls already.
std::string Option(Reader reader, const char *option) {
    return reader == Reader::kCommandLine ? std::string(" (") + option + ")" : std::string();
}

std::string Device(const LinkDescription &link) {
    return "device " + std::to_string(link.deviceId) + (link.network ? " at " : " on ") + link.where;
}

// States the tries and the wait per try from the link, as in "within 5 tries of 600 ms", then
// gives advice that fits the link type and the reader, both naming the device ID to check.
std::string NoAnswer(const LinkDescription &link, Reader reader) {
    const std::string what = "no answer from " + Device(link) + " within " + std::to_string(link.tries) +
                             " tries of " + std::to_string(link.waitMs) + " ms";
    const std::string id = std::to_string(link.deviceId);
    if (reader == Reader::kWindow) {
        if (link.network) return what + " — check the address and cable, or raise Net wait";
        return what + " — check the cable and the port, and that the controller is set to this baud rate and to "
                      "device ID " + id;
    }
    if (link.network) {
        return what + " — check that the controller is on, its address and port (--udp HOST:PORT) and that it is "
                      "set to device ID " + id + " (--id); a far or busy controller may need a longer --timeout";
    }
    return what + " — check that the controller is on, the cable and the port (--serial), that the controller is "
                  "set to this baud rate (--baud) and to device ID " + id +
           " (--id); a busy controller may need a longer --timeout";
}

}  // namespace

std::string ExplainResult(uint8_t code, const LinkDescription &link, Reader reader) {
    const std::string device = Device(link);
    // 0xFF, no answer at all, is tested first.
    if (code == 0xFF) return NoAnswer(link, reader);
    // 0xA1 and 0xA9 are tested before the 0xA0–0xA8 range so that each keeps its own text; 0xA1
    // would otherwise fall into that range.
    if (code == 0xA1) {
        return "an answer came from another device ID than " + std::to_string(link.deviceId) + " (" + link.where +
               ") — check the device ID set on the controller" + Option(reader, "--id");
    }
    // The option named is --udp or --serial, after the link in use.
    if (code == 0xA9) {
        return device + " answered with an unexpected function code — another kind of device may be answering there" +
               Option(reader, link.network ? "--udp" : "--serial");
    }
    // On a network link a damaged answer points to another program at the address; on serial it
    // points to the cable or a baud mismatch.
    if (code >= 0xA0 && code <= 0xA8) {
        const std::string what = "the answer from " + device + " was damaged or cut short";
        if (link.network) return what + " — check that no other program answers at that address" + Option(reader, "--udp");
        return what + " — check the cable, its shielding and that both ends use the same baud rate" +
               Option(reader, "--baud");
    }
    // Codes not listed here fall to the default, which prints the code in hex.
    switch (code) {
    case 0x01:
        return device + " does not know this request — its firmware may not offer this command";
    case 0x02:
        return device + " refused the device ID — check the device ID set on the controller" + Option(reader, "--id");
    case 0x03:
        return device + " refused the request's content — check the path: names of at most 8 characters and a "
                        "3-character extension, in a folder that exists";
    case 0x04:
        return device + " could not do it on its storage — the folder may not be empty, the name may exist already, "
                        "or the storage is full or write-protected";
    case 0x05:
    case 0x06:
        return device + " is busy — wait until it is idle and try again";
    case 0x08:
        return "the data from " + device + " did not add up to the size announced for it — try again; if it repeats, "
                                           "check the line";
    case 0xE2:
        // Points the window reader to rereading the folder and the command-line reader to the ls
        // command.
        return device + " has no file or folder of that name — " +
               (reader == Reader::kWindow ? std::string("read the folder again (F5)")
                                          : std::string("list the folder (dncctl ls) and check the name"));
    case 0xFC:
    case 0xFD:
    case 0xFE:
        return device + " ended or refused the DNC run — check the controller's DNC mode and its alarms";
    default: {
        char hex[8];
        // Always at least two hex digits: 0x0b gives "0x0b", and "0xff" with its terminator fits
        // the 8 bytes.
        std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned>(code));
        return device + " answered with exception code " + hex + " — see the controller's manual";
    }
    }
}

std::string RefusalText(Refusal refusal, const std::string &path, size_t entries, Reader reader) {
    // Hints naming other dncctl commands are added only for the command line.
    const bool cli = reader == Reader::kCommandLine;
    switch (refusal) {
    case Refusal::kExists:
        return path + " already exists";
    case Refusal::kExistsAsFile:
        return path + " already exists as a file";
    case Refusal::kNotEmpty:
        // Singular only for one: "(1 entry)", otherwise "(3 entries)", with zero written "(0
        // entries)".
        return path + " is not empty (" + std::to_string(entries) + (entries == 1 ? " entry" : " entries") +
               ") — delete what it holds first";
    case Refusal::kIsFile:
        return path + " is a file, not a folder" + (cli ? " — rm deletes it, get reads it" : "");
    case Refusal::kIsFolder:
        return path + " is a folder, not a file" + (cli ? " — rmdir deletes it, ls lists it" : "");
    case Refusal::kUnknown:
        break;
    }
    // kUnknown, and any value outside the enum, give the empty text.
    return "";
}

}  // namespace nccmd
