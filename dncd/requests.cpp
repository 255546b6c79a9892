/*
 * Checks the JSON bodies the API receives for new machines and jobs, and turns them into Machine
 * and Job records. Each parser returns "" when the body is usable, or else the message to show.
 * The small field readers treat an absent key and a JSON null alike, and fill a field only when it
 * is present with the right type. ParseJob normalises the remote path with CheckRemote and decodes
 * uploaded content with DecodeBase64. For a DNC restart it runs ParseRestart and then
 * nccmd::PlanRestart, so a restart that cannot be planned is refused before the job is queued.
 */
#include "dncd/requests.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>

#include "dncd/job_run.h"
#include "link/serial_link.h"
#include "nccmd/program_lines.h"
#include "platform/udp_socket.h"

namespace dncd {

namespace {

using nlohmann::json;

// Caps in bytes on the remote path, the program's file name and a DNC preamble (1 MiB).
constexpr size_t kMaxRemoteBytes = 512;
constexpr size_t kMaxNameBytes = 255;
constexpr size_t kMaxPreambleBytes = 1024 * 1024;

// Control bytes are 0x00 to 0x1F and DEL. The cast to unsigned char stops bytes 0x80 and above,
// which are negative as char, from counting as control bytes.
bool HasControlBytes(const std::string &text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

// A string field: "" when absent and optional; false (with *error) when
// present with another type or required and absent.
bool StringField(const json &body, const char *key, bool required, std::string *value, std::string *error) {
    const auto found = body.find(key);
    // A null value counts as absent, so a client may send "key": null to mean the default.
    if (found == body.end() || found->is_null()) {
        if (required) *error = std::string("\"") + key + "\" is required";
        return !required;
    }
    if (!found->is_string()) {
        *error = std::string("\"") + key + "\" must be a string";
        return false;
    }
    *value = found->get<std::string>();
    return true;
}

// Checks a whole number against low..high inclusive. When the key is absent, *value is left as it
// was, so the caller's preset value acts as the default.
bool IntField(const json &body, const char *key, bool required, long long low, long long high, long long *value,
              std::string *error) {
    const auto found = body.find(key);
    if (found == body.end() || found->is_null()) {
        if (required) *error = std::string("\"") + key + "\" is required";
        return !required;
    }
    if (!found->is_number_integer()) {
        *error = std::string("\"") + key + "\" must be a whole number";
        return false;
    }
    // An unsigned value above INT64_MAX is clamped to INT64_MAX rather than wrapping to a negative
    // number, so it fails the upper bound instead of passing as a small one.
    const long long v = found->is_number_unsigned() && found->get<uint64_t>() > uint64_t(INT64_MAX)
                            ? INT64_MAX
                            : found->get<long long>();
    if (v < low || v > high) {
        *error = std::string("\"") + key + "\" must be from " + std::to_string(low) + " to " + std::to_string(high);
        return false;
    }
    *value = v;
    return true;
}

// Leaves *value unset when the key is absent or null, so callers can tell "not given" from false.
bool BoolField(const json &body, const char *key, std::optional<bool> *value, std::string *error) {
    const auto found = body.find(key);
    if (found == body.end() || found->is_null()) return true;
    if (!found->is_boolean()) {
        *error = std::string("\"") + key + "\" must be true or false";
        return false;
    }
    *value = found->get<bool>();
    return true;
}

// Accepts exactly two digits, a colon and two digits: "7:30" fails the length check, and "24:00"
// or "07:60" fail the range check.
bool ValidTimeOfDay(const std::string &text) {
    if (text.size() != 5 || text[2] != ':') return false;
    for (const size_t i : {0, 1, 3, 4}) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return std::stoi(text.substr(0, 2)) < 24 && std::stoi(text.substr(3, 2)) < 60;
}

}  // namespace

bool ValidMachineName(const std::string &text) {
    // A name is also a folder's (outbox, sent, failed, backups): "." and
    // ".." would lead out of them, and a leading '.' hides the folder.
    return !text.empty() && text.size() <= 32 && text[0] != '.' && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '-';
    });
}

