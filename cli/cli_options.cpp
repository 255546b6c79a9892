#include "cli/cli_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>

#include "cli/commands.h"
#include "link/serial_link.h"
#include "platform/calendar.h"

namespace dncctl {

namespace {

// A command line refused with the words the user reads. CLI11 lets it
// through as it is, where its own errors carry its own wording.
class Refusal : public CLI::ParseError {
  public:
    explicit Refusal(const std::string &message) : CLI::ParseError(message, kExitUsage) {}
};

// A whole decimal number from low to high. CLI11's own conversion reads
// "010" as octal and "0x10" as hex, which the options never took.
std::optional<long long> Number(const std::string &text, long long low, long long high) {
    if (text.empty()) return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high) return std::nullopt;
    return value;
}

std::string ParseUdp(const std::string &value, CliOptions *options) {
    const size_t colon = value.rfind(':');
    options->udpHost = value.substr(0, colon);
    if (colon != std::string::npos) {
        const auto port = Number(value.substr(colon + 1), 1, 65535);
        if (!port) return "--udp: port must be a number from 1 to 65535 in '" + value + "'";
        options->udpPort = static_cast<uint16_t>(*port);
    }
    if (options->udpHost.empty()) return "--udp wants HOST[:PORT]";
    return "";
}

// "4" or a list "1,2,4": each ID once, 1 to 255.
std::string ParseIds(const std::string &value, CliOptions *options) {
    std::vector<uint8_t> ids;
    size_t start = 0;
    for (;;) {
        const size_t comma = value.find(',', start);
        const std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto n = Number(item, 1, 255);
        if (!n) return "--id must be a number from 1 to 255 or a list like 1,2,4, not '" + value + "'";
        if (std::find(ids.begin(), ids.end(), uint8_t(*n)) != ids.end()) return "--id names " + item + " twice";
        ids.push_back(static_cast<uint8_t>(*n));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    options->ids = ids;
    options->id = ids.front();
    return "";
}

// A time for --since and --until: a date, a date and time of day, or "7d"
// for that many days before now (from that day's start).
std::string ParseTimeBound(const std::string &option, const std::string &text, std::string *out) {
    if (text.size() >= 2 && text.back() == 'd') {
        const auto days = Number(text.substr(0, text.size() - 1), 0, 100000);
        if (!days) return option + " wants a date like 2024-05-06, 2024-05-06T07:30 or 7d, not '" + text + "'";
        std::tm local{}, utc{};
        if (!platform::CalendarTimes(std::time(nullptr) - std::time_t(*days) * 86400, &local, &utc)) {
            return option + ": the system cannot tell the date";
        }
        char date[16];
        std::strftime(date, sizeof date, "%Y-%m-%d", &local);
        *out = date;
        return "";
    }
    // The journal's own form, cut anywhere after the day: compared as text.
    const std::string shape = "0000-00-00T00:00:00";
    const bool fits = text.size() >= 10 && text.size() <= shape.size() &&
                      std::equal(text.begin(), text.end(), shape.begin(), [](char c, char s) {
                          return s == '0' ? c >= '0' && c <= '9' : c == s || (s == 'T' && c == ' ');
                      });
    if (!fits) return option + " wants a date like 2024-05-06, 2024-05-06T07:30 or 7d, not '" + text + "'";
    *out = text;
    if (out->size() > 10) (*out)[10] = 'T';
    return "";
}

// Two options that cannot be given together, and what the user is told,
// from their names in the order given.
struct Exclusion {
    const CLI::Option *first;
    const CLI::Option *second;
    std::function<std::string(const std::string &before, const std::string &after)> message;
};

// dncctl's command line declared once for CLI11: the link options, then one
// subcommand per entry of the command table with the options its entry
// names. Each value is checked and stored as it is given, so that the last
// of a repeated option wins and every one of them must be usable.
class Declaration {
  public:
    explicit Declaration(CliOptions *options) : o_(*options) {
        app_.set_help_flag();
        // "/PRG/O1.NC" is a remote path, not a Windows-style option.
        app_.allow_windows_style_options(false);
        app_.allow_extras();
        app_.require_subcommand(0, 1);
        // Help and version are read from their counts, also when the rest
        // of the line is refused.
        app_.add_flag("-h,--help")->disable_flag_override();
        app_.add_flag("--version")->disable_flag_override();
        udp_ = Value(app_, "--udp", "HOST[:PORT]", "the controller's IPv4 address (port 2232 unless given)",
                     [this](const std::string &v) {
                         o_.link = LinkChoice::kUdp;
                         return ParseUdp(v, &o_);
                     });
        serial_ = Value(app_, "--serial", "DEVICE", "a serial device path, or COMn for the n-th serial port",
                        [this](const std::string &v) {
                            o_.link = LinkChoice::kSerial;
                            o_.serialDevice = v;
                            return v.empty() ? "--serial wants a device or COMn" : "";
                        });
        // One link per run: taking the last would quietly ignore the other.
        Exclude(udp_, serial_, [](const std::string &before, const std::string &after) {
            return before + " and " + after + " cannot be used together: choose one link";
        });
        Value(app_, "--baud", "RATE", "serial rate from the controller's list (default 115200)",
              [this](const std::string &v) {
                  o_.baud = v;
                  return BaudIndex(v) < 0 ? "--baud: " + v + " is not one of the controller's rates" : "";
              })
            ->needs(serial_);
        Value(app_, "--id", "N", "device ID of the controller, 1 to 255 (default 1);\nbackup and diff take a list: --id 1,2,4",
              [this](const std::string &v) { return ParseIds(v, &o_); });
        Value(app_, "--timeout", "MS",
              "how long a try waits for its answer (default 600 on a\nserial line, 100 over UDP); raise it for far controllers",
              [this](const std::string &v) {
                  const auto n = Number(v, 1, 600000);
                  if (!n) return "--timeout must be a number of milliseconds from 1 to 600000, not '" + v + "'";
                  o_.timeoutMs = static_cast<int32_t>(*n);
                  return std::string();
              });
        Value(app_, "--retries", "N", "repeated tries of a failed request (default 5)", [this](const std::string &v) {
            const auto n = Number(v, 0, 1000);
            if (!n) return "--retries must be a number from 0 to 1000, not '" + v + "'";
            o_.retries = static_cast<int32_t>(*n);
            return std::string();
        });
#ifdef DNCCTL_SERVICE_CLIENT
        Value(app_, "--service", "URL", "a dncd service (http://HOST:PORT) for machines, jobs,\nsubmit, wait and cancel",
              [this](const std::string &v) {
                  o_.service.url = v;
                  return v.empty() ? "--service wants a URL like http://127.0.0.1:8750" : "";
              })
            ->group(kServiceGroup);
        Value(app_, "--token-file", "FILE", "the service's token (default $DNCD_TOKEN_FILE, else ./token)",
              [this](const std::string &v) {
                  o_.service.tokenFile = v;
                  return v.empty() ? "--token-file wants a file" : "";
              })
            ->group(kServiceGroup);
#endif
        for (const auto &[name, spec] : CommandTable()) AddCommand(name, spec);
    }

    CLI::App &App() { return app_; }

    // The link (or service) options as the help lists them: name, value
    // and meaning.
    std::string LinkOptionsHelp(const char *group = kLinkGroup) const {
        std::string text;
        for (const CLI::Option *option : app_.get_options()) {
            if (option->get_group() != group) continue;
            std::string left = option->get_name() + " " + option->get_type_name();
            left.resize(std::max<size_t>(left.size() + 1, 20), ' ');
            std::string meaning = option->get_description();
            for (size_t at = 0; (at = meaning.find('\n', at)) != std::string::npos; at += 23) {
                meaning.insert(at + 1, std::string(22, ' '));
            }
            text += "  " + left + meaning + "\n";
        }
        return text;
    }

    // The command given, or nullptr.
    const CLI::App *Command() const {
        const auto chosen = app_.get_subcommands();
        return chosen.empty() ? nullptr : chosen.front();
    }

    // The arguments the chosen command was given, in order.
    static std::vector<std::string> Arguments(const CLI::App &command) {
        std::vector<std::string> given;
        for (size_t n = 0; const CLI::Option *slot = command.get_option_no_throw(ArgumentName(n)); ++n) {
            if (slot->count() > 0) given.push_back(slot->results().front());
        }
        return given;
    }

    // The words for a refusal CLI11 reports in its own.
    std::string Explain(const CLI::ParseError &error, const std::vector<std::string> &args, size_t unparsed) const {
        const CLI::App *command = Command();
        const std::string prefix = command ? command->get_name() + ": " : "";
        if (error.get_name() == "ArgumentMismatch" && unparsed < args.size()) {
            // Parsing stopped at this word: an option without its value at
            // the end of the line, or a flag given a value.
            const std::string &word = args[args.size() - unparsed - 1];
            if (word.find('=') != std::string::npos) return prefix + "unknown option '" + word + "'";
            const std::string owner = command && command->get_name() == "log" ? prefix : "";
            return owner + word + " wants a value";
        }
        if (error.get_name() == "ExcludesError") {
            for (const Exclusion &e : exclusions_) {
                if (e.first->count() == 0 || e.second->count() == 0) continue;
                const CLI::Option *before = FirstGiven(e.first, e.second);
                const CLI::Option *after = before == e.first ? e.second : e.first;
                return e.message(before->get_name(), after->get_name());
            }
        }
        // The one requirement declared.
        if (error.get_name() == "RequiresError") return "--baud goes with --serial";
        return error.what();
    }

  private:
    static constexpr const char *kLinkGroup = "Link";
    static constexpr const char *kServiceGroup = "Service";

    static std::string ArgumentName(size_t n) { return "argument" + std::to_string(n + 1); }

    // An option with one value; `take` stores it and returns why it is
    // unusable, "" when it is fine.
    CLI::Option *Value(CLI::App &app, const std::string &name, const std::string &value, const std::string &meaning,
                       std::function<std::string(const std::string &)> take) {
        CLI::Option *option = app.add_option(name, meaning)->type_name(value);
        option->group(&app == &app_ ? kLinkGroup : "");
        option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        option->each([take](const std::string &v) {
            if (const std::string refusal = take(v); !refusal.empty()) throw Refusal(refusal);
        });
        return option;
    }

    CLI::Option *Flag(CLI::App &app, const std::string &name, bool *to) {
        CLI::Option *option = app.add_flag(name, *to);
        option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        option->disable_flag_override();
        return option;
    }

    void Exclude(CLI::Option *first, CLI::Option *second, decltype(Exclusion::message) message) {
        first->excludes(second);
        exclusions_.push_back({first, second, std::move(message)});
    }

    // The same refusal, whichever of the two came first.
    void Exclude(CLI::Option *first, CLI::Option *second, const std::string &message) {
        Exclude(first, second, [message](const std::string &, const std::string &) { return message; });
    }

    const CLI::Option *FirstGiven(const CLI::Option *a, const CLI::Option *b) const {
        for (const CLI::Option *given : app_.parse_order()) {
            if (given == a || given == b) return given;
        }
        return a;
    }

    void AddCommand(const std::string &name, const CommandSpec &spec) {
        CLI::App *command = app_.add_subcommand(name, spec.usage);
        command->allow_extras();
        command->set_help_flag();
        command->add_flag("-h,--help")->disable_flag_override();
        // One word per argument: CLI11 would split a bracketed "[A,B]" given
        // to a list.
        for (size_t n = 0; n < spec.maxArgs; ++n) command->add_option(ArgumentName(n));
        if (spec.options & kVerifyOptions) {
            CLI::Option *verify = command->add_flag_callback("--verify", [this] { o_.verify = true; });
            CLI::Option *noVerify = command->add_flag_callback("--no-verify", [this] { o_.verify = false; });
            for (CLI::Option *flag : {verify, noVerify}) {
                flag->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)->disable_flag_override();
            }
            Exclude(verify, noVerify, name + ": --verify and --no-verify contradict each other");
        }
        if (spec.options & kForceOption) Flag(*command, "--force", &o_.force);
        if (spec.options & kDryRunOption) Flag(*command, "--dry-run", &o_.dryRun);
        if (spec.options & kRestartOptions) AddRestartOptions(*command);
        if (spec.options & kLogOptions) AddLogOptions(*command);
        if (spec.options & kServiceOptions) AddServiceOptions(*command, &o_.service);
    }

    void AddRestartOptions(CLI::App &command) {
        for (const char *option : kRestartValueOptions) {
            const std::string name = option;
            Value(command, name, "", "", [this, name](const std::string &v) { return SetRestartOption(name, v, &o_.restart); });
        }
        Flag(command, "--show", &o_.restart.show);
    }

    void AddLogOptions(CLI::App &command) {
        LogFilter &log = o_.log;
        Value(command, "--device", "N", "", [&log](const std::string &v) {
            const auto n = Number(v, 1, 255);
            if (!n) return "log: --device must be a number from 1 to 255, not '" + v + "'";
            log.device = std::to_string(*n);
            return std::string();
        });
        for (const std::string bound : {"--since", "--until"}) {
            std::string *to = bound == "--since" ? &log.since : &log.until;
            Value(command, bound, "WHEN", "", [bound, to](const std::string &v) {
                const std::string refusal = ParseTimeBound(bound, v, to);
                return refusal.empty() ? refusal : "log: " + refusal;
            });
        }
        Value(command, "--file", "PATTERN", "", [&log](const std::string &v) {
            log.filePattern = v;
            return v.empty() ? "log: --file wants a pattern" : "";
        });
        Flag(command, "--failed", &log.failed);
        Exclude(Flag(command, "--raw", &log.raw), Flag(command, "--table", &log.table),
                "log: --raw and --table contradict each other");
    }

    CliOptions &o_;
    CLI::App app_{"dncctl", "dncctl"};
    CLI::Option *udp_ = nullptr;
    CLI::Option *serial_ = nullptr;
    std::vector<Exclusion> exclusions_;
};

bool LooksLikeOption(const std::string &word) { return word.size() > 1 && word[0] == '-'; }

// What was left over before the command: the first word is an option
// dncctl does not know, or a word where the command belongs.
std::string LeftBeforeCommand(const std::vector<std::string> &words) {
    if (words.empty()) return "";
    const std::string &word = words.front();
    return LooksLikeOption(word) ? "unknown option '" + word + "'" : "unknown command '" + word + "'";
}

// What the command was given and does not take: an option it does not know
// (an argument too many is told by its usage). CLI11 takes "-1" for an
// argument; no argument starts with '-', so it is an unknown option too.
std::string UnknownOption(const CliOptions &o, const std::vector<std::string> &leftover) {
    for (const std::vector<std::string> *words : {&leftover, &o.arguments}) {
        const auto option = std::find_if(words->begin(), words->end(), LooksLikeOption);
        if (option != words->end()) return o.command + ": unknown option '" + *option + "'";
    }
    return "";
}

std::string Synopsis(const CommandSpec &spec) {
    const std::string usage = spec.usage;
    return usage.substr(0, usage.find('\n'));
}

}  // namespace

