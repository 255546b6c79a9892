/*
 * Turns dncctl's requests into HTTP calls on one kept-alive httplib client, and every outcome into
 * a ServiceReply. Get keeps the whole answer up to a cap. GetInto streams a 2xx answer to the
 * caller's sink and keeps only an error's few bytes. Post sends JSON. All three hand what came
 * back to Judge, which parses JSON bodies and maps transport failures and non-2xx statuses to a
 * message and an exit status. ReadToken stands apart: it loads and checks the bearer token that
 * the constructor puts on every request.
 */
#include "cli/service_client.h"

#include <httplib.h>

#include <cstdlib>

#include "cli/commands.h"
#include "cli/local_folder.h"
#include "cli/remote_tree.h"

namespace dncctl {

namespace {

// More than any answer of the API but a file's content, which is streamed.
constexpr size_t kMaxAnswerBytes = 64u << 20;
// A token file over 4 KiB is refused from its size alone, before any of it is read into memory.
constexpr size_t kMaxTokenBytes = 4096;
// An error's answer is a sentence or two.
constexpr size_t kMaxErrorBytes = 64u << 10;

// What went wrong before an answer came, in words a user can act on.
std::string TransportWords(httplib::Error error) {
    switch (error) {
        case httplib::Error::Connection:
            return "nothing answers there (is dncd running, and are the address and port right?)";
        case httplib::Error::ConnectionTimeout:
            return "no connection within the time allowed";
        case httplib::Error::Read:
            return "the connection broke or timed out before the whole answer came";
        case httplib::Error::Write:
            return "the connection broke while the request was sent";
        case httplib::Error::SSLConnection:
            return "the TLS handshake failed (is it an http:// service?)";
        case httplib::Error::SSLServerVerification:
            return "its TLS certificate is not trusted by this system";
        case httplib::Error::Canceled:
            return "the answer was cut off here (too large, or it could not be stored)";
        default:
            return httplib::to_string(error);
    }
}

// This is a prefix test (rfind at position 0), so a type with parameters such as application/json;
// charset=utf-8 still counts as JSON.
bool IsJson(const std::string &contentType) { return contentType.rfind("application/json", 0) == 0; }

}  // namespace

bool ReadToken(const std::string &given, std::string *token, std::string *error) {
    std::string path = given;
    // An empty path falls back to DNCD_TOKEN_FILE, and then to the file token in the working
    // directory; a set but empty variable counts as unset.
    if (path.empty()) {
        const char *fromEnvironment = std::getenv("DNCD_TOKEN_FILE");
        path = fromEnvironment && *fromEnvironment ? fromEnvironment : "token";
    }
    RegularFile file;
    if (!OpenRegularFile(path, &file, error)) {
        *error = "cannot read the service's token: " + *error +
                 " (it is the file token in the service's data folder; name it with --token-file or DNCD_TOKEN_FILE)";
        return false;
    }
    if (file.size > kMaxTokenBytes) {
        *error = path + " is too large to be a token";
        return false;
    }
    std::string text(size_t(file.size), '\0');
    // A short read counts as failure, so a file that shrank after its size was taken is not
    // accepted as a shorter token.
    if (ReadFully(file.file, text.data(), text.size()) != int64_t(text.size())) {
        *error = "cannot read " + path;
        return false;
    }
    const size_t first = text.find_first_not_of(" \t\r\n");
    const size_t last = text.find_last_not_of(" \t\r\n");
    // Only the ends are trimmed: abc followed by a newline becomes abc, while a space inside stays
    // and is caught by the byte check below; a file of only whitespace leaves first at npos and
    // becomes empty.
    text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    if (text.empty()) {
        *error = path + " holds no token";
        return false;
    }
    for (const char c : text) {
        // Only printable ASCII from 0x21 to 0x7e passes, so no byte can break the Authorization
        // header the token goes into.
        if (c < 0x21 || c > 0x7e) {
            *error = path + " is not a token: it holds spaces or control characters";
            return false;
        }
    }
    *token = text;
    return true;
}

ServiceClient::ServiceClient(const std::string &url, const std::string &token) : url_(url) {
    // The client takes the scheme, host and port only.
    std::string schemeHostPort = url;
    if (!schemeHostPort.empty() && schemeHostPort.back() == '/') schemeHostPort.pop_back();
    http_ = std::make_unique<httplib::Client>(schemeHostPort);
    http_->set_bearer_token_auth(token);
    // The connection must open within 10 s, and each read or write may take 60 s; keep-alive lets
    // the repeated polls of a followed job reuse one connection.
    http_->set_connection_timeout(10, 0);
    http_->set_read_timeout(60, 0);
    http_->set_write_timeout(60, 0);
    http_->set_keep_alive(true);
}

// These are defined here, where httplib::Client is a complete type, because unique_ptr needs the
// full type to destroy it.
ServiceClient::~ServiceClient() = default;
ServiceClient::ServiceClient(ServiceClient &&) noexcept = default;
ServiceClient &ServiceClient::operator=(ServiceClient &&) noexcept = default;

ServiceReply ServiceClient::Get(const std::string &path, const std::multimap<std::string, std::string> &query) {
    std::string body;
    bool tooLarge = false;
    auto keep = [&](const char *data, size_t length) {
        // Past 64 MiB the receiver sets tooLarge and returns false, which makes httplib cancel the
        // transfer; the flag is tested before Judge so the user sees the size limit instead of the
        // generic cut-off message.
        if (body.size() + length > kMaxAnswerBytes) return !(tooLarge = true);
        body.append(data, length);
        return true;
    };
    httplib::Result result = http_->Get(path, query, httplib::Headers{}, keep);
    if (tooLarge) return Failure("the service's answer to " + path + " is larger than dncctl takes", kExitController);
    return Judge(result, std::move(body));
}

ServiceReply ServiceClient::GetInto(const std::string &path, const std::function<bool(const char *, size_t)> &sink) {
    // The answer goes to the sink only once it is known to be a success;
    // an error's few bytes are kept for its message.
    std::string errorBody;
    int status = 0;
    httplib::Result result = http_->Get(
        path, httplib::Headers{},
        [&](const httplib::Response &response) {
            // The response handler runs before any body bytes arrive, so status is already known
            // when the content receiver decides where each chunk goes.
            status = response.status;
            return true;
        },
        [&](const char *data, size_t length) {
            if (status >= 200 && status < 300) return sink(data, length);
            // An error body over 64 KiB stops the transfer, as a false from the sink does; both
            // come back as a Canceled transport error.
            if (errorBody.size() + length > kMaxErrorBytes) return false;
            errorBody.append(data, length);
            return true;
        });
    return Judge(result, std::move(errorBody));
}

ServiceReply ServiceClient::Post(const std::string &path, const nlohmann::json &body) {
    std::string answer;
    httplib::Result result = http_->Post(path, body.dump(), "application/json");
    if (result) answer = result->body;
    return Judge(result, std::move(answer));
}

ServiceReply ServiceClient::Failure(const std::string &error, int exitStatus) const {
    ServiceReply reply;
    reply.error = error;
    reply.exitStatus = exitStatus;
    return reply;
}

ServiceReply ServiceClient::Judge(const httplib::Result &result, std::string body) const {
    if (!result) {
        return Failure("cannot reach the service at " + url_ + ": " + TransportWords(result.error()), kExitController);
    }
    ServiceReply reply;
    reply.status = result->status;
    reply.contentType = result->get_header_value("Content-Type");
    reply.body = std::move(body);
    // Parsing does not throw: malformed JSON yields a discarded value, which fails is_object and
    // is_array tests.
    if (IsJson(reply.contentType)) reply.json = nlohmann::json::parse(reply.body, nullptr, false);
    if (reply.status >= 200 && reply.status < 300) return reply;

    // The service's own words when it gave them; they are shown on a
    // terminal, so control bytes are escaped.
    std::string said = "status " + std::to_string(reply.status);
    // The error field is used only when it is a string inside a JSON object; otherwise the message
    // falls back to the bare status, as in status 503.
    if (reply.json.is_object() && reply.json.contains("error") && reply.json["error"].is_string()) {
        said = PrintableName(reply.json["error"].get<std::string>());
    }
    // A 401 gets its own hint about the token file; other 4xx statuses are the user's to correct
    // and get kExitUsage; 5xx and any other non-2xx status, 3xx included, get kExitController.
    if (reply.status == 401) {
        reply.error = "the service refused the token: " + said + " (--token-file names the token's file)";
        reply.exitStatus = kExitUsage;
    } else if (reply.status >= 400 && reply.status < 500) {
        reply.error = "the service refused: " + said;
        reply.exitStatus = kExitUsage;
    } else {
        reply.error = "the service failed (" + std::to_string(reply.status) + "): " + said;
        reply.exitStatus = kExitController;
    }
    return reply;
}

}  // namespace dncctl
