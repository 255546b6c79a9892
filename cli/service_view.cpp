/*
 * Reads the service's job and machine JSON into JobView and MachineView, and turns them into exit
 * statuses, messages and the aligned table rows of the jobs and machines commands. Reading goes
 * through four small accessors. They return an empty string, nullopt, zero or a null object
 * whenever a key is missing or holds the wrong type, and every string is escaped with
 * PrintableName. The row functions pad each field with Column to the width used in the matching
 * heading, so a heading and its rows must change together.
 */
#include "cli/service_view.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <regex>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/remote_tree.h"
#include "nccmd/result_texts.h"
#include "platform/calendar.h"

namespace dncctl {

namespace {

using nlohmann::json;

std::string Text(const json &object, const char *key) {
    const auto at = object.find(key);
    return at != object.end() && at->is_string() ? PrintableName(at->get<std::string>()) : std::string();
}

std::optional<int64_t> Whole(const json &object, const char *key) {
    const auto at = object.find(key);
    // Only integer JSON numbers count; 3.0 or "3" reads as absent.
    if (at == object.end() || !at->is_number_integer()) return std::nullopt;
    return at->get<int64_t>();
}

uint64_t Count(const json &object, const char *key) {
    const auto value = Whole(object, key);
    return value && *value > 0 ? uint64_t(*value) : 0;
}

const json &Member(const json &object, const char *key) {
    // A static null value lets the function return a reference in every case; callers test it with
    // is_object.
    static const json none;
    const auto at = object.find(key);
    return at != object.end() && at->is_object() ? *at : none;
}

// Pads to `width` terminal columns (one per character, as dncctl log).
std::string Column(const std::string &text, size_t width) {
    size_t columns = 0;
    // A byte of the form 10xxxxxx continues a UTF-8 character, so each character counts once: "é",
    // two bytes, takes one column. Text wider than width is not cut.
    for (const char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return text + std::string(columns < width ? width - columns : 0, ' ');
}

std::string Kib(uint64_t bytes) {
    const double kib = double(bytes) / 1024.0;
    // A non-zero size below 0.05 KiB would print as 0.0 KiB, so 20 bytes (0.02 KiB) shows as "<0.1
    // KiB" instead; zero still prints 0.0 KiB.
    if (kib > 0 && kib < 0.05) return "<0.1 KiB";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f KiB", kib);
    return text;
}

// The DNC run's abnormal-state text without its code.
bool IsAbnormalText(const std::string &text) {
    std::string prefix = nccmd::DncAbnormalText(0);
    // The text for code 0 loses its last character, leaving a prefix that the text of any code
    // starts with.
    prefix.pop_back();
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

JobView ReadJob(const json &j) {
    JobView job;
    if (!j.is_object()) return job;
    job.id = Whole(j, "id").value_or(0);
    job.machine = Text(j, "machine");
    job.kind = Text(j, "kind");
    job.remote = Text(j, "remote");
    job.name = Text(j, "name");
    job.state = Text(j, "state");
    const json &progress = Member(j, "progress");
    if (progress.is_object()) {
        job.done = Count(progress, "done");
        job.total = Count(progress, "total");
    }
    const json &result = Member(j, "result");
    if (result.is_object()) {
        job.code = Whole(result, "code");
        job.text = Text(result, "text");
        job.advice = Text(result, "advice");
    }
    // A negative byte count is left absent rather than wrapped to a huge unsigned value.
    if (const auto bytes = Whole(j, "bytes"); bytes && *bytes >= 0) job.bytes = uint64_t(*bytes);
    job.sha256 = Text(j, "sha256");
    job.created = Text(j, "created");
    job.started = Text(j, "started");
    job.ended = Text(j, "ended");
    return job;
}

MachineView ReadMachine(const json &j) {
    MachineView machine;
    if (!j.is_object()) return machine;
    machine.name = Text(j, "name");
    machine.line = Text(j, "line");
    machine.deviceId = Whole(j, "device_id");
    const json &state = Member(j, "state");
    if (state.is_object()) {
        if (const auto online = state.find("online"); online != state.end() && online->is_boolean()) {
            machine.online = online->get<bool>();
        }
        machine.abnormalCode = Whole(state, "abnormal_code");
        machine.abnormalText = Text(state, "abnormal_text");
        machine.checked = Text(state, "checked");
    }
    machine.job = Whole(j, "job");
    machine.queued = Whole(j, "queued").value_or(0);
    return machine;
}

bool JobEnded(const std::string &state) {
    return state == "done" || state == "failed" || state == "cancelled" || state == "interrupted";
}

int JobExitStatus(const JobView &job) {
    // The state is tried before the result text, so a cancelled job gets 130 whatever its text
    // says. A failed job whose text starts with none of the prefixes gets kExitController.
    if (job.state == "done") return kExitOk;
    if (job.state == "cancelled" || job.state == "interrupted") return kExitInterrupted;
    if (IsAbnormalText(job.text)) return kExitAbnormal;
    // A system name without --force: refused before anything was sent.
    if (job.text.rfind("refused:", 0) == 0) return kExitUsage;
    if (job.text.rfind("verify failed", 0) == 0) return kExitVerify;
    return kExitController;
}

std::string JobOutcomeLines(const JobView &job) {
    std::string lines = "dncctl: job " + std::to_string(job.id) + " " + (job.state.empty() ? "ended" : job.state);
    lines += job.text.empty() ? "\n" : ": " + job.text + "\n";
    if (!job.advice.empty()) lines += "dncctl: " + job.advice + "\n";
    return lines;
}

std::string LocalTimeOf(const std::string &iso) {
    // Only UTC times ending in Z match; a fractional second is accepted and dropped, and a time
    // with any other offset is returned as it is.
    static const std::regex shape(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d+)?Z)");
    std::smatch parts;
    if (!std::regex_match(iso, parts, shape)) return iso;
    using namespace std::chrono;
    const year_month_day date{year{std::stoi(parts[1])}, month{unsigned(std::stoi(parts[2]))},
                              day{unsigned(std::stoi(parts[3]))}};
    const int hour = std::stoi(parts[4]), minute = std::stoi(parts[5]), second = std::stoi(parts[6]);
    // A second of 60 is let through for a leap second; an impossible date such as the 30th of
    // February fails ok().
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return iso;
    const auto sinceEpoch = sys_days{date}.time_since_epoch() + hours{hour} + minutes{minute} + seconds{second};
    const std::time_t moment = std::time_t(duration_cast<seconds>(sinceEpoch).count());
    // Only the local half of CalendarTimes is used; if the call fails, the text stays as given.
    std::tm local{}, unused{};
    if (!platform::CalendarTimes(moment, &local, &unused)) return iso;
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string JobsHeading() {
    return Column("TIME", 21) + Column("JOB", 7) + Column("MACHINE", 12) + Column("KIND", 8) + Column("REMOTE", 22) +
           Column("SIZE", 12) + Column("SHA-256", 14) + Column("STATE", 12) + "RESULT\n";
}

std::string JobsRow(const JobView &job) {
    const std::string remote = !job.remote.empty() ? job.remote : job.name;
    std::string result = job.text;
    // While a job runs with a known total, the result column shows progress such as "512.0 KiB of
    // 2048.0 KiB" instead of the result text.
    if (job.state == "running" && job.total > 0) result = Kib(job.done) + " of " + Kib(job.total);
    return Column(LocalTimeOf(job.created), 21) + Column(std::to_string(job.id), 7) + Column(job.machine, 12) +
           Column(job.kind, 8) + Column(remote, 22) + Column(job.bytes ? Kib(*job.bytes) : "", 12) +
           Column(job.sha256.substr(0, 12), 14) + Column(job.state, 12) + result + "\n";
}

std::string MachinesHeading() {
    return Column("MACHINE", 12) + Column("LINE", 26) + Column("ID", 4) + Column("ONLINE", 8) + Column("CHECKED", 21) +
           Column("JOB", 7) + Column("QUEUED", 8) + "ABNORMAL\n";
}

std::string MachinesRow(const MachineView &m) {
    const std::string online = !m.online ? "?" : *m.online ? "yes" : "no";
    std::string abnormal;
    // 0 is a controller in order: only a code that means something shows.
    if (m.abnormalCode && *m.abnormalCode != 0) abnormal = std::to_string(*m.abnormalCode);
    if (!m.abnormalText.empty()) abnormal += (abnormal.empty() ? "" : " ") + m.abnormalText;
    return Column(m.name, 12) + Column(m.line, 26) + Column(m.deviceId ? std::to_string(*m.deviceId) : "", 4) +
           Column(online, 8) + Column(LocalTimeOf(m.checked), 21) + Column(m.job ? std::to_string(*m.job) : "-", 7) +
           Column(std::to_string(m.queued), 8) + abnormal + "\n";
}

}  // namespace dncctl
