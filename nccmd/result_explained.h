// What a failed request's result code means where it happened, and what the
// user can check next, in words. The window's message log and dncctl both
// take their explanations from here; the status text itself stays the
// result code's own (result_texts.h). Texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace nccmd {

// The link a request went over when it failed.
struct LinkDescription {
    bool network = true;
    int deviceId = 0;
    std::string where;  // "192.168.1.10:2232" or "/dev/ttyUSB0 at 115200 baud"
    int tries = 0;      // the first try and its repeats
    int waitMs = 0;     // how long each try waited for its answer
};

// No answer, or none that could be read: the controller may still have
// done what it was asked, since it acts on a request before it answers.
inline bool AnswerLost(uint8_t code) { return code == 0xFF || (code >= 0xA0 && code <= 0xA9); }

// Who reads the explanation: the window names its controls ("Net wait"),
// dncctl its options (--timeout, --id, --udp, --serial, --baud).
enum class Reader { kWindow, kCommandLine };

// One sentence or two: what happened and what to check next.
std::string ExplainResult(uint8_t code, const LinkDescription &link, Reader reader);

// What a controller's "Execute Operation Error" (0x04) means for one
// command, once a listing has told which case it is.
enum class Refusal {
    kUnknown,        // the listing did not tell
    kExists,         // mkdir: the name is already there
    kExistsAsFile,   // mkdir: a file of that name is there
    kNotEmpty,       // rmdir: the folder holds entries
    kIsFile,         // rmdir or ls: the name is a file
    kIsFolder,       // rm: the name is a folder
};

// "\PRG\NEWD already exists", "\OLD is not empty (3 entries)", ...; ""
// for kUnknown. `entries` counts what a not-empty folder holds.
std::string RefusalText(Refusal refusal, const std::string &path, size_t entries, Reader reader);

}  // namespace nccmd
