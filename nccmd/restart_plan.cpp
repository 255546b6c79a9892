/*
 * Plans a restart of an NC program at a chosen line in two streamed passes. SurveyProgram reads
 * the whole program once for its size, line ending, opening, tool changes and matching block
 * numbers; ChooseRestartLine turns the request into one line. The source is then rewound and
 * FollowToRestartLine replays the modal state up to that line, gathering warnings, the opening, a
 * preview and, when the restart is refused, the nearest lines that would not be. SetPreamble then
 * builds and checks the preamble, and every refusal goes through one path that clears the preamble
 * text.
 */
#include "nccmd/restart_stream.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>

#include "nccmd/program_lines.h"

namespace nccmd {

namespace {

// Kept for the dialog's list; the count goes on past it.
constexpr size_t kListedToolChanges = 1000;
// Distinct warning reasons kept; more lines with a kept reason only count.
constexpr size_t kWarningReasons = 200;

// An empty list counts as blank, and so does a line of only spaces, tabs, CR, VT or FF.
bool AllBlank(const std::vector<std::string> &lines) {
    for (const std::string &line : lines) {
        if (line.find_first_not_of(" \t\r\v\f") != std::string::npos) return false;
    }
    return true;
}

// Why a preamble line cannot be sent, "" when it can.
std::string PreambleLineProblem(const std::string &line) {
    // The checks run in this order, so a line holding both '%' and a control byte is reported for
    // the '%'.
    if (line.find('%') != std::string::npos) return "a '%' there would end the program on the controller";
    if (const std::string why = NotTextReason(line); !why.empty()) return why;
    // NotTextReason lets CR and LF through, so line breaks need this check of their own.
    if (line.find_first_of("\r\n") != std::string::npos) return "it holds a line break";
    return "";
}

std::string LineName(const Unknown &u) { return "line " + std::to_string(u.line) + " (" + u.text + ")"; }

// What the first pass learns: the restart line and the program's shape.
struct Survey {
    // Number of the last line read, which is the program's line count.
    size_t lines = 0;
    size_t openingLines = 0;
    // Bytes read to the end, taken from the reader's final offset.
    uint64_t size = 0;
    std::string notText;
    std::string ending;
    bool failed = false;
    std::vector<ToolChange> toolChanges;
    // Counts every tool change; toolChanges keeps only the first kListedToolChanges.
    size_t toolChangeCount = 0;
    // Line of the requested tool change; 0 when the program has fewer.
    size_t restartLine = 0;
    Unknown countBrokenBefore;  // for a tool change: a call before it
    // The first ten lines whose block number matches; blockLineCount counts all of them.
    std::vector<size_t> blockLines;
    size_t blockLineCount = 0;
};

Survey SurveyProgram(ProgramSource &program, const RestartRequest &request) {
    Survey survey;
    // A failed rewind or read sets failed; the other fields are then incomplete.
    if (!program.Rewind()) {
        survey.failed = true;
        return survey;
    }
    LineReader reader(program);
    SourceLine line;
    ModalState calls;  // followed only for the calls that break the tool change count
    bool openingDone = false;
    while (reader.Next(&line)) {
        const NcBlock block = BlockOfLine(line);
        // The opening is settled by the first line that decides it: a non-word or optional block
        // ends it, and a word block ends it, counting its line when its first word is O. A kWords
        // block without words leaves it open, so a tape mark, a wordless kWords block and "O1000"
        // give 3.
        if (!openingDone) {
            if (line.number == 1 && block.kind == BlockKind::kTapeMark) {
                survey.openingLines = 1;
            } else if (block.kind != BlockKind::kWords || block.optional) {
                openingDone = true;
            } else if (!block.words.empty()) {
                if (block.words[0].letter == 'O') survey.openingLines = line.number;
                openingDone = true;
            }
        }
        if (FactsOfBlock(block).toolChange) {
            ++survey.toolChangeCount;
            std::string tool = "?";
            for (const NcWord &w : block.words) {
                // The last T word of the block wins; a T given by a macro reads as "?".
                if (w.letter == 'T') tool = w.Macro() ? "?" : w.number;
            }
            // Without a readable T on the change line, the tool selected earlier in calls is
            // named, if any.
            if (tool == "?" && !calls.selectedTool.empty()) tool = calls.selectedTool;
            if (survey.toolChanges.size() < kListedToolChanges) survey.toolChanges.push_back({line.number, tool});
            if (request.from == RestartFrom::kToolChange &&
                survey.toolChangeCount == static_cast<unsigned long long>(request.number)) {
                survey.restartLine = line.number;
                // The state here is that before this line, because ApplyLine runs only after these
                // checks.
                survey.countBrokenBefore = calls.countBroken;
            }
        }
        if (request.from == RestartFrom::kBlockNumber && !block.words.empty() && block.words[0].letter == 'N') {
            const std::string &digits = block.words[0].number;
            // Only an all-digit first N word counts, compared by value: N0010 matches number 10.
            if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos &&
                std::strtoll(digits.c_str(), nullptr, 10) == request.number) {
                if (survey.blockLines.size() < 10) survey.blockLines.push_back(line.number);
                ++survey.blockLineCount;
            }
        }
        ApplyLine(block, line.text, line.number, &calls);
        survey.lines = line.number;
    }
    survey.failed = reader.Failed();
    survey.size = reader.Offset();
    survey.notText = reader.NotText();
    // CR LF is used when no line had an ending.
    survey.ending = reader.FirstEnding().empty() ? "\r\n" : reader.FirstEnding();
    return survey;
}

struct Refusal {
    RestartError error = RestartError::kNone;
    std::string message;
};
Refusal Refuse(RestartError error, std::string message) { return {error, std::move(message)}; }

// Why a restart at the start of a line with `facts` after `s` is refused,
// leaving out the wait for a G43 after a tool change (that needs the lines
// after it). `given`: the operator gives the whole preamble.
Refusal WhyRefused(const ModalState &s, const RestartLineFacts &facts, size_t line, bool given) {
    const std::string at = "line " + std::to_string(line);
    // Compensation and canned cycles refuse even with a given preamble; every later check is
    // skipped when the operator gives it. Codes are held times ten, so 410 and 420 are G41 and
    // G42.
    if (s.comp == 410 || s.comp == 420) {
        return {RestartError::kInCompensation,
                at + " is inside cutter compensation (" + CodeText('G', s.comp) + " from line " +
                    std::to_string(s.compLine) + "): a restart there would start the compensated path anew"};
    }
    if (s.InCycle()) {
        return {RestartError::kInCycle, at + " is inside a canned cycle (" + CodeText('G', s.cycle) + " from line " +
                                            std::to_string(s.cycleLine) +
                                            ", not cancelled before it): its holes would be drilled as plain moves"};
    }
    if (given) return {};
    const auto unknown = [](std::string what) { return Refusal{RestartError::kStateUnknown, std::move(what)}; };
    if (!s.frame.Known()) {
        return unknown("where the tool is cannot be known after " + LineName(s.frame) + ": " + s.frame.why);
    }
    for (int g = 0; g < kGroupCount; ++g) {
        // A tool change line sets the tool itself, so an unknown tool group does not matter there.
        if (g == kToolGroup && facts.toolChange) continue;
        if (!s.lost[g].Known()) {
            return unknown(std::string(GroupName(Group(g))) + " not known after " + LineName(s.lost[g]) +
                           ": " + s.lost[g].why);
        }
    }
    // G43 or G44 in force without an H number leaves the offset value unknown.
    if ((s.length == 430 || s.length == 440) && s.h.empty()) {
        return unknown("the tool length offset is not known: " + CodeText('G', s.length) + " came without an H number");
    }
    // A restart at a tool change stays up until the change: where the
    // last tool was does not matter there.
    if (facts.toolChange) return {};
    static const char axes[] = "XYZ";
    for (int i = 0; i < 3; ++i) {
        const AxisPlace &axis = s.axes[i];
        if (axis.kind == AxisPlace::kLost) {
            return unknown(std::string("where the tool is (") + axes[i] + ") is not known after " + LineName(axis.lost) +
                           ": " + axis.lost.why);
        }
    }
    // With Z known but X or Y not, the approach would come down over an unknown place; X is named
    // when both are missing.
    if (s.axes[2].kind == AxisPlace::kKnown &&
        (s.axes[0].kind != AxisPlace::kKnown || s.axes[1].kind != AxisPlace::kKnown)) {
        return unknown("the tool is down at Z" + NcNumber(s.axes[2].value) + " but where it is over the part (" +
                       std::string(s.axes[0].kind != AxisPlace::kKnown ? "X" : "Y") +
                       ") is not known: the approach cannot come down over the restart point");
    }
    return {};
}

bool HasLengthWord(const NcBlock &block) {
    // G43 and G44 give a length offset and G49 cancels it; any of them settles a pending one.
    return block.Has('G', 430) || block.Has('G', 440) || block.Has('G', 490);
}

// The restart line the request names; a refusal when there is none.
Refusal ChooseRestartLine(const Survey &survey, const RestartRequest &request, RestartPlan *plan) {
    const std::string count = std::to_string(request.number);
    switch (request.from) {
    case RestartFrom::kLine:
        if (request.number < 1) return Refuse(RestartError::kNoSuchLine, "lines are numbered from 1");
        // request.number is at least 1 here, so the unsigned cast cannot wrap.
        if (static_cast<unsigned long long>(request.number) > survey.lines) {
            return Refuse(RestartError::kNoSuchLine, "line " + count + " is past the program's end (it has " +
                                                         std::to_string(survey.lines) + " lines)");
        }
        plan->line = static_cast<size_t>(request.number);
        break;
    case RestartFrom::kToolChange:
        if (survey.restartLine == 0) {
            return Refuse(RestartError::kNoSuchToolChange,
                          "the program has no tool change " + count + " (it has " +
                              std::to_string(survey.toolChangeCount) + ", lines with M06)");
        }
        // plan->line is set before the count check so that its message can name the line of that
        // tool change.
        plan->line = survey.restartLine;
        if (!survey.countBrokenBefore.Known()) {
            return Refuse(RestartError::kToolCountUnknown,
                          "tool changes cannot be counted past " + LineName(survey.countBrokenBefore) + ": " +
                              survey.countBrokenBefore.why + "; restart from a line number (tool change " + count +
                              " of the file is line " + std::to_string(plan->line) + ")");
        }
        break;
    case RestartFrom::kBlockNumber:
        if (survey.blockLineCount == 0) return Refuse(RestartError::kNoSuchBlock, "the program has no block N" + count);
        if (survey.blockLineCount > 1) {
            std::string where;
            // Lists up to ten lines, with ", ..." when more matched, as in "12, 40, ...".
            for (size_t line : survey.blockLines) where += (where.empty() ? "" : ", ") + std::to_string(line);
            if (survey.blockLineCount > survey.blockLines.size()) where += ", ...";
            return Refuse(RestartError::kBlockNumberRepeats,
                          "block N" + count + " is on several lines (" + where + "): choose one by its line number");
        }
        plan->line = survey.blockLines.front();
        break;
    }

    return {};
}

// What of the skipped lines is not restored, by reason: the first line
// with it and how many more.
class WarningList {
public:
    explicit WarningList(std::vector<ScanWarning> *warnings) : warnings_(*warnings) {}
    // Lines with an empty reason add nothing; a kept reason counts the line in more, and once
    // kWarningReasons reasons are kept a new reason is dropped with its lines.
    void Add(const SourceLine &line, const std::string &reason) {
        if (reason.empty()) return;
        const auto found = index_.find(reason);
        if (found != index_.end()) {
            ++warnings_[found->second].more;
        } else if (warnings_.size() < kWarningReasons) {
            index_[reason] = warnings_.size();
            warnings_.push_back({static_cast<size_t>(line.number), line.text, reason, 0});
        }
    }

private:
    std::vector<ScanWarning> &warnings_;
    std::map<std::string, size_t> index_;
};

// The last line before the restart line a restart is not refused at. A
// line inside the wait for a tool's G43 counts only once the wait turns
// out to have none to wait for (the next tool change or G49 comes first).
class NearestBefore {
public:
    void See(const ModalState &s, const NcBlock &block, const RestartLineFacts &here, bool safe, size_t line) {
        if (s.lengthPendingSince != 0 && (here.toolChange || block.Has('G', 490))) {
            last_ = std::max(last_, lastIgnoringWait_);
        }
        if (!safe) return;
        lastIgnoringWait_ = line;
        if (s.lengthPendingSince == 0 || here.toolChange || HasLengthWord(block)) last_ = line;
    }
    size_t Line() const { return last_; }

private:
    size_t last_ = 0, lastIgnoringWait_ = 0;
};

struct Followed {
    Refusal refusal;
    RestartLineFacts facts;  // of the restart line
    bool failed = false;
};

// Second pass: the state at the start of the restart line, the warnings
// before it, the opening and the preview, and past it as far as a refusal
// needs (the G43 a tool change waits for, the nearest line after).
Followed FollowToRestartLine(ProgramSource &program, const Survey &survey, bool given, RestartPlan *out) {
    RestartPlan &plan = *out;
    Followed followed;
    Refusal &refusal = followed.refusal;
    // A restart inside the opening is never refused here.
    const bool inOpening = plan.line <= survey.openingLines;
    WarningList warnings(&plan.warnings);
    NearestBefore before;
    LineReader reader(program);
    SourceLine line;
    ModalState s;
    bool waitResolved = false;  // past the restart line: the G43 wait ended
    // skippedHash lags one line behind the reader, so at the restart line it covers exactly the
    // bytes before it.
    uint64_t skippedHash = reader.Hash();
    while (reader.Next(&line)) {
        const NcBlock block = BlockOfLine(line);
        const RestartLineFacts here = FactsOfBlock(block);
        const bool opening = line.number <= survey.openingLines;
        if (line.number < plan.line) {
            // Opening lines are never offered as restart points.
            const bool safe = !opening && WhyRefused(s, here, line.number, given).error == RestartError::kNone;
            before.See(s, block, here, safe, line.number);
        } else if (line.number == plan.line) {
            followed.facts = here;
            // s is still the state before this line, because ApplyLine runs at the loop's end.
            plan.state = s;
            plan.programOffset = line.offset;
            plan.skippedHash = skippedHash;
            if (!inOpening) refusal = WhyRefused(s, here, line.number, given);
            // No wait is open when the restart is in the opening or the line changes the tool,
            // sets or cancels the length offset, or none was pending; otherwise later lines decide
            // whether a G43 follows.
            waitResolved = inOpening || here.toolChange || s.lengthPendingSince == 0 || HasLengthWord(block);
        }
        if (line.number >= plan.line) {
            if (plan.programLines.size() < kPreviewProgramLines) plan.programLines.push_back(line.text);
            if (!waitResolved && line.number > plan.line) {
                // The wait for the length offset: its G43 comes before the
                // next tool change, or there is none to wait for.
                if (here.toolChange) {
                    waitResolved = true;
                } else if (block.Has('G', 430) || block.Has('G', 440)) {
                    waitResolved = true;
                    if (refusal.error == RestartError::kNone) {
                        refusal = {RestartError::kBeforeLengthOffset,
                                   "line " + std::to_string(plan.line) + " is between the tool change on line " +
                                       std::to_string(plan.state.lengthPendingSince) + " and its length offset (" +
                                       line.text + ", line " + std::to_string(line.number) +
                                       "): the tool would cut without it"};
                        plan.safeAfter = line.number;
                    }
                } else if (HasLengthWord(block)) {
                    waitResolved = true;
                }
            }
            // The nearest line after a refused one where a restart goes.
            const bool wanted = refusal.error != RestartError::kNone && plan.safeAfter == 0;
            // Lines inside a length wait are passed over, as NearestBefore does before the restart
            // line.
            if (wanted && line.number > plan.line &&
                (s.lengthPendingSince == 0 || here.toolChange || HasLengthWord(block)) &&
                WhyRefused(s, here, line.number, given).error == RestartError::kNone) {
                plan.safeAfter = line.number;
            }
            // Reading stops once the wait is settled, any offer needed after is found and the
            // preview is full; otherwise it goes on to the program's end.
            if (waitResolved && (refusal.error == RestartError::kNone || plan.safeAfter != 0) &&
                plan.programLines.size() >= kPreviewProgramLines) {
                break;
            }
        }
        if (line.number <= survey.openingLines) {
            if (line.number < plan.line) plan.openingLines.push_back(line.text);
            // Ends as the byte after the last opening line, its ending included.
            plan.openingBytes = line.End();
        }
        const std::string reason = ApplyLine(block, line.text, line.number, &s);
        // Only skipped lines can lose state, so only they give warnings.
        if (line.number < plan.line) warnings.Add(line, reason);
        skippedHash = reader.Hash();
    }
    followed.failed = reader.Failed();
    // For a restart inside the opening, only the opening bytes before the restart line are kept.
    plan.openingBytes = std::min(plan.openingBytes, plan.programOffset);
    // A nearest line before is offered only along with a refusal.
    plan.safeBefore = refusal.error == RestartError::kNone ? 0 : before.Line();
    return followed;
}

// A refusal's text with the lines offered instead.
std::string WithOffers(const Refusal &refusal, const RestartPlan &plan) {
    std::string message = refusal.message;
    std::string offer;
    if (plan.safeBefore != 0) offer = "line " + std::to_string(plan.safeBefore);
    if (plan.safeAfter != 0) offer += (offer.empty() ? "line " : " or line ") + std::to_string(plan.safeAfter);
    if (!offer.empty()) message += "; the nearest lines to restart from: " + offer;
    if (refusal.error == RestartError::kStateUnknown) message += "; or give the whole preamble yourself";
    return message;
}

// The preamble to send, computed or given, and its text; a refusal when
// it cannot be sent.
Refusal SetPreamble(const RestartRequest &request, const RestartLineFacts &facts, bool inOpening, RestartPlan *out) {
    RestartPlan &plan = *out;
    const bool given = request.preamble.has_value();
    // A tool is in use when the state names one and the restart line does not change it.
    plan.toolInUse = !facts.toolChange && !plan.state.tool.empty();
    // No preamble is computed inside the opening.
    if (!inOpening) plan.computedPreamble = BuildPreamble(plan.state, facts, request.retract);
    if (facts.toolChange && !inOpening) {
        plan.notes.push_back("line " + std::to_string(plan.line) +
                             " changes the tool itself: the preamble restores the spindle and coolant but leaves "
                             "the change to it, and the approach stays up");
    }
    if (given) {
        plan.notes.push_back("the preamble is yours: the computed one is shown only to compare");
        // A given preamble replaces the computed one line by line; the computed one stays in
        // computedPreamble for comparison.
        for (const std::string &text : *request.preamble) plan.preamble.push_back({PreambleKind::kGiven, text});
    } else {
        plan.preamble = plan.computedPreamble;
    }
    std::vector<std::string> texts;
    for (const PreambleLine &p : plan.preamble) texts.push_back(p.text);
    for (size_t i = 0; i < texts.size(); ++i) {
        // The first bad line refuses, numbered from 1 in the message.
        if (const std::string why = PreambleLineProblem(texts[i]); !why.empty()) {
            return Refuse(RestartError::kBadPreamble, "preamble line " + std::to_string(i + 1) + ": " + why);
        }
    }
    const bool blank = AllBlank(texts);
    // Only a blank preamble may go with a restart in the opening, since it would come before the
    // program number.
    if (!blank && inOpening) {
        return Refuse(RestartError::kBadPreamble, "line " + std::to_string(plan.line) +
                                                      " is in the program's opening: a preamble there would "
                                                      "come before its program number");
    }
    // A blank preamble while a tool is in use needs the operator's confirmation; a tool held as
    // "?" is named "a tool".
    if (blank && plan.toolInUse && !request.emptyPreambleConfirmed) {
        const std::string tool = plan.state.tool == "?" ? "a tool" : "T" + plan.state.tool;
        return Refuse(RestartError::kEmptyPreamble,
                      "the preamble is empty, but " + tool + " is in use from the tool change on line " +
                          std::to_string(plan.state.toolChangeLine) + "; the rest of the program expects it");
    }
    // Each preamble line, the last included, ends with the program's line ending.
    for (const std::string &text : texts) plan.preambleText += text + plan.lineEnding;
    // The stream size is checked against INT32_MAX only once the preamble text is set.
    if (plan.StreamSize() > uint64_t(INT32_MAX)) {
        return Refuse(RestartError::kTooLarge, "the restart stream is larger than 2 GiB");
    }
    return {};
}

}  // namespace

