/*
 * Turns a job, a machine view and a backup record into the JSON objects the API returns. Empty
 * strings become JSON null through OrNull, and unset optionals become null, so a client sees null
 * rather than "" for anything not yet known. A job's result appears only once the job has ended.
 * Stored restart and diff texts are parsed back into nested JSON rather than passed on as strings.
 */
#include "dncd/api_json.h"

namespace dncd {

namespace {

// An empty string counts as "not set": a job with no name gives "name": null, never "name": "".
nlohmann::json OrNull(const std::string &text) { return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text); }

}  // namespace

nlohmann::json JobJson(const Job &job, std::optional<double> rate) {
    nlohmann::json j = {
        {"id", job.id},
        {"machine", job.machine},
        {"kind", job.kind},
        {"remote", OrNull(job.remote)},
        {"name", OrNull(job.name)},
        {"state", job.state},
        {"progress", {{"done", job.progressDone}, {"total", job.progressTotal}}},
        {"rate", rate ? nlohmann::json(*rate) : nlohmann::json(nullptr)},
        {"result", nullptr},
        {"bytes", job.bytes},
        {"sha256", OrNull(job.sha256)},
        {"verify", job.verify ? nlohmann::json(*job.verify) : nlohmann::json(nullptr)},
        {"force", job.force},
        {"restart", nullptr},
        {"retract", OrNull(job.retract)},
        {"origin", job.origin},
        {"created", job.created},
        {"started", OrNull(job.started)},
        {"ended", OrNull(job.ended)},
    };
    // While a job is still queued or running, "result" stays null even if a result is already
    // stored, so a client never sees a result for an unfinished job.
    if (job.result && job.Ended()) {
        j["result"] = {{"code", job.result->code},
                       {"text", job.result->text},
                       {"advice", OrNull(job.result->advice)},
                       {"exit", job.result->exitStatus}};
    }
    // With allow_exceptions false, text that does not parse yields a discarded value instead of
    // throwing, so one bad stored record cannot make the whole answer fail.
    if (!job.restartJson.empty()) j["restart"] = nlohmann::json::parse(job.restartJson, nullptr, false);
    return j;
}

nlohmann::json MachineJson(const Service::MachineView &view) {
    const Machine &m = view.machine;
    // Only one link's fields carry values: a "udp" machine shows address, port and wait_ms with
    // device and baud null, and any other link shows the reverse.
    const bool udp = m.link == "udp";
    const MachineState &s = view.state;
    return {
        {"name", m.name},
        {"link", m.link},
        {"address", udp ? nlohmann::json(m.address) : nlohmann::json(nullptr)},
        {"port", udp ? nlohmann::json(m.port) : nlohmann::json(nullptr)},
        {"wait_ms", udp ? nlohmann::json(m.waitMs) : nlohmann::json(nullptr)},
        {"device", udp ? nlohmann::json(nullptr) : nlohmann::json(m.device)},
        {"baud", udp ? nlohmann::json(nullptr) : nlohmann::json(m.baud)},
        {"device_id", m.deviceId},
        {"backup_at", OrNull(m.backupAt)},
        {"line", m.Line()},
        {"state",
         {{"online", s.online ? nlohmann::json(*s.online) : nlohmann::json(nullptr)},
          {"abnormal_code", s.abnormalCode ? nlohmann::json(*s.abnormalCode) : nlohmann::json(nullptr)},
          {"abnormal_text", OrNull(s.abnormalText)},
          {"checked", OrNull(s.checked)},
          {"since", OrNull(s.since)}}},
        {"job", view.job ? nlohmann::json(*view.job) : nlohmann::json(nullptr)},
        {"queued", view.queued},
    };
}

nlohmann::json BackupJson(const BackupRecord &b) {
    nlohmann::json diff = nullptr;
    // A first backup stores no diff text, so its "diff" stays null; other text is parsed as in
    // JobJson, without throwing.
    if (!b.diffJson.empty()) diff = nlohmann::json::parse(b.diffJson, nullptr, false);
    return {{"job", b.job},         {"folder", b.folder}, {"created", b.created},
            {"files", b.files},     {"bytes", b.bytes},   {"diff", diff}};
}

}  // namespace dncd