// Fills *m field by field and stops at the first problem, so on an error *m may already hold some
// of the body's fields.
std::string ParseMachine(const json &body, Machine *m) {
    if (!body.is_object()) return "the body must be a JSON object";
    std::string error;
    long long number = 0;
    if (!StringField(body, "name", true, &m->name, &error)) return error;
    if (!ValidMachineName(m->name)) {
        return "\"name\" must be 1 to 32 of the characters A-Z a-z 0-9 _ . -, not starting with .";
    }
    if (!StringField(body, "link", true, &m->link, &error)) return error;
    if (m->link == "udp") {
        if (!StringField(body, "address", true, &m->address, &error)) return error;
        uint32_t address = 0;
        if (!platform::Ipv4Parse(m->address.c_str(), &address)) return "\"address\" must be a dotted IPv4 address";
        if (!IntField(body, "port", false, 1, 65535, &number, &error)) return error;
        // With port absent, number is still 0, which is not a port, so the default of 2232 is
        // chosen here explicitly.
        m->port = body.contains("port") && !body["port"].is_null() ? int(number) : 2232;
        // Reset so that an absent wait_ms gives 0, the link's default, and not the port just read.
        number = 0;
        if (!IntField(body, "wait_ms", false, 0, 60000, &number, &error)) return error;
        m->waitMs = int(number);
    } else if (m->link == "serial") {
        if (!StringField(body, "device", true, &m->device, &error)) return error;
        if (m->device.empty() || m->device.size() > 255 || HasControlBytes(m->device) || m->device[0] != '/') {
            return "\"device\" must be the path of a serial device, e.g. /dev/ttyUSB0";
        }
        // Preset as the default baud rate, since IntField leaves it unchanged when "baud" is
        // absent.
        number = 115200;
        if (!IntField(body, "baud", false, 1, 4000000, &number, &error)) return error;
        // The rate must also be one that dnclink::BaudIndexOf knows; it gives a negative index for
        // any other, e.g. 12345.
        if (dnclink::BaudIndexOf(std::to_string(number).c_str()) < 0) return "\"baud\" is not a rate the link offers";
        m->baud = int(number);
    } else {
        return "\"link\" must be \"udp\" or \"serial\"";
    }
    if (!IntField(body, "device_id", true, 1, 255, &number, &error)) return error;
    m->deviceId = int(number);
    if (!StringField(body, "backup_at", false, &m->backupAt, &error)) return error;
    if (!m->backupAt.empty() && !ValidTimeOfDay(m->backupAt)) return "\"backup_at\" must be HH:MM, e.g. \"02:30\"";
    return "";
}

// Validates a controller path and rewrites it in place. Folder kinds lose a trailing \, and a list
// path ends with exactly one. For example, mkdir "\PRG\NEW\" becomes "\PRG\NEW", and list "\PRG"
// becomes "\PRG\".
std::string CheckRemote(const std::string &kind, std::string *path) {
    std::string &p = *path;
    if (p.empty() || p[0] != '\\') return "\"remote\" must start with \\ (e.g. \\PRG\\O1.NC)";
    if (p.size() > kMaxRemoteBytes) return "\"remote\" is longer than " + std::to_string(kMaxRemoteBytes) + " bytes";
    if (HasControlBytes(p)) return "\"remote\" holds control characters";
    if (p.find('/') != std::string::npos) return "\"remote\" separates names with \\, not /";
    // Every name between the separators: none empty, none "." or "..".
    const bool folder = kind == "list" || kind == "mkdir" || kind == "rmdir";
    std::string inner = p.substr(1);
    if (folder && !inner.empty() && inner.back() == '\\') inner.pop_back();
    // Only list may name the root itself; "\" is then returned unchanged.
    if (inner.empty()) {
        if (kind == "list") return "";
        return "\"remote\" names the root; " + kind + " needs a " + (folder ? "folder" : "file") + " below it";
    }
    size_t start = 0;
    for (;;) {
        const size_t end = inner.find('\\', start);
        const std::string name = inner.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (name.empty()) return "\"remote\" has an empty name between two \\";
        if (name == "." || name == "..") return "\"remote\" may not hold . or .. names";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    p = "\\" + inner + (kind == "list" ? "\\" : "");
    return "";
}

// The length must be a multiple of four. The buffer is sized at three bytes per four characters
// and then trimmed by the padding: "TWE=" decodes to 3 bytes, and one '=' leaves "Ma". Empty text
// decodes to no bytes.
bool DecodeBase64(const std::string &text, std::string *bytes) {
    if (text.size() % 4 != 0) return false;
    bytes->assign(text.size() / 4 * 3, '\0');
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(bytes->data()),
                                        reinterpret_cast<const unsigned char *>(text.data()), int(text.size()));
    if (decoded < 0) return false;
    // EVP_DecodeBlock counts the padding as zero bytes.
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
    // '=' only at the end.
    if (text.find('=') < text.size() - padding) return false;
    bytes->resize(size_t(decoded) - padding);
    return true;
}