int BaudIndex(const std::string &rate) { return dnclink::BaudIndexOf(rate.c_str()); }

ParseResult ParseCommandLine(const std::vector<std::string> &args) {
    ParseResult result;
    CliOptions &o = result.options;
    Declaration declaration(&o);
    CLI::App &app = declaration.App();
    // CLI11 takes the words last first and leaves those it did not reach.
    std::vector<std::string> unparsed(args.rbegin(), args.rend());
    try {
        app.parse(unparsed);
    } catch (const CLI::ParseError &error) {
        result.error = dynamic_cast<const Refusal *>(&error) ? error.what()
                                                             : declaration.Explain(error, args, unparsed.size());
    }
    const CLI::App *command = declaration.Command();
    if (command) {
        o.command = command->get_name();
        o.arguments = Declaration::Arguments(*command);
        // --help before the command asks for its help: it never runs it.
        o.commandHelp = command->get_option("--help")->count() > 0 || app.get_option("--help")->count() > 0;
    }
    o.help = app.get_option("--help")->count() > 0;
    o.version = app.get_option("--version")->count() > 0;
    if (!result.error.empty() || o.commandHelp) return result;

    const CommandSpec *spec = command ? &CommandTable().at(o.command) : nullptr;
    result.error = LeftBeforeCommand(app.remaining());
    if (result.error.empty() && command) result.error = UnknownOption(o, command->remaining());
    if (!result.error.empty()) return result;
    if (!command) {
        if (!o.help && !o.version) result.error = "no command given";
        return result;
    }
    if (const std::string error = CheckRestartOptions(o.restart); !error.empty()) {
        result.error = "dnc: " + error;
        return result;
    }
    if (const std::string error = CheckServiceCommandLine(o); !error.empty()) {
        result.error = error;
        return result;
    }
    if (o.ids.size() > 1 && o.command != "backup" && o.command != "diff") {
        result.error = o.command + " takes one device: --id lists several only for backup and diff";
        return result;
    }
    if (!command->remaining().empty() || o.arguments.size() < spec->minArgs) {
        result.error = "usage: dncctl [options] " + Synopsis(*spec);
    }
    return result;
}

