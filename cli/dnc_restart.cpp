/*
 * Plans a DNC restart of a program file from a chosen line, tool change or block, shows that plan,
 * and offers a command to go on after a run stops short. PlanFromOptions opens the program, reads
 * an optional --preamble file and calls nccmd::PlanRestart; it returns an exit status on refusal
 * and -1 on success. RestartRun::Prepare keeps the program and plan, prints the plan on stderr and
 * builds the stream reader that Read draws from, so Prepare must succeed before Read or
 * JournalNote. ShowRestart prints the same plan and the lines in stream order on stdout without
 * sending anything. OfferResume maps the bytes the controller took to a program line and prints a
 * dncctl command line that starts from there.
 */
#include "cli/dnc_restart.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/commands.h"
#include "journal/sha256.h"
#include "nccmd/program_lines.h"

namespace dncctl {

namespace {

bool OpenProgram(const std::string &path, std::unique_ptr<FileProgram> *program, std::string *error) {
    RegularFile file;
    if (!OpenRegularFile(path, &file, error)) return false;
    // Sizes up to INT32_MAX pass; one byte more is refused before anything is planned.
    if (file.size > uint64_t(INT32_MAX)) {
        *error = path + " is too large for the controller (2 GiB at most)";
        return false;
    }
    *program = std::make_unique<FileProgram>(std::move(file));
    return true;
}

// The --preamble file's lines; small, so read whole (at most 1 MiB).
bool ReadPreamble(const std::string &path, std::vector<std::string> *lines, std::string *error) {
    RegularFile file;
    if (!OpenRegularFile(path, &file, error)) return false;
    if (file.size > 1024 * 1024) {
        *error = path + " is too large for a preamble (1 MiB at most)";
        return false;
    }
    // The buffer has the size seen at open, so a short or failed read means the file shrank or
    // could not be read, and the preamble is refused rather than cut.
    std::string text(file.size, '\0');
    const int64_t got = ReadFully(file.file, text.data(), text.size());
    if (got < 0 || size_t(got) != text.size()) {
        *error = "cannot read " + path + " to its end (did it change?)";
        return false;
    }
    for (const nccmd::ProgramLine &line : nccmd::SplitProgramLines(text)) lines->emplace_back(nccmd::LineText(text, line));
    return true;
}

std::string Where(const nccmd::RestartPlan &plan) {
    std::string where = "line " + std::to_string(plan.line) + " of " + std::to_string(plan.lineCount);
    for (size_t i = 0; i < plan.toolChanges.size(); ++i) {
        if (plan.toolChanges[i].line == plan.line) {
            where += " (tool change " + std::to_string(i + 1) + ", T" + plan.toolChanges[i].tool + ")";
        }
    }
    return where;
}

void PrintLines(FILE *out, const char *prefix, const std::vector<std::string> &lines) {
    for (const std::string &line : lines) std::fprintf(out, "%s  %s\n", prefix, line.c_str());
}

// The plan as the operator reads it before anything is sent: the restored
// state, the approach and the program from the restart line, apart.
// `prefix` starts each line ("dncctl: " on stderr).
void PrintPlan(FILE *out, const char *prefix, const std::string &path, const nccmd::RestartPlan &plan,
               nccmd::Retract retract) {
    std::fprintf(out, "%srestart %s from %s\n", prefix, path.c_str(), Where(plan).c_str());
    for (const nccmd::ScanWarning &w : plan.warnings) {
        std::fprintf(out, "%swarning: line %zu (%s): %s", prefix, w.line, w.text.c_str(), w.reason.c_str());
        if (w.more > 0) std::fprintf(out, " (and %zu more lines)", w.more);
        std::fprintf(out, "\n");
    }
    for (const std::string &note : plan.notes) std::fprintf(out, "%snote: %s\n", prefix, note.c_str());
    const std::vector<std::string> given = plan.LinesOf(nccmd::PreambleKind::kGiven);
    // When every preamble line is of the given kind, it came whole from --preamble; otherwise it
    // is shown as its restored and approach parts.
    if (!plan.preamble.empty() && given.size() == plan.preamble.size()) {
        std::fprintf(out, "%spreamble (from --preamble, %zu lines):\n", prefix, given.size());
        PrintLines(out, prefix, given);
    } else if (!plan.preamble.empty()) {
        std::fprintf(out, "%srestored state:\n", prefix);
        PrintLines(out, prefix, plan.LinesOf(nccmd::PreambleKind::kRestored));
        std::fprintf(out, "%sapproach (retract %s):\n", prefix, nccmd::RetractName(retract));
        PrintLines(out, prefix, plan.LinesOf(nccmd::PreambleKind::kApproach));
    } else {
        std::fprintf(out, "%sno preamble\n", prefix);
    }
    std::fprintf(out, "%sfrom line %zu:\n", prefix, plan.line);
    // Only up to three program lines are printed; min keeps a shorter program from reading past
    // its end.
    PrintLines(out, prefix, {plan.programLines.begin(), plan.programLines.begin() + std::min<size_t>(3, plan.programLines.size())});
}

int Refuse(const nccmd::RestartPlan &plan, const std::string &path) {
    std::fprintf(stderr, "dncctl: cannot restart %s: %s; nothing was sent\n", path.c_str(), plan.message.c_str());
    // A program that is not text or cannot be read is a local problem (3); every other refusal is
    // a usage error (2).
    return plan.error == nccmd::RestartError::kNotText || plan.error == nccmd::RestartError::kReadFailed ? kExitLocal
                                                                                                         : kExitUsage;
}

// Opens the program, reads the preamble file and plans; the exit status of
// a refusal, or -1.
int PlanFromOptions(const CliOptions &o, std::unique_ptr<FileProgram> *program, nccmd::RestartPlan *plan) {
    const std::string &path = o.arguments[0];
    std::string error;
    if (!OpenProgram(path, program, &error)) {
        std::fprintf(stderr, "dncctl: %s\n", error.c_str());
        return kExitLocal;
    }
    nccmd::RestartRequest request;
    request.from = *o.restart.from;
    request.number = o.restart.number;
    request.retract = o.restart.retract;
    if (!o.restart.preambleFile.empty()) {
        std::vector<std::string> lines;
        if (!ReadPreamble(o.restart.preambleFile, &lines, &error)) {
            std::fprintf(stderr, "dncctl: %s\n", error.c_str());
            return kExitLocal;
        }
        request.preamble = std::move(lines);
    }
    *plan = nccmd::PlanRestart(**program, request);
    // -1 tells the caller to go on with the plan; any other value is already an exit status.
    return plan->Ok() ? -1 : Refuse(*plan, path);
}

}  // namespace

std::string ShellQuoted(const std::string &word) {
    // A word made only of these characters is printed bare; an empty word or any other character
    // gets single quotes, with each quote inside written as '\'' so that it's becomes 'it'\''s'.
    const bool plain = !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                               "0123456789@%+=:,./_-") == std::string::npos;
    if (plain) return word;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string LinkOptionsText(const CliOptions &o) {
    std::string text;
    if (o.link == LinkChoice::kSerial) {
        text = "--serial " + ShellQuoted(o.serialDevice) + " --baud " + ShellQuoted(o.baud);
    } else {
        text = "--udp " + ShellQuoted(o.udpHost + ":" + std::to_string(o.udpPort));
    }
    text += " --id " + std::to_string(o.id);
    // The timeout and retries appear only when they were given, so the printed command uses the
    // same link settings as this run.
    if (o.timeoutMs) text += " --timeout " + std::to_string(*o.timeoutMs);
    if (o.retries) text += " --retries " + std::to_string(*o.retries);
    return text;
}

int RestartRun::Prepare(const CliOptions &o) {
    // A status of zero or more is a refusal or local error, returned as is with nothing printed.
    if (const int status = PlanFromOptions(o, &program_, &plan_); status >= 0) return status;
    PrintPlan(stderr, "dncctl: ", o.arguments[0], plan_, o.restart.retract);
    // The reader works on plan_ and *program_, both held by this object for as long as the stream
    // is used.
    stream_ = std::make_unique<nccmd::RestartStreamReader>(plan_, *program_);
    return -1;
}

bool RestartRun::Read(uint8_t *buffer, size_t n) {
    // On a failed read nothing is recorded in sent_, so only bytes handed out are counted.
    if (!stream_->Read(buffer, n)) return false;
    sent_.Add(buffer, n);
    return true;
}

std::string RestartRun::JournalNote() const {
    const std::string_view preamble = plan_.PreambleText();
    return "restart from line " + std::to_string(plan_.line) + ", preamble sha256 " +
           journal::Sha256Hex(preamble.data(), preamble.size());
}

int ShowRestart(const CliOptions &o) {
    std::unique_ptr<FileProgram> program;
    nccmd::RestartPlan plan;
    if (const int status = PlanFromOptions(o, &program, &plan); status >= 0) return status;
    PrintPlan(stdout, "", o.arguments[0], plan, o.restart.retract);
    // Opening lines, then the preamble, then the program from the restart line: the order the
    // stream sends them.
    std::vector<std::string> sent = plan.openingLines;
    for (const nccmd::PreambleLine &line : plan.preamble) sent.push_back(line.text);
    sent.insert(sent.end(), plan.programLines.begin(), plan.programLines.end());
    std::printf("sent in this order, %llu bytes (lines end in %s), the first %zu lines:\n",
                static_cast<unsigned long long>(plan.StreamSize()),
                plan.lineEnding == "\r\n" ? "CR LF" : plan.lineEnding == "\r" ? "CR" : "LF", sent.size());
    PrintLines(stdout, "", sent);
    // This note is printed only when the first opening line starts with '%'.
    if (!sent.empty() && !plan.openingLines.empty() && plan.openingLines[0].starts_with('%')) {
        std::printf("(the first '%%' goes to the controller as CR)\n");
    }
    std::printf("nothing was sent\n");
    // A failed flush of stdout counts as a local error, since the shown plan may be incomplete.
    return std::fflush(stdout) == 0 ? kExitOk : kExitLocal;
}

void OfferResume(const CliOptions &o, RestartRun *restart, uint64_t streamTaken) {
    const std::string &path = o.arguments[0];
    uint64_t programTaken = streamTaken;
    std::unique_ptr<FileProgram> own;
    nccmd::ProgramSource *program = nullptr;
    if (restart != nullptr) {
        // Bytes of the opening and preamble leave the restart line to do.
        const nccmd::RestartPlan &plan = restart->Plan();
        // ProgramOffsetOf turns a byte count of the whole stream into a program offset; max keeps
        // it from going below programOffset, so a stop inside the opening or preamble resumes at
        // the restart line itself.
        programTaken = std::max(plan.ProgramOffsetOf(streamTaken), plan.programOffset);
        program = &restart->Program();
    } else {
        std::string error;
        // Without a restart, a run that took no bytes offers nothing, and a program that can no
        // longer be opened is silently skipped.
        if (streamTaken == 0 || !OpenProgram(path, &own, &error)) return;
        program = own.get();
    }
    const nccmd::ResumePoint point = nccmd::ResumePointAt(*program, programTaken);
    if (point.line == 0) return;
    std::string again = "dncctl " + LinkOptionsText(o) + " dnc " + ShellQuoted(path);
    // Machine zero is left out of the printed command; any other retract is repeated by name.
    if (o.restart.retract != nccmd::Retract::kMachineZero) {
        again += std::string(" --retract ") + nccmd::RetractName(o.restart.retract);
    }
    std::fprintf(stderr,
                 "dncctl: the controller took %s up to line %zu; it may not have machined all it took.\n"
                 "dncctl: to go on: %s --from-line %zu",
                 path.c_str(), point.line, again.c_str(), point.line);
    // The tool change is offered as a second way in only when ResumePointAt found one.
    if (point.toolChange > 0) {
        std::fprintf(stderr, ", or --from-tool %zu (the tool change on line %zu)", point.toolChange,
                     point.toolChangeLine);
    }
    std::fprintf(stderr, "\n");
}

}  // namespace dncctl
