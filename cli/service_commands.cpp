/*
 * Runs the service commands on top of ServiceClient. Each Run function gets a client through
 * Connect, which reads the token first, sends one request and prints the answer with the view
 * helpers. It returns an exit status, which Report pairs with a message on standard error. submit
 * --wait and wait share Follow, which polls the job through FollowUntilEnded and draws a progress
 * bar. It then hands a finished job's content to WriteContent, PrintListing or PrintReport, chosen
 * by --output and kind. The only shared state is followed, which Follow sets before it installs
 * the Ctrl-C handler that reads it.
 */
#include "cli/service_commands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "cli/local_files.h"
#include "cli/progress_bar.h"
#include "cli/remote_tree.h"
#include "cli/service_client.h"
#include "cli/service_submit.h"
#include "cli/service_view.h"
#include "cli/interrupt.h"
#include "journal/sha256.h"
#include "platform/console.h"

namespace dncctl {

namespace {

using nlohmann::json;

// How often a followed job is asked for; and for how long a service that
// stops answering meanwhile (restarted, its network down) is asked again.
constexpr auto kPollEvery = std::chrono::milliseconds(400);
// With a 1 s pause, a service that stops answering is asked again for about a minute; the 60th
// transport failure in a row is reported.
constexpr int kUnansweredTries = 60;
constexpr auto kUnansweredPause = std::chrono::seconds(1);

// It returns its status, so callers can end with return Report(...).
int Report(const std::string &what, int status) {
    std::fprintf(stderr, "dncctl: %s\n", what.c_str());
    return status;
}

int Report(const ServiceReply &reply) { return Report(reply.error, reply.exitStatus); }

// The client for the command's --service, with the token read; nullopt
// (and the reason said) when the token cannot be read.
std::optional<ServiceClient> Connect(const CliOptions &o, int *status) {
    std::string token, error;
    if (!ReadToken(o.service.tokenFile, &token, &error)) {
        *status = Report(error, kExitLocal);
        return std::nullopt;
    }
    std::optional<ServiceClient> client;
    client.emplace(o.service.url, token);
    return client;
}

// fflush brings out a failed write to standard output, such as to a closed pipe, that printf's
// buffering had hidden, so the command's status reflects it.
int Written() { return std::fflush(stdout) == 0 ? kExitOk : Report("cannot write to standard output", kExitLocal); }

// The job being followed, for the Ctrl-C message.
std::atomic<int64_t> followed{0};

void OnInterruptWhileWaiting() {
    const std::string id = std::to_string(followed.load());
    platform::WriteStandardError("\ndncctl: stopped waiting; job " + id + " goes on in the service (dncctl cancel " +
                                 id + " stops it)\n");
    // _Exit ends the process at once, without atexit handlers or flushing stdio buffers; the job
    // itself keeps running in the service.
    std::_Exit(kExitInterrupted);
}

// Writes the job's content to `path` ("-": standard output), whole or not
// at all; a fetch's bytes must have the SHA-256 the service stored.
int WriteContent(ServiceClient &client, const JobView &job, const std::string &path) {
    WholeFileWriter out(path, false);
    if (!out.Open()) return Report(out.Error(), kExitLocal);
    journal::Sha256 digest;
    uint64_t bytes = 0;
    // Each chunk is hashed and counted before the writer sees it, so the digest covers exactly the
    // bytes received.
    const ServiceReply reply = client.GetInto("/api/jobs/" + std::to_string(job.id) + "/content", [&](const char *data, size_t n) {
        digest.Update(data, n);
        bytes += n;
        return out.Write(reinterpret_cast<const uint8_t *>(data), n);
    });
    // This is tested before the reply because a failing write makes the sink return false, which
    // turns the reply into a transport error; the writer's own message is the useful one.
    if (!out.Error().empty()) return Report(out.Error(), kExitLocal);
    if (!reply.Ok()) return Report(reply);
    // Only fetch jobs with a stored digest are checked, and Commit is reached only after a match,
    // so on a mismatch nothing is committed to path.
    if (job.kind == "fetch" && !job.sha256.empty() && digest.HexDigest() != job.sha256) {
        return Report("the " + std::to_string(bytes) + " bytes received are not those the service stored (SHA-256 " +
                          job.sha256 + "); " + path + " was not written",
                      kExitController);
    }
    if (!out.Commit()) return Report(out.Error(), kExitLocal);
    return kExitOk;
}

// A list job's entries, as dncctl ls prints them.
int PrintListing(ServiceClient &client, const JobView &job) {
    const ServiceReply reply = client.Get("/api/jobs/" + std::to_string(job.id) + "/content");
    if (!reply.Ok()) return Report(reply);
    // A non-object answer, or a missing or non-array entries field, ends in the error below
    // instead of an empty listing.
    const json &entries = reply.json.is_object() ? reply.json.value("entries", json()) : json();
    if (!entries.is_array()) return Report("the service's listing of job " + std::to_string(job.id) + " has no entries", kExitController);
    for (const json &entry : entries) {
        if (!entry.is_object()) continue;
        const json name = entry.value("name", json());
        const json size = entry.value("size", json());
        // Missing fields print as defaults: size 0 and an empty name, and only a literal true
        // marks a directory. A 1234-byte file prints as file, then 1234 right-aligned in ten
        // columns, then its name.
        std::printf("%-4s %10llu %s\n", entry.value("directory", json()) == true ? "dir" : "file",
                    size.is_number_unsigned() ? static_cast<unsigned long long>(size.get<uint64_t>()) : 0ull,
                    PrintableName(name.is_string() ? name.get<std::string>() : "").c_str());
    }
    return Written();
}

// A backup's differences from the one before, as the service wrote them.
int PrintReport(ServiceClient &client, const JobView &job) {
    const ServiceReply reply = client.GetInto("/api/jobs/" + std::to_string(job.id) + "/content", [](const char *data, size_t n) {
        // A short write returns false, which stops the transfer.
        return std::fwrite(data, 1, n, stdout) == n;
    });
    if (!reply.Ok()) return Report(reply);
    return Written();
}

// Asks for the job until it ends, drawing its progress; nullopt (and the
// reason said) when the service stops answering for good.
std::optional<JobView> FollowUntilEnded(ServiceClient &client, int64_t id, int *status) {
    std::optional<ProgressBar> bar;
    int unanswered = 0;
    for (;;) {
        const ServiceReply reply = client.Get("/api/jobs/" + std::to_string(id));
        // Only failures with no HTTP status, where nothing came back, are asked again; an HTTP
        // error ends the wait at once. The message is printed on the first miss only, and an
        // answer resets the count.
        if (!reply.Ok() && reply.status == 0 && ++unanswered < kUnansweredTries) {
            if (unanswered == 1) std::fprintf(stderr, "dncctl: %s; asking again\n", reply.error.c_str());
            std::this_thread::sleep_for(kUnansweredPause);
            continue;
        }
        if (!reply.Ok()) {
            bar.reset();
            *status = Report(reply);
            return std::nullopt;
        }
        unanswered = 0;
        const JobView job = ReadJob(reply.json);
        // This guards against an answer about another job, whose state would otherwise be taken
        // for this one's.
        if (job.id != id) {
            bar.reset();
            *status = Report("the service's answer about job " + std::to_string(id) + " is not that job", kExitController);
            return std::nullopt;
        }
        // The bar appears only once the job is running with a known total; it is created once and
        // then reused.
        if (job.state == "running" && job.total > 0) {
            if (!bar) bar.emplace(job.kind);
            bar->Update(job.done, job.total);
        }
        if (JobEnded(job.state)) {
            // A done job completes its bar; any other end leaves the bar stopped at the units
            // done.
            if (bar && job.state == "done") bar->End();
            else if (bar) bar->Stopped(job.done);
            return job;
        }
        std::this_thread::sleep_for(kPollEvery);
    }
}

int Follow(ServiceClient &client, int64_t id, const ServiceOptions &so) {
    // followed is set before the handler is installed, so a Ctrl-C always names this job.
    followed = id;
    platform::WatchInterrupts(OnInterruptWhileWaiting);
    int status = kExitOk;
    const std::optional<JobView> job = FollowUntilEnded(client, id, &status);
    if (!job) return status;
    // A job that ended in any state but done prints its outcome and gets the exit status
    // JobExitStatus gives it; no content is fetched.
    if (job->state != "done") {
        std::fputs(JobOutcomeLines(*job).c_str(), stderr);
        return JobExitStatus(*job);
    }
    // --output comes before kind, so a list job with --output writes its JSON instead of the
    // table.
    if (!so.output.empty()) return WriteContent(client, *job, so.output);
    if (job->kind == "list") return PrintListing(client, *job);
    if (job->kind == "backup") return PrintReport(client, *job);
    return kExitOk;
}

}  // namespace

int RunMachines(const CliOptions &o) {
    int status = kExitOk;
    std::optional<ServiceClient> client = Connect(o, &status);
    if (!client) return status;
    const ServiceReply reply = client->Get("/api/machines");
    if (!reply.Ok()) return Report(reply);
    if (!reply.json.is_array()) return Report("the service's answer is not a list of machines", kExitController);
    std::fputs(MachinesHeading().c_str(), stdout);
    for (const json &machine : reply.json) std::fputs(MachinesRow(ReadMachine(machine)).c_str(), stdout);
    return Written();
}

int RunJobs(const CliOptions &o) {
    int status = kExitOk;
    std::optional<ServiceClient> client = Connect(o, &status);
    if (!client) return status;
    std::multimap<std::string, std::string> query;
    // Only the filters given are sent, so an absent one leaves the service's own default.
    if (!o.service.machine.empty()) query.emplace("machine", o.service.machine);
    if (!o.service.state.empty()) query.emplace("state", o.service.state);
    if (o.service.limit) query.emplace("limit", std::to_string(*o.service.limit));
    const ServiceReply reply = client->Get("/api/jobs", query);
    if (!reply.Ok()) return Report(reply);
    if (!reply.json.is_array()) return Report("the service's answer is not a list of jobs", kExitController);
    // The service lists the newest first; the table ends with it, as log does.
    std::fputs(JobsHeading().c_str(), stdout);
    for (auto job = reply.json.rbegin(); job != reply.json.rend(); ++job) {
        std::fputs(JobsRow(ReadJob(*job)).c_str(), stdout);
    }
    return Written();
}

int RunSubmit(const CliOptions &o) {
    const JobRequest request = BuildJobRequest(o);
    // The command line is checked locally before the token is read, so a wrong one fails without
    // contacting the service.
    if (!request.error.empty()) return Report(request.error, request.exitStatus);
    int status = kExitOk;
    std::optional<ServiceClient> client = Connect(o, &status);
    if (!client) return status;
    const ServiceReply reply = client->Post("/api/jobs", request.body);
    if (!reply.Ok()) return Report(reply);
    const JobView job = ReadJob(reply.json);
    if (job.id <= 0) return Report("the service took the job but gave no job ID", kExitController);
    std::printf("%lld\n", static_cast<long long>(job.id));
    // The ID is flushed before following, because a Ctrl-C while waiting ends the process with
    // _Exit, which would drop buffered output.
    if (const int written = Written(); written != kExitOk) return written;
    return o.service.wait ? Follow(*client, job.id, o.service) : kExitOk;
}

int RunWait(const CliOptions &o) {
    int status = kExitOk;
    std::optional<ServiceClient> client = Connect(o, &status);
    if (!client) return status;
    return Follow(*client, std::strtoll(o.arguments[0].c_str(), nullptr, 10), o.service);
}

int RunCancel(const CliOptions &o) {
    int status = kExitOk;
    std::optional<ServiceClient> client = Connect(o, &status);
    if (!client) return status;
    const ServiceReply reply = client->Post("/api/jobs/" + o.arguments[0] + "/cancel", json::object());
    if (!reply.Ok()) return Report(reply);
    const JobView job = ReadJob(reply.json);
    // A cancelled state means the job has ended; any other state means a running job is still
    // stopping, which wait can follow.
    if (job.state == "cancelled") {
        std::printf("job %s cancelled\n", o.arguments[0].c_str());
    } else {
        std::printf("job %s stopping: the controller is sent the abort block (dncctl wait %s follows it)\n",
                    o.arguments[0].c_str(), o.arguments[0].c_str());
    }
    return Written();
}

}  // namespace dncctl