std::string GeneralUsage() {
    CliOptions unused;
    std::string text =
        "usage: dncctl [--udp HOST[:PORT] | --serial DEVICE|COMn [--baud RATE]] [--id N]\n"
        "              [--timeout MS] [--retries N] COMMAND ...\n"
#ifdef DNCCTL_SERVICE_CLIENT
        "       dncctl --service URL [--token-file FILE] machines|jobs|submit|wait|cancel ...\n"
#endif
        "       dncctl --version\n"
        "\n"
        "Link (default: UDP to 127.0.0.1:2232):\n" +
        Declaration(&unused).LinkOptionsHelp() +
#ifdef DNCCTL_SERVICE_CLIENT
        "\n"
        "Service (a dncd service drives the controllers and keeps the jobs):\n" +
        Declaration(&unused).LinkOptionsHelp("Service") +
#endif
        "\n"
        "Commands (dncctl COMMAND --help for each):\n";
    for (const auto &[name, spec] : CommandTable()) text += "  " + Synopsis(spec) + "\n";
    text +=
        "\n"
        "Remote paths may be written with '\\' or '/'. Exit status 0 on success; 1 when\n"
        "the controller or the link reports an error (its text on stderr); 2 for a bad\n"
        "command line or a refused system name; 3 for a local file or port error\n"
        "(a file that is not a regular file, a link in a backup); 4 when put --verify or\n"
        "restore --verify finds a difference, or diff finds local and remote differ; 5\n"
        "when the controller reports an abnormal state during a DNC run; 130 when\n"
        "interrupted. backup, restore and diff go on after a file fails and end with\n"
        "the most serious status met.\n"
#ifdef DNCCTL_SERVICE_CLIENT
        "\n"
        "The service commands (--service) end as the command run by hand would, the\n"
        "job's outcome giving the status (130: cancelled, or the service stopped\n"
        "while it ran); besides, 1 when the service cannot be reached or fails, 2\n"
        "when it refuses a request (an unknown machine, a bad token), 3 when a local\n"
        "file (the token, a file to send) cannot be read.\n"
#endif
        ;
    return text;
}

std::string CommandUsage(const std::string &command) {
    const auto spec = CommandTable().find(command);
    if (spec == CommandTable().end()) return "";
    return "usage: dncctl [options] " + std::string(spec->second.usage);
}

}  // namespace dncctl
