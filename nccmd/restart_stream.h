// Restarting a DNC run from a line of the program: the program's opening
// (its '%' line and program-number line), a preamble that puts back the
// state the skipped lines set up and brings the tool safely to where the
// restart line starts, then the program's own bytes from the restart line
// to its end. The stream goes through RunDncStream like any program, so a
// leading '%' is sent as CR there and nowhere else.
//
// The plan is made without a controller and reads the program as a stream,
// twice: once to find the restart line, once to follow the state up to it
// (and a little past it). What it keeps is bounded: the state, the
// preamble, the warnings by reason, the first tool changes and the lines
// of the preview. The stream is then read from the program again as it is
// sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nccmd/preamble_scan.h"
#include "nccmd/program_source.h"
#include "nccmd/restart_preamble.h"

namespace nccmd {

enum class RestartFrom {
    kLine,        // a line number, 1 for the first line (the '%' line where there is one)
    kToolChange,  // the Nth tool change (M06), 1 for the first
    kBlockNumber, // the block whose N word is this number
};

struct RestartRequest {
    RestartFrom from = RestartFrom::kLine;
    long long number = 0;
    // The whole preamble to send, one entry a line without its ending; when
    // absent the computed one is sent. The operator who gives it takes on
    // what the scan could not know (tool, offsets, where the tool is).
    std::optional<std::vector<std::string>> preamble;
    // The operator was asked and wants no preamble although a tool is in use.
    bool emptyPreambleConfirmed = false;
    Retract retract = Retract::kMachineZero;
};

enum class RestartError {
    kNone,
    kNotText,             // the program holds control bytes: not an NC program
    kReadFailed,          // the program could not be read to its end
    kNoSuchLine,          // line 0, or past the program's end
    kNoSuchToolChange,
    kNoSuchBlock,
    kBlockNumberRepeats,  // the N word names several lines: say which by line number
    kToolCountUnknown,    // a subprogram or macro call before the tool change: the count may be wrong
    kInCompensation,      // G41 / G42 in force at the restart line
    kInCycle,             // a canned cycle in force at the restart line
    kBeforeLengthOffset,  // between a tool change and its G43
    kStateUnknown,        // tool, offsets or where the tool is cannot be known
    kEmptyPreamble,       // a tool is in use and the given preamble is empty
    kBadPreamble,         // the given preamble cannot be sent as it is
    kTooLarge,            // the stream is beyond the controller's 2 GiB
};

// A reason the scan gave for skipped lines, with the first line that had
// it and how many more did.
struct ScanWarning {
    size_t line = 0;  // 1-based
    std::string text;
    std::string reason;
    size_t more = 0;
};

// Lines of the program kept to show the stream: the opening, and the first
// lines from the restart line on.
inline constexpr size_t kPreviewProgramLines = 10;

struct RestartPlan {
    RestartError error = RestartError::kNone;
    std::string message;  // why the restart is refused; "" when it is not
    // With a refusal at a line: the nearest lines before and after it a
    // restart is not refused at (0 for none).
    size_t safeBefore = 0, safeAfter = 0;

    size_t line = 0;       // the restart line, 1-based
    size_t lineCount = 0;
    std::vector<ToolChange> toolChanges;  // the program's first ones, for choosing a restart point
    size_t toolChangeCount = 0;           // all of them
    ModalState state;                     // at the start of the restart line
    std::vector<ScanWarning> warnings;    // what of the skipped lines is not restored, by reason
    std::vector<std::string> notes;
    std::vector<PreambleLine> computedPreamble;
    std::vector<PreambleLine> preamble;   // as sent
    bool toolInUse = false;

    std::string lineEnding;  // of the preamble's lines: the program's own
    std::string preambleText;
    uint64_t programSize = 0;
    uint64_t openingBytes = 0;
    uint64_t programOffset = 0;  // of the restart line in the program
    uint64_t skippedHash = 0;    // ProgramHash of the program's bytes before it
    std::vector<std::string> openingLines;
    std::vector<std::string> programLines;  // from the restart line, at most kPreviewProgramLines

    bool Ok() const { return error == RestartError::kNone; }
    uint64_t StreamSize() const { return openingBytes + preambleText.size() + (programSize - programOffset); }
    std::string_view PreambleText() const { return preambleText; }
    // Where a byte of the stream comes from in the program: bytes of the
    // opening are their own, bytes of the preamble count as the restart line.
    uint64_t ProgramOffsetOf(uint64_t streamOffset) const;
    // The preamble's lines of one kind.
    std::vector<std::string> LinesOf(PreambleKind kind) const;
};

RestartPlan PlanRestart(ProgramSource &program, const RestartRequest &request);
RestartPlan PlanRestart(std::string_view program, const RestartRequest &request);

// The stream of a plan, read from the program as it is sent: the opening,
// the preamble, then the program from the restart line. Read fails when
// the program no longer has the size the plan was made from, or when the
// lines before the restart line changed: that is found in the first Read
// of the program's own bytes, before any of them goes.
class RestartStreamReader {
public:
    RestartStreamReader(const RestartPlan &plan, ProgramSource &program);
    // Exactly `n` bytes of the stream; false past its end or when the
    // program could not be read as planned.
    bool Read(uint8_t *buffer, size_t n);

private:
    bool FromProgram(uint8_t *buffer, size_t n);

    const RestartPlan &plan_;
    ProgramSource &program_;
    uint64_t streamAt_ = 0;
    uint64_t programAt_ = 0;
    ProgramHash skipped_;
    bool failed_ = false;
};

// The whole stream of a plan of a program in memory.
std::string RestartStreamOf(std::string_view program, const RestartPlan &plan);

// Where a stopped run can go on: the line holding the first byte the
// controller did not take, and the last tool change at or before it.
struct ResumePoint {
    size_t line = 0;            // 1-based; 0 when the whole program was taken
    size_t toolChange = 0;      // its number for kToolChange (1-based); 0 when none
    size_t toolChangeLine = 0;
};
ResumePoint ResumePointAt(ProgramSource &program, uint64_t programOffset);
ResumePoint ResumePointAt(std::string_view program, uint64_t programOffset);

}  // namespace nccmd
