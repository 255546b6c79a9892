/*
 * Serves the HTTP side of the service on an httplib server: a JSON API under /api/ and, for any
 * other GET path, the built-in web assets. InstallApi makes one Routes object holding the Service
 * reference and the access token, and Install registers every handler on the server; the handlers
 * capture that object, so it must outlive the server. A pre-routing hook checks the bearer token
 * before any /api/ route runs, except GET /api/health. Error and exception hooks give the
 * library's own failures a JSON body as well. Job output goes out through file content providers,
 * and /api/events streams service events as server-sent events.
 */
#include "dncd/api.h"

#include <openssl/crypto.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "dncd/api_json.h"
#include "dncd/job_run.h"
#include "dncd/requests.h"
#include "dncd/web/web_assets.h"
#include "nccmd/program_lines.h"
#include "nccmd/restart_stream.h"
#include "platform/files.h"

namespace dncd {

namespace {

using nlohmann::json;

// Reported by GET /api/health.
constexpr const char *kVersion = "0.1";
// An event stream with nothing written for this long gets an SSE comment line, which event-stream
// clients skip rather than treat as an event.
constexpr auto kKeepAlive = std::chrono::seconds(15);

// Every JSON answer, error or not, goes through here, so the status, the body and its content type
// are always set together.
void Reply(httplib::Response &res, int status, const json &body) {
    res.status = status;
    res.set_content(Dump(body), "application/json");
}

void Error(httplib::Response &res, int status, const std::string &message) {
    Reply(res, status, json{{"error", message}});
}

// A Status value that none of the cases name falls through to 500.
int HttpStatus(Status status) {
    switch (status) {
    case Status::kOk: return 200;
    case Status::kBadRequest: return 400;
    case Status::kNotFound: return 404;
    case Status::kConflict: return 409;
    case Status::kTooMany: return 429;
    case Status::kStoreFailed: return 503;
    }
    return 500;
}

// Why the library refused a body. A body sent as a form (curl's default
// for -d) is held to a few KiB by the library whatever its size bound: say
// what to send instead rather than blame its size.
std::string BodyTooLarge(const httplib::Request &req) {
    // Only the form content type gets the hint; any other type over the bound gets the 64 MiB
    // message.
    if (req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
        return "a body sent as a form (Content-Type: application/x-www-form-urlencoded, curl's default for -d) "
               "may hold only 8 KiB: send the JSON with Content-Type: application/json";
    }
    return "the body is larger than 64 MiB";
}

// The body as JSON, or a 400 already sent.
bool ParseBody(const httplib::Request &req, httplib::Response &res, json *body) {
    *body = json::parse(req.body, nullptr, false);
    // Parsing with exceptions off yields a discarded value on bad input instead of throwing, so a
    // malformed body is a 400, not a 500 from the exception hook.
    if (body->is_discarded()) {
        Error(res, 400, "the body is not JSON");
        return false;
    }
    return true;
}

// A job id from the path; 0 when it is not one.
int64_t JobId(const std::string &text) {
    // The routes only match digits, so the text is digits only; at most 15 of them always fit in
    // int64_t, so stoll cannot throw out_of_range. For example, "42" gives 42 and a 16-digit id
    // gives 0.
    if (text.empty() || text.size() > 15) return 0;
    return std::stoll(text);
}

bool Authorized(const httplib::Request &req, const std::string &token) {
    // The whole header is compared, scheme included, so "bearer TOKEN" or a token with trailing
    // text does not match.
    const std::string expected = "Bearer " + token;
    const std::string given = req.get_header_value("Authorization");
    // CRYPTO_memcmp needs two buffers of the same length, hence the size test first; for equal
    // sizes it takes the same time wherever the bytes differ.
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// Sends a job's output file as it is stored, a piece at a time.
void SendFile(httplib::Response &res, const std::string &path, const char *type) {
    // Shared so that the provider lambda, which httplib copies and calls after this function
    // returns, keeps the file open until the response ends.
    auto file = std::make_shared<platform::File>();
    platform::FileInfo info;
    if (platform::OpenForReading(path, platform::Links::kRefuse, file.get()) != 0 || file->Info(&info) != 0) {
        Error(res, 404, "the job's content is not there");
        return;
    }
    // httplib calls this until info.size bytes have gone out; each call reads at most 64 KiB, and
    // a read that yields nothing ends the response by returning false.
    res.set_content_provider(info.size, type, [file](size_t offset, size_t length, httplib::DataSink &sink) {
        std::string buffer(std::min<size_t>(length, 64 * 1024), '\0');
        int error = 0;
        (void)offset;  // pieces are asked for in order
        const int64_t got = file->Read(buffer.data(), buffer.size(), &error);
        if (got <= 0) return false;
        return sink.write(buffer.data(), size_t(got));
    });
}

class Routes {
public:
    // The token is held by value, so the caller's string need not outlive the routes.
    Routes(Service &service, std::string token) : service_(service), token_(std::move(token)) {}

    void Install(httplib::Server &server) {
        server.set_payload_max_length(kMaxBodyBytes);
        // This runs before routing for every request. Paths outside /api/ pass untouched so the
        // web assets need no token; returning Handled stops routing with the 401 already set.
        server.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
            if (req.path.rfind("/api/", 0) != 0) return httplib::Server::HandlerResponse::Unhandled;
            if (req.path == "/api/health" && req.method == "GET") return httplib::Server::HandlerResponse::Unhandled;
            if (Authorized(req, token_)) return httplib::Server::HandlerResponse::Unhandled;
            Error(res, 401, "this needs the header Authorization: Bearer TOKEN, the token from the data folder's file 'token'");
            return httplib::Server::HandlerResponse::Handled;
        });
        // Statuses the library sets itself (413, 404 of no route, 400 of a
        // bad request line) get a JSON body too.
        server.set_error_handler([](const httplib::Request &req, httplib::Response &res) {
            // A body or provider means a handler already answered, for example through Error or
            // SendFile, so its answer is kept as it is.
            if (!res.body.empty() || res.content_provider_) return;
            // For example, a 413 on a form body gets the form hint from BodyTooLarge, and a 404 on
            // /nope reads "no such path: /nope".
            std::string message = res.status == 413   ? BodyTooLarge(req)
                                  : res.status == 404 ? "no such path: " + req.path
                                                      : "bad request";
            Error(res, res.status, message);
        });
        // The exception is rethrown only to read what(); anything not derived from std::exception
        // gives the plain "internal error". The text is logged to stderr and sent with the 500.
        server.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr e) {
            std::string what = "internal error";
            try {
                if (e) std::rethrow_exception(e);
            } catch (const std::exception &x) {
                what += std::string(": ") + x.what();
            } catch (...) {
            }
            std::fprintf(stderr, "dncd: %s\n", what.c_str());
            Error(res, 500, what);
        });