// Reads the one-key restart object into *request. The key picks the kind of starting point, and
// its value, at least 1, gives the number. An empty or "G53" retract means machine zero. A
// preamble is split into program lines, keeping each line's text.
std::string ParseRestart(const json &restart, const std::string &retract, const std::optional<std::string> &preamble,
                         nccmd::RestartRequest *request) {
    if (!restart.is_object() || restart.size() != 1) {
        return "\"restart\" must be one of {\"from_line\": N}, {\"from_tool\": T}, {\"from_block\": N}";
    }
    const std::string key = restart.begin().key();
    const json &value = restart.begin().value();
    if (key == "from_line") request->from = nccmd::RestartFrom::kLine;
    else if (key == "from_tool") request->from = nccmd::RestartFrom::kToolChange;
    else if (key == "from_block") request->from = nccmd::RestartFrom::kBlockNumber;
    else return "\"restart\" must be one of {\"from_line\": N}, {\"from_tool\": T}, {\"from_block\": N}";
    if (!value.is_number_integer() || value.get<long long>() < 1) {
        return "\"restart\": \"" + key + "\" must be a whole number from 1";
    }
    request->number = value.get<long long>();
    if (!retract.empty() && retract != "G53" && retract != "G28") return "\"retract\" must be \"G53\" or \"G28\"";
    request->retract = retract == "G28" ? nccmd::Retract::kReference : nccmd::Retract::kMachineZero;
    if (preamble) {
        if (preamble->size() > kMaxPreambleBytes) return "\"preamble\" is longer than 1 MiB";
        std::vector<std::string> lines;
        for (const nccmd::ProgramLine &l : nccmd::SplitProgramLines(*preamble)) {
            lines.emplace_back(nccmd::LineText(*preamble, l));
        }
        request->preamble = std::move(lines);
    }
    return "";
}

// Fills *job and, for send and dnc, *content with the decoded program bytes. The first problem
// ends parsing with its message.
std::string ParseJob(const json &body, Job *job, std::string *content) {
    if (!body.is_object()) return "the body must be a JSON object";
    std::string error;
    if (!StringField(body, "machine", true, &job->machine, &error)) return error;
    if (!ValidMachineName(job->machine)) return "\"machine\" is not a machine name";
    if (!StringField(body, "kind", true, &job->kind, &error)) return error;
    if (std::none_of(std::begin(kKinds), std::end(kKinds), [&](const char *k) { return job->kind == k; })) {
        return "\"kind\" must be one of send, fetch, dnc, delete, mkdir, rmdir, list, backup";
    }
    const std::string &kind = job->kind;
    const bool takesRemote = kind != "dnc" && kind != "backup";
    if (takesRemote) {
        if (!StringField(body, "remote", kind != "list", &job->remote, &error)) return error;
        // A list without a remote lists the root, and "\" passes CheckRemote unchanged.
        if (kind == "list" && job->remote.empty()) job->remote = "\\";
        if (error = CheckRemote(kind, &job->remote); !error.empty()) return error;
    }
    if (!StringField(body, "name", false, &job->name, &error)) return error;
    if (job->name.size() > kMaxNameBytes || HasControlBytes(job->name)) {
        return "\"name\" must be at most 255 bytes without control characters";
    }
    std::optional<bool> force;
    // verify stays unset when absent, except for send below, while force becomes false.
    if (!BoolField(body, "verify", &job->verify, &error) || !BoolField(body, "force", &force, &error)) return error;
    job->force = force.value_or(false);
    if (kind == "send" || kind == "dnc") {
        std::string encoded;
        if (!StringField(body, "content_base64", true, &encoded, &error)) return error;
        if (!DecodeBase64(encoded, content)) return "\"content_base64\" is not base64";
    }
    if (kind == "send") {
        // Read back unless told not to, as a serial line needs and the
        // service does on every line.
        job->verify = job->verify.value_or(true);
        if (job->name.empty()) job->name = std::string(job->remote.substr(job->remote.rfind('\\') + 1));
    }
    if (kind == "fetch" && job->name.empty()) job->name = job->remote.substr(job->remote.rfind('\\') + 1);
    if (kind == "dnc") {
        std::optional<std::string> preamble;
        std::string text;
        // Checked apart from StringField's own absence test, so that an empty preamble string
        // still counts as a given preamble, unlike none.
        if (body.contains("preamble") && !body["preamble"].is_null()) {
            if (!StringField(body, "preamble", false, &text, &error)) return error;
            preamble = text;
        }
        if (!StringField(body, "retract", false, &job->retract, &error)) return error;
        const auto restart = body.find("restart");
        if (restart != body.end() && !restart->is_null()) {
            nccmd::RestartRequest request;
            if (error = ParseRestart(*restart, job->retract, preamble, &request); !error.empty()) return error;
            // Refused restarts are refused now, before the job is queued.
            const nccmd::RestartPlan plan = nccmd::PlanRestart(*content, request);
            if (!plan.Ok()) return "cannot restart: " + plan.message;
            job->restartJson = restart->dump();
            job->preamble = preamble;
        } else if (preamble || !job->retract.empty()) {
            return "\"preamble\" and \"retract\" go with \"restart\"";
        }
    }
    return "";
}

}  // namespace dncd
