// A dncd service's HTTP API as dncctl uses it: JSON out and in, the token
// on every request, and every way a request can fail turned into a message
// a user can act on with the exit status dncctl gives it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace httplib {
class Client;
class Result;
}

namespace dncctl {

// What one request came to. `error` is empty when the service answered
// with a 2xx status; otherwise it says why not and `exitStatus` is the
// status dncctl ends with for it.
struct ServiceReply {
    int status = 0;          // HTTP status; 0 when nothing came back
    std::string body;        // the answer's bytes
    std::string contentType;
    nlohmann::json json;     // the body parsed, when it is JSON
    std::string error;
    int exitStatus = 0;

    bool Ok() const { return error.empty(); }
};

// The token from `path` (empty: $DNCD_TOKEN_FILE, else ./token), with the
// whitespace around it removed. False with *error when it cannot be read or
// is not a token (it goes into a request header: only printable ASCII).
bool ReadToken(const std::string &path, std::string *token, std::string *error);

class ServiceClient {
  public:
    ServiceClient(const std::string &url, const std::string &token);
    ~ServiceClient();
    ServiceClient(ServiceClient &&) noexcept;
    ServiceClient &operator=(ServiceClient &&) noexcept;

    // `query`: name and value pairs added to the path, encoded.
    ServiceReply Get(const std::string &path, const std::multimap<std::string, std::string> &query = {});
    // The answer's bytes go to `sink` as they come (false from it stops
    // the transfer) instead of into the reply; the reply's body is kept
    // only when the status is not 2xx (the service's error).
    ServiceReply GetInto(const std::string &path, const std::function<bool(const char *, size_t)> &sink);
    ServiceReply Post(const std::string &path, const nlohmann::json &body);

  private:
    // The reply for what came back (`body`: the bytes kept of it): its
    // JSON parsed, and an error unless the status is 2xx.
    ServiceReply Judge(const httplib::Result &result, std::string body) const;
    ServiceReply Failure(const std::string &error, int exitStatus) const;

    std::string url_;
    std::unique_ptr<httplib::Client> http_;
};

}  // namespace dncctl