        // The only /api/ route the pre-routing hook lets through without a token.
        server.Get("/api/health", [](const httplib::Request &, httplib::Response &res) {
            Reply(res, 200, json{{"ok", true}, {"version", kVersion}});
        });
        server.Get("/api/machines", [this](const httplib::Request &, httplib::Response &res) {
            json list = json::array();
            for (const Service::MachineView &view : service_.Views()) list.push_back(MachineJson(view));
            Reply(res, 200, list);
        });
        server.Post("/api/machines", [this](const httplib::Request &req, httplib::Response &res) { AddMachine(req, res); });
        // [^/]+ takes exactly one path segment, so /api/machines/x/backups goes to its own route,
        // not this one.
        server.Get(R"(/api/machines/([^/]+))", [this](const httplib::Request &req, httplib::Response &res) {
            const auto view = service_.ViewOf(req.matches[1]);
            if (!view) return Error(res, 404, "no machine " + std::string(req.matches[1]));
            Reply(res, 200, MachineJson(*view));
        });
        server.Delete(R"(/api/machines/([^/]+))", [this](const httplib::Request &req, httplib::Response &res) {
            const Answer answer = service_.RemoveMachine(req.matches[1]);
            if (!answer.Ok()) return Error(res, HttpStatus(answer.status), answer.error);
            // A successful removal answers 204 with no body.
            res.status = 204;
        });
        server.Get(R"(/api/machines/([^/]+)/backups)", [this](const httplib::Request &req, httplib::Response &res) {
            // The machine is looked up first so that an unknown name is a 404 and not an empty
            // list.
            if (!service_.Db().FindMachine(req.matches[1])) return Error(res, 404, "no machine " + std::string(req.matches[1]));
            json list = json::array();
            for (const BackupRecord &b : service_.Db().Backups(req.matches[1])) list.push_back(BackupJson(b));
            Reply(res, 200, list);
        });
        server.Post("/api/jobs", [this](const httplib::Request &req, httplib::Response &res) { AddJob(req, res); });
        server.Get("/api/jobs", [this](const httplib::Request &req, httplib::Response &res) { ListJobs(req, res); });
        // \d+ keeps ids to digits, which JobId relies on.
        server.Get(R"(/api/jobs/(\d+))", [this](const httplib::Request &req, httplib::Response &res) {
            const auto job = service_.FindJob(JobId(req.matches[1]));
            if (!job) return Error(res, 404, "no job " + std::string(req.matches[1]));
            Reply(res, 200, JobJson(*job, service_.RateOf(*job)));
        });
        server.Get(R"(/api/jobs/(\d+)/content)", [this](const httplib::Request &req, httplib::Response &res) {
            Content(req, res);
        });
        server.Post(R"(/api/jobs/(\d+)/cancel)", [this](const httplib::Request &req, httplib::Response &res) {
            Job after;
            const Answer answer = service_.Cancel(JobId(req.matches[1]), &after);
            if (!answer.Ok()) return Error(res, HttpStatus(answer.status), answer.error);
            Reply(res, 200, JobJson(after, service_.RateOf(after)));
        });
        server.Post("/api/dnc/plan", [this](const httplib::Request &req, httplib::Response &res) { Plan(req, res); });
        server.Get("/api/events", [this](const httplib::Request &req, httplib::Response &res) { Events(req, res); });
        // The catch-all for the web assets, where "/" serves /index.html. An /api/ path that
        // matched no route above still lands here, and it gets a JSON 404 rather than an asset.
        server.Get(R"(/(.*))", [](const httplib::Request &req, httplib::Response &res) {
            const WebAsset *asset = FindWebAsset(req.path == "/" ? "/index.html" : req.path);
            if (!asset || req.path.rfind("/api/", 0) == 0) return Error(res, 404, "no such path: " + req.path);
            res.set_content(std::string(asset->body), std::string(asset->contentType).c_str());
        });
    }

