// The API's request bodies checked and turned into records. Everything a
// request carries is untrusted: every field is checked for its type and
// range, and a remote path may hold no control bytes and no "." or ".."
// component. Each function returns "" when the body is usable, else a
// message a person can act on.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "dncd/model.h"
#include "nccmd/restart_stream.h"

namespace dncd {

std::string ParseMachine(const nlohmann::json &body, Machine *machine);

// Fills the job (not its id, state or times) and *content (the decoded
// bytes of send and dnc).
std::string ParseJob(const nlohmann::json &body, Job *job, std::string *content);

// The restart of a DNC run: `restart` {"from_line": N} or {"from_tool": T}
// or {"from_block": N}, `retract` "G53"/"G28" or "", `preamble` lines
// separated by "\n" (absent: the computed one).
std::string ParseRestart(const nlohmann::json &restart, const std::string &retract,
                         const std::optional<std::string> &preamble, nccmd::RestartRequest *request);

// A remote path as the API takes it; "" when usable, and *path made the
// controller's form for `kind` (a folder to list ends with '\', a folder to
// make or delete does not).
std::string CheckRemote(const std::string &kind, std::string *path);

// Strict base64 (RFC 4648, padding required); false on any other byte.
bool DecodeBase64(const std::string &text, std::string *bytes);

// Whether `text` is a machine name: 1 to 32 of A-Z a-z 0-9 _ . -, not
// starting with '.'.
bool ValidMachineName(const std::string &text);

}  // namespace dncd