RestartPlan PlanRestart(std::string_view program, const RestartRequest &request) {
    StringProgram source(program);
    return PlanRestart(source, request);
}

RestartPlan PlanRestart(ProgramSource &program, const RestartRequest &request) {
    RestartPlan plan;
    // A refused plan keeps what was gathered so far, with error and message set and its preamble
    // text cleared.
    auto refuse = [&plan](const Refusal &refusal) {
        plan.error = refusal.error;
        plan.message = refusal.message;
        plan.preambleText.clear();
        return plan;
    };
    const Survey survey = SurveyProgram(program, request);
    // A read failure is reported before a not-text program, and both before any restart line is
    // chosen.
    if (survey.failed) return refuse(Refuse(RestartError::kReadFailed, "the program could not be read to its end"));
    if (!survey.notText.empty()) return refuse(Refuse(RestartError::kNotText, "not a text program: " + survey.notText));
    plan.lineCount = survey.lines;
    plan.toolChanges = survey.toolChanges;
    plan.toolChangeCount = survey.toolChangeCount;
    plan.programSize = survey.size;
    plan.lineEnding = survey.ending;
    if (const Refusal no = ChooseRestartLine(survey, request, &plan); no.error != RestartError::kNone) return refuse(no);
    // The second pass needs the source from its first byte again.
    if (!program.Rewind()) return refuse(Refuse(RestartError::kReadFailed, "the program could not be read again"));
    const Followed followed = FollowToRestartLine(program, survey, request.preamble.has_value(), &plan);
    if (followed.failed) return refuse(Refuse(RestartError::kReadFailed, "the program could not be read to its end"));
    if (followed.refusal.error != RestartError::kNone) {
        return refuse(Refuse(followed.refusal.error, WithOffers(followed.refusal, plan)));
    }
    const bool inOpening = plan.line <= survey.openingLines;
    if (const Refusal no = SetPreamble(request, followed.facts, inOpening, &plan); no.error != RestartError::kNone) {
        return refuse(no);
    }
    return plan;
}

}  // namespace nccmd