private:
    // ParseMachine returns an empty string on success and a message otherwise. The 201 reply is
    // built from the service's view of the machine after it has been added.
    void AddMachine(const httplib::Request &req, httplib::Response &res) {
        json body;
        if (!ParseBody(req, res, &body)) return;
        Machine machine;
        if (const std::string error = ParseMachine(body, &machine); !error.empty()) return Error(res, 400, error);
        const Answer answer = service_.AddMachine(machine);
        if (!answer.Ok()) return Error(res, HttpStatus(answer.status), answer.error);
        Reply(res, 201, MachineJson(*service_.ViewOf(machine.name)));
    }

    // Submit gets the job by pointer, and the 201 reply is built from that same object after the
    // call.
    void AddJob(const httplib::Request &req, httplib::Response &res) {
        json body;
        if (!ParseBody(req, res, &body)) return;
        Job job;
        std::string content;
        if (const std::string error = ParseJob(body, &job, &content); !error.empty()) return Error(res, 400, error);
        const Answer answer = service_.Submit(&job, content);
        if (!answer.Ok()) return Error(res, HttpStatus(answer.status), answer.error);
        Reply(res, 201, JobJson(job));
    }

    // An empty or absent machine or state parameter means no filter on it. Without a limit
    // parameter, filter.limit keeps its default.
    void ListJobs(const httplib::Request &req, httplib::Response &res) {
        JobFilter filter;
        filter.machine = req.get_param_value("machine");
        filter.state = req.get_param_value("state");
        if (!filter.machine.empty() && !ValidMachineName(filter.machine)) return Error(res, 400, "\"machine\" is not a machine name");
        if (!filter.state.empty() && filter.state != kQueued && filter.state != kRunning && filter.state != kDone &&
            filter.state != kFailed && filter.state != kCancelled && filter.state != kInterrupted) {
            return Error(res, 400, "\"state\" must be queued, running, done, failed, cancelled or interrupted");
        }
        if (req.has_param("limit")) {
            const std::string limit = req.get_param_value("limit");
            // Four digits at most keeps stoi within int. "0012" passes as 12, while "0", "1001"
            // and "-5" are refused.
            if (limit.empty() || limit.size() > 4 || limit.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(limit) < 1 || std::stoi(limit) > 1000) {
                return Error(res, 400, "\"limit\" must be from 1 to 1000");
            }
            filter.limit = std::stoi(limit);
        }
        json list = json::array();
        // Each stored job goes through WithLive before it is rendered, and its rate is taken from
        // that result.
        for (const Job &job : service_.Db().Jobs(filter)) {
            const Job live = service_.WithLive(job);
            list.push_back(JobJson(live, service_.RateOf(live)));
        }
        Reply(res, 200, list);
    }

    // Fetch and list jobs have content only once done. Backup and dnc jobs have it once ended in
    // any way, failed or cancelled included. Every other case is a 404 that says whether the job
    // has ended.
    void Content(const httplib::Request &req, httplib::Response &res) {
        const auto job = service_.FindJob(JobId(req.matches[1]));
        if (!job) return Error(res, 404, "no job " + std::string(req.matches[1]));
        const std::string path = JobsFolder(service_.DataDir()) + "/" + JobOutputName(job->id);
        const bool ended = job->Ended();
        if (job->kind == "fetch" && job->state == kDone) {
            // The name comes from the request that made the job: no quote
            // or control byte can be in it (ParseJob), but a quote is
            // replaced all the same.
            std::string name = job->name;
            // For example, a"b\c becomes a_b_c, which keeps the quoted filename parameter well
            // formed.
            for (char &c : name) {
                if (c == '"' || c == '\\') c = '_';
            }
            res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
            return SendFile(res, path, "application/octet-stream");
        }
        if (job->kind == "list" && job->state == kDone) return SendFile(res, path, "application/json");
        if (job->kind == "backup" && ended) return SendFile(res, path, "text/plain; charset=utf-8");
        if (job->kind == "dnc" && ended) return SendFile(res, path, "text/plain");
        Error(res, 404, ended ? "job " + std::to_string(job->id) + " has no content"
                              : "job " + std::to_string(job->id) + " has not ended");
    }

    // Only content_base64 is required. A null retract or preamble counts as absent, and an absent
    // preamble stays an empty optional, unlike an empty string. The retract value itself is only
    // type-checked here and goes on to ParseRestart.
    void Plan(const httplib::Request &req, httplib::Response &res) {
        json body;
        if (!ParseBody(req, res, &body)) return;
        if (!body.is_object()) return Error(res, 400, "the body must be a JSON object");
        std::string program;
        if (!body.contains("content_base64") || !body["content_base64"].is_string() ||
            !DecodeBase64(body["content_base64"].get<std::string>(), &program)) {
            return Error(res, 400, "\"content_base64\" must be the program in base64");
        }
        std::string retract;
        if (body.contains("retract") && !body["retract"].is_null()) {
            if (!body["retract"].is_string()) return Error(res, 400, "\"retract\" must be \"G53\" or \"G28\"");
            retract = body["retract"].get<std::string>();
        }
        std::optional<std::string> preamble;
        if (body.contains("preamble") && !body["preamble"].is_null()) {
            if (!body["preamble"].is_string()) return Error(res, 400, "\"preamble\" must be a string");
            preamble = body["preamble"].get<std::string>();
        }
        nccmd::RestartRequest request;
        if (const std::string error = ParseRestart(body.value("restart", json()), retract, preamble, &request);
            !error.empty()) {
            return Error(res, 400, error);
        }
        const nccmd::RestartPlan plan = nccmd::PlanRestart(program, request);
        if (!plan.Ok()) return Error(res, 400, plan.message);
        // Each line ends with a newline, so an empty list gives an empty string.
        auto joined = [](const std::vector<std::string> &lines) {
            std::string text;
            for (const std::string &l : lines) text += l + "\n";
            return text;
        };
        const std::string stream = nccmd::RestartStreamOf(program, plan);
        json first = json::array();
        for (const nccmd::ProgramLine &l : nccmd::SplitProgramLines(stream)) {
            // At most the first 20 lines of the restart stream go into first_lines.
            if (first.size() == 20) break;
            first.push_back(std::string(nccmd::LineText(stream, l)));
        }
        Reply(res, 200,
              json{{"from_line", plan.line},
                   {"preamble", std::string(plan.PreambleText())},
                   {"restored", joined(plan.LinesOf(nccmd::PreambleKind::kRestored))},
                   {"approach", joined(plan.LinesOf(nccmd::PreambleKind::kApproach))},
                   {"first_lines", first}});
    }

    // Subscribe returns nothing once the stream limit is reached. Each call of the provider writes
    // at most one piece: the greeting, then an event, a keep-alive or nothing, after waiting up to
    // 500 ms.
    void Events(const httplib::Request &, httplib::Response &res) {
        auto subscription = service_.Events().Subscribe();
        if (!subscription) return Error(res, 503, "too many event streams are open");
        // The machines as they are now go first; changes follow.
        auto greeting = std::make_shared<std::string>();
        for (const Service::MachineView &view : service_.Views()) {
            *greeting += "event: machine\ndata: " + Dump(MachineJson(view)) + "\n\n";
        }
        // The greeting does not move this time forward, so the first keep-alive comes 15 s after
        // the subscription unless an event is written first.
        auto lastWrite = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [subscription, greeting, lastWrite](size_t, httplib::DataSink &sink) {
                if (!greeting->empty()) {
                    // A moved-from string is left in an unspecified state, so the clear makes sure
                    // the greeting goes out only once.
                    const std::string text = std::move(*greeting);
                    greeting->clear();
                    return sink.write(text.data(), text.size());
                }
                // A client that has gone away makes the sink unwritable, and returning false ends
                // the stream.
                if (!sink.is_writable()) return false;
                const std::optional<Event> event = subscription->Next(std::chrono::milliseconds(500));
                const auto now = std::chrono::steady_clock::now();
                if (event) {
                    *lastWrite = now;
                    const std::string text = "event: " + event->type + "\ndata: " + event->data + "\n\n";
                    return sink.write(text.data(), text.size());
                }
                // A closed subscription ends the chunked response cleanly with done() rather than
                // as a failure.
                if (subscription->Closed()) {
                    sink.done();
                    return true;
                }
                if (now - *lastWrite >= kKeepAlive) {
                    *lastWrite = now;
                    static const std::string keepAlive = ": keep-alive\n\n";
                    return sink.write(keepAlive.data(), keepAlive.size());
                }
                // Returning true with nothing written lets httplib call the provider again for the
                // next wait.
                return true;
            },
            [this, subscription](bool) { service_.Events().Unsubscribe(subscription); });
    }

    Service &service_;
    const std::string token_;
};

}  // namespace

// Every call adds one Routes object to the static list and none is ever freed, because the
// server's handlers point at them for as long as the server runs.
void InstallApi(httplib::Server &server, Service &service, const std::string &token) {
    // The routes live as long as the server: they are kept with it.
    static std::vector<std::unique_ptr<Routes>> kept;
    kept.push_back(std::make_unique<Routes>(service, token));
    kept.back()->Install(server);
}

}  // namespace dncd
