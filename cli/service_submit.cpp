/*
 * Turns a checked submit command line into the JSON body of a job request. The body gets the
 * machine and kind, the base64 of the local file for send and dnc, and the remote path in the form
 * each kind takes. It also gets whichever restart, retract, preamble, verify and force settings
 * apply. A local file that cannot be read whole within its size limit makes the result a refusal
 * with kExitLocal and the error text instead.
 */
#include "cli/service_submit.h"

#include "cli/base64.h"
#include "cli/commands.h"
#include "cli/local_folder.h"
#include "cli/remote_path.h"
#include "nccmd/restart_preamble.h"

namespace dncctl {

namespace {

// A preamble is a few lines of text.
constexpr uint64_t kMaxPreambleBytes = 64u << 10;

// The whole of a regular local file of at most `limit` bytes.
bool ReadLocal(const std::string &path, uint64_t limit, std::string *bytes, std::string *error) {
    RegularFile file;
    if (!OpenRegularFile(path, &file, error)) return false;
    // The size is checked before anything is read, so an oversized file is refused without being
    // loaded.
    if (file.size > limit) {
        *error = path + " is " + std::to_string(file.size) + " bytes; the service takes at most " +
                 std::to_string(limit) + " here";
        return false;
    }
    bytes->assign(size_t(file.size), '\0');
    int code = 0;
    // A count short of the size found on opening means the file shrank between opening and
    // reading.
    if (ReadFully(file.file, bytes->data(), bytes->size(), &code) != int64_t(bytes->size())) {
        *error = "cannot read " + path + " to its end (did it change?)";
        return false;
    }
    return true;
}

// The preamble's lines separated by "\n", whatever ended them in the file.
std::string PreambleText(const std::string &file) {
    // CR and CRLF each become one LF, and trailing newlines are dropped: "G0\r\nG1\r\n" gives
    // "G0\nG1".
    std::string text;
    for (size_t i = 0; i < file.size(); ++i) {
        if (file[i] == '\r') {
            text += '\n';
            if (i + 1 < file.size() && file[i + 1] == '\n') ++i;
        } else {
            text += file[i];
        }
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

JobRequest Refused(const std::string &error) {
    JobRequest request;
    request.error = error;
    request.exitStatus = kExitLocal;
    return request;
}

}  // namespace

JobRequest BuildJobRequest(const CliOptions &o) {
    JobRequest request;
    nlohmann::json &body = request.body;
    const std::string &kind = o.arguments[1];
    // list and backup may have no argument, which leaves this empty.
    const std::string argument = o.arguments.size() > 2 ? o.arguments[2] : "";
    body["machine"] = o.arguments[0];
    body["kind"] = kind;
    if (kind == "send" || kind == "dnc") {
        std::string bytes, error;
        if (!ReadLocal(argument, kMaxSubmitBytes, &bytes, &error)) return Refused(error);
        body["content_base64"] = Base64Encode(bytes);
    }
    if (kind == "send") {
        // The optional REMOTE is arguments[3]; without it RemotePutPath is given an empty remote
        // along with the local path.
        body["remote"] = RemotePutPath(o.arguments.size() > 3 ? o.arguments[3] : "", argument);
        // A send is read back unless --no-verify.
        body["verify"] = o.verify.value_or(true);
    } else if (kind == "fetch" || kind == "delete") {
        body["remote"] = RemoteFilePath(argument);
    } else if (kind == "list") {
        body["remote"] = RemoteDirPath(argument);
    } else if (kind == "mkdir" || kind == "rmdir") {
        body["remote"] = RemoteDirName(argument);
    } else if (kind == "dnc") {
        body["name"] = BaseName(argument);
        const RestartOptions &restart = o.restart;
        if (restart.Active()) {
            const char *key = *restart.from == nccmd::RestartFrom::kLine         ? "from_line"
                              : *restart.from == nccmd::RestartFrom::kToolChange ? "from_tool"
                                                                                 : "from_block";
            body["restart"] = {{key, restart.number}};
            if (restart.retractGiven) body["retract"] = nccmd::RetractName(restart.retract);
        }
        if (!restart.preambleFile.empty()) {
            std::string bytes, error;
            if (!ReadLocal(restart.preambleFile, kMaxPreambleBytes, &bytes, &error)) return Refused(error);
            body["preamble"] = PreambleText(bytes);
        }
    }
    if (o.force) body["force"] = true;
    return request;
}

}  // namespace dncctl
