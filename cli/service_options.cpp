/*
 * Registers the options of the service commands with CLI11 and checks a parsed command line before
 * any request is made. Each option value is checked as CLI11 reads it, through a callback whose
 * non-empty refusal text is thrown as a ParseError carrying the usage exit status.
 * CheckServiceCommandLine then checks the whole line: it needs a well-formed --service URL and a
 * valid job ID for wait and cancel. For submit it needs a known kind, the right count of arguments
 * for that kind, and only the flags that kind takes.
 */
#include "cli/service_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <regex>

#include "cli/cli_options.h"
#include "cli/commands.h"
#include "cli/remote_tree.h"

namespace dncctl {

namespace {

// A refusal in dncctl's own words, passed through as it is.
class ServiceRefusal : public CLI::ParseError {
  public:
    // Carries the refusal text unchanged as the parse error's message, with kExitUsage as the exit
    // code CLI11 reports.
    explicit ServiceRefusal(const std::string &message) : CLI::ParseError(message, kExitUsage) {}
};

bool OneOf(const std::string &word, const std::vector<std::string> &words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

std::string Joined(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &word : words) text += (text.empty() ? "" : ", ") + word;
    return text;
}

// Every occurrence of the option is kept and passed to `take` in order, so each repeated value is
// checked and the one stored last stands; the first refusal ends parsing.
void Value(CLI::App &command, const std::string &name, std::function<std::string(const std::string &)> take) {
    CLI::Option *option = command.add_option(name);
    option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    option->each([take](const std::string &v) {
        if (const std::string refusal = take(v); !refusal.empty()) throw ServiceRefusal(refusal);
    });
}

// The arguments each kind takes after MACHINE KIND: at least, at most, and
// how its usage names them.
struct KindArguments {
    size_t least;
    size_t most;
    const char *synopsis;
};

KindArguments ArgumentsOf(const std::string &kind) {
    if (kind == "send") return {1, 2, " LOCAL [REMOTE]"};
    if (kind == "dnc") return {1, 1, " LOCAL"};
    if (kind == "list") return {0, 1, " [REMOTE_DIR]"};
    if (kind == "backup") return {0, 0, ""};
    if (kind == "mkdir" || kind == "rmdir") return {1, 1, " REMOTE_DIR"};
    // fetch and delete, the kinds of kJobKinds not named above, take one remote path.
    return {1, 1, " REMOTE"};
}

bool ValidJobId(const std::string &text) {
    // At most 18 digits keeps strtoll within range, since the largest 18-digit number is below
    // 2^63; the test for a positive value then refuses 0 and all-zero text such as "000".
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    return std::strtoll(text.c_str(), nullptr, 10) > 0;
}

std::string CheckSubmit(const CliOptions &o) {
    const std::string &kind = o.arguments[1];
    if (!OneOf(kind, kJobKinds)) return "submit: unknown job kind '" + kind + "'; the kinds are " + Joined(kJobKinds);
    const KindArguments wanted = ArgumentsOf(kind);
    // arguments holds MACHINE and KIND first, so the kind's own arguments are the rest: "submit m1
    // send a.nc" gives 1, inside send's 1 to 2, while "submit m1 backup x" gives 1, above backup's
    // 0, and gets the usage line.
    const size_t given = o.arguments.size() - 2;
    if (given < wanted.least || given > wanted.most) {
        return "usage: dncctl --service URL submit MACHINE " + kind + wanted.synopsis;
    }
    // verify is set by either --verify or --no-verify, so either one with another kind is refused.
    if (o.verify && kind != "send") return "submit: --verify and --no-verify go with send";
    if (o.force && kind != "send" && kind != "delete" && kind != "rmdir") {
        return "submit: --force goes with send, delete and rmdir";
    }
    if ((o.restart.Active() || !o.restart.preambleFile.empty() || o.restart.retractGiven) && kind != "dnc") {
        return "submit: --from-line, --from-tool, --from-block, --retract and --preamble go with dnc";
    }
    if (o.restart.show) {
        return "submit: --show is dncctl dnc's: dncctl dnc LOCAL --from-... --show prints the same plan without a "
               "controller or the service";
    }
    if (!o.service.output.empty() && !o.service.wait) return "submit: --output goes with --wait";
    return "";
}

std::string CheckServiceUrl(const std::string &url) {
    // Takes a bracketed IPv6 address or a host name, an optional port of up to five digits and an
    // optional closing slash; nothing may follow, so a URL with a path is refused.
    static const std::regex shape(R"(https?://(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+)(:([0-9]{1,5}))?/?)");
    std::smatch parts;
    if (!std::regex_match(url, parts, shape)) {
        return "--service wants http://HOST:PORT or https://HOST:PORT, not '" + PrintableName(url) + "'";
    }
    if (parts[3].matched) {
        const long port = std::strtol(parts[3].str().c_str(), nullptr, 10);
        if (port < 1 || port > 65535) return "--service: the port must be from 1 to 65535 in '" + url + "'";
    }
    return "";
}

}  // namespace

bool IsServiceCommand(const std::string &command) { return OneOf(command, kServiceCommands); }

void AddServiceOptions(CLI::App &command, ServiceOptions *options) {
    const std::string name = command.get_name();
    if (name == "jobs") {
        Value(command, "--machine", [options](const std::string &v) {
            options->machine = v;
            return v.empty() ? "jobs: --machine wants a machine's name" : "";
        });
        Value(command, "--state", [options](const std::string &v) {
            options->state = v;
            return OneOf(v, kJobStates) ? "" : "jobs: --state wants one of " + Joined(kJobStates) + ", not '" + v + "'";
        });
        Value(command, "--limit", [options](const std::string &v) {
            char *end = nullptr;
            errno = 0;
            const long n = std::strtol(v.c_str(), &end, 10);
            // *end catches trailing text such as "10x", and errno catches a value past the range
            // of long.
            if (v.empty() || *end != '\0' || errno != 0 || n < 1 || n > 1000) {
                return "jobs: --limit must be a number from 1 to 1000, not '" + v + "'";
            }
            options->limit = int(n);
            return std::string();
        });
    }
    if (name == "wait" || name == "submit") {
        Value(command, "--output", [options](const std::string &v) {
            options->output = v;
            return v.empty() ? "--output wants a file, or - for standard output" : "";
        });
    }
    if (name == "submit") {
        // The callback only ever sets wait to true; when --wait is repeated the last occurrence is
        // taken.
        CLI::Option *wait = command.add_flag_callback("--wait", [options] { options->wait = true; });
        wait->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)->disable_flag_override();
    }
}

std::string CheckServiceCommandLine(const CliOptions &o) {
    // A controller's command may not carry --service or --token-file; for such a command nothing
    // else is checked.
    if (!IsServiceCommand(o.command)) {
        if (!o.service.url.empty() || !o.service.tokenFile.empty()) {
            return "--service and --token-file go with " + Joined(kServiceCommands) + ", not with " + o.command;
        }
        return "";
    }
    if (o.service.url.empty()) return o.command + " talks to a dncd service: give --service URL (e.g. http://127.0.0.1:8750)";
    if (const std::string error = CheckServiceUrl(o.service.url); !error.empty()) return error;
    // Only a first argument is checked here, so wait or cancel with no argument passes this test.
    if ((o.command == "wait" || o.command == "cancel") && !o.arguments.empty() && !ValidJobId(o.arguments[0])) {
        return o.command + ": a job ID is a whole number from 1, not '" + o.arguments[0] + "'";
    }
    // CheckSubmit reads arguments[0] and [1], so it runs only when MACHINE and KIND are both
    // present.
    if (o.command == "submit" && o.arguments.size() >= 2) return CheckSubmit(o);
    return "";
}

}  // namespace dncctl
