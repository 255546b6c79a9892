// ncsim: a simulated NC controller serving a folder over UDP, a fresh
// pseudo-terminal or a serial device, until SIGINT or SIGTERM (Ctrl-C).
#include <algorithm>
#include <cerrno>
#include <atomic>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ncsim/simulator.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace {

// Printed as is by --help and -h. The options actually accepted are those Parse tests, not this
// text.
const char kUsage[] =
    "usage: ncsim [--udp [HOST:]PORT | --pty [--baud N] | --serial DEVICE [--baud N]] [options]\n"
    "\n"
    "Transports (default --udp 127.0.0.1:2232):\n"
    "  --udp [HOST:]PORT   listen for frames on UDP; port 0 picks a free one\n"
    "  --pty               create a pseudo-terminal; its path is the first line on stdout\n"
    "                      (POSIX systems only)\n"
    "  --serial DEVICE     use a serial port, 8N1, at --baud (default 115200)\n"
    "                      (POSIX systems only)\n"
    "  --baud N            with --serial: the port's rate; with --pty: answers leave\n"
    "                      at the pace of a line at N baud, 10 bits a character\n"
    "                      (default: at once)\n"
    "With --udp the first line on stdout is HOST:PORT.\n"
    "\n"
    "Options:\n"
    "  --root DIR          folder served as storage (default: a fresh sample tree)\n"
    "  --ids 1,2,4         device IDs answered (default 1)\n"
    "  --rate BYTES_PER_S  DNC machining rate (default unlimited)\n"
    "  --drop P            lose a request or its answer with probability P\n"
    "  --corrupt P         damage a request or an answer on the line with probability P\n"
    "  --delay MS          each answer leaves MS after its request (requests are\n"
    "                      still read meanwhile, as over a far network)\n"
    "  --jitter MS         add a random 0..MS to each answer's delay\n"
    "  --late-change MS    answers to requests that change the storage (delete,\n"
    "                      create or delete a folder, an upload's last block) leave\n"
    "                      MS late, after the change is made\n"
    "  --dup P             send an answer twice with probability P, the copy\n"
    "                      10 to 60 ms later\n"
    "  --flip P            flip one bit of an answer, anywhere in it, with probability P\n"
    "  --hex-flip P        change one hex digit of an answer into another, anywhere\n"
    "                      before its checksum, with probability P\n"
    "  --busy N            answer busy N times before taking each DNC block\n"
    "  --busy-record N     busy answers carry only N bytes (0-15) of the state record\n"
    "  --announce N:SIZE   opening answers of reads announce N blocks and SIZE bytes\n"
    "                      ('=' keeps the true value); blocks past the data are zeros\n"
    "  --abnormal-at K:CODE  report abnormal state CODE from DNC block K on\n"
    "  --seed S            seed of the fault injection\n"
    "  --capture FILE      write the bytes a DNC run streamed\n"
    "  --verbose           one line per request on stderr\n";

// Every bad argument ends here, with status 2. main uses status 1 for a failed start or a lost
// line.
[[noreturn]] void Usage(const std::string &error) {
    std::fprintf(stderr, "ncsim: %s (ncsim --help lists the options)\n", error.c_str());
    std::exit(2);
}

// Parses a base-10 integer within [low, high], inclusive, or exits through Usage. errno is cleared
// first so that an overflow in strtoll shows as ERANGE. end == text rejects an empty or
// non-numeric value, and *end != '\0' rejects trailing characters, so '12x' fails while strtoll
// still lets leading spaces and a sign through.
long long Integer(const std::string &option, const char *text, long long low, long long high) {
    char *end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high) {
        Usage(option + " wants a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
              ", not '" + text + "'");
    }
    return value;
}

double Probability(const std::string &option, const char *text) {
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    // Written as a negated range test so that a NaN, which strtod accepts from 'nan', fails both
    // comparisons and is refused too.
    if (end == text || *end != '\0' || !(value >= 0 && value <= 1)) {
        Usage(option + " wants a probability from 0 to 1, not '" + text + "'");
    }
    return value;
}

// Splits a comma list into IDs from 0 to 255. The loop runs while start <= size, so an empty piece
// is parsed too and refused: '1,,2', a trailing comma or an empty list exit through Usage. For
// '1,2,4' the pieces span 0-1, 2-3 and 4-5, and then start 6 ends the loop. Duplicates are kept.
std::vector<uint8_t> Ids(const char *text) {
    std::vector<uint8_t> ids;
    std::string list = text;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        ids.push_back(static_cast<uint8_t>(Integer("--ids", list.substr(start, end - start).c_str(), 0, 255)));
        start = end + 1;
    }
    return ids;
}

// The parsed command line. baudGiven tells an explicit --baud from the 115200 default, which a
// serial port uses but which must not pace a pseudo-terminal.
struct Command {
    ncsim::Options options;
    enum { Udp, Pty, Serial } transport = Udp;
    std::string host = "127.0.0.1";
    uint16_t port = 2232;
    std::string device;
    uint32_t baud = 115200;
    bool baudGiven = false;
};

// One number of --announce: '=' keeps the true value (-1).
int64_t Announced(const std::string &text) {
    // '=' maps to -1, the announce value that keeps the true one. Anything else must fit in 32
    // bits unsigned.
    if (text == "=") return -1;
    return Integer("--announce", text.c_str(), 0, UINT32_MAX);
}

// Reads the options left to right, so a later transport or value overrides an earlier one:
// '--serial DEV --udp 5000' serves UDP. Only --pty, --verbose and --help take no value. Every
// other name must be listed in kValueOptions, or it is reported as unknown.
Command Parse(int argc, char **argv) {
    Command c;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (option == "--pty") {
            c.transport = Command::Pty;
            continue;
        }
        if (option == "--verbose") {
            c.options.verbose = true;
            continue;
        }
        static const char *const kValueOptions[] = {"--udp",   "--serial", "--baud", "--root",        "--ids",
                                                    "--rate",  "--drop",   "--corrupt", "--delay",   "--busy",  "--jitter", "--dup",
                                                    "--abnormal-at", "--seed", "--capture", "--flip", "--hex-flip", "--busy-record",
                                                    "--announce", "--late-change"};
        if (std::find(std::begin(kValueOptions), std::end(kValueOptions), option) == std::end(kValueOptions)) {
            Usage("unknown option " + option);
        }
        // A value option given as the last argument has nothing to take.
        if (i + 1 >= argc) Usage(option + " wants a value");
        const char *value = argv[++i];
        if (option == "--udp") {
            c.transport = Command::Udp;
            std::string text = value;
            // The last colon splits host from port. Without a colon only the port changes, and the
            // host stays 127.0.0.1. 'HOST:0' asks for a free port, which main then prints.
            const size_t colon = text.rfind(':');
            if (colon != std::string::npos) {
                c.host = text.substr(0, colon);
                text = text.substr(colon + 1);
            }
            c.port = static_cast<uint16_t>(Integer("--udp", text.c_str(), 0, 65535));
        } else if (option == "--serial") {
            c.transport = Command::Serial;
            c.device = value;
        } else if (option == "--baud") {
            // The rate is kept for --serial, and for --pty it is used only because baudGiven is
            // set.
            c.baud = static_cast<uint32_t>(Integer(option, value, 1, 4000000));
            c.baudGiven = true;
        } else if (option == "--flip") {
            c.options.flipProbability = Probability(option, value);
        } else if (option == "--hex-flip") {
            c.options.hexFlipProbability = Probability(option, value);
        } else if (option == "--busy-record") {
            c.options.busyRecordLength = static_cast<int32_t>(Integer(option, value, 0, 15));
        } else if (option == "--announce") {
            const std::string text = value;
            // Split at the first colon. '=:4096' keeps the true block count and announces 4096
            // bytes, and a value with no colon is refused.
            const size_t colon = text.find(':');
            if (colon == std::string::npos) Usage("--announce wants N:SIZE, not '" + text + "'");
            c.options.announcedBlocks = Announced(text.substr(0, colon));
            c.options.announcedSize = Announced(text.substr(colon + 1));
        } else if (option == "--root") {
            c.options.root = value;
        } else if (option == "--ids") {
            c.options.ids = Ids(value);
        } else if (option == "--rate") {
            c.options.dncRate = static_cast<uint32_t>(Integer(option, value, 0, UINT32_MAX));
        } else if (option == "--drop") {
            c.options.dropProbability = Probability(option, value);
        } else if (option == "--corrupt") {
            c.options.corruptProbability = Probability(option, value);
        } else if (option == "--delay") {
            c.options.delayMs = static_cast<uint32_t>(Integer(option, value, 0, 600000));
        } else if (option == "--late-change") {
            c.options.lateChangeMs = static_cast<uint32_t>(Integer(option, value, 0, 600000));
        } else if (option == "--jitter") {
            c.options.jitterMs = static_cast<uint32_t>(Integer(option, value, 0, 600000));
        } else if (option == "--dup") {
            c.options.duplicateProbability = Probability(option, value);
        } else if (option == "--busy") {
            c.options.busyPerBlock = static_cast<uint32_t>(Integer(option, value, 0, 1000000));
        } else if (option == "--abnormal-at") {
            const std::string text = value;
            const size_t colon = text.find(':');
            if (colon == std::string::npos) Usage("--abnormal-at wants BLOCK:CODE, not '" + text + "'");
            // The block counts from 1, and the code may be any non-zero 32-bit value, negatives
            // included: '7:-3' reports -3 from block 7 on.
            c.options.abnormalAtBlock = static_cast<int32_t>(Integer(option, text.substr(0, colon).c_str(), 1, INT32_MAX));
            c.options.abnormalCode = static_cast<int32_t>(Integer(option, text.substr(colon + 1).c_str(), INT32_MIN, INT32_MAX));
            if (c.options.abnormalCode == 0) Usage("--abnormal-at wants a non-zero code");
        } else if (option == "--seed") {
            // Seeds the simulator's one random generator, from which every injected fault is
            // drawn.
            c.options.seed = static_cast<uint32_t>(Integer(option, value, 0, UINT32_MAX));
        } else if (option == "--capture") {
            c.options.captureFile = value;
        } else {
            Usage("unknown option " + option);
        }
    }
    // A pseudo-terminal carries characters at no rate of its own.
    if (c.transport == Command::Pty && c.baudGiven) c.options.lineBaud = c.baud;
    return c;
}

// Set on SIGINT or SIGTERM (Ctrl-C); the main thread looks at it between
// naps. The signals are taken on a thread of their own, never on one of the
// simulator's, which may sit in a read of its line that nothing ends.
std::atomic<bool> stopRequested{false};

// Only stores the flag. It runs on the signal-watching thread, and main acts on it within one 200
// ms nap.
void RequestStop() { stopRequested = true; }

}  // namespace

// Parses the arguments, starts the chosen transport and prints its address as the first line of
// stdout. It then sleeps until a signal arrives or the simulator's thread ends on its own. It
// exits with 0 after a signal, 1 when the start fails or the line is lost, and 2 for bad
// arguments.
int main(int argc, char **argv) {
    const Command command = Parse(argc, argv);

    // Before the simulator starts a thread: they all inherit the blocked
    // signals.
    platform::WatchInterrupts(RequestStop);

    // The constructor already prepares the served folder, a temporary sample tree when --root is
    // absent. A failure there shows as the Start call returning false.
    ncsim::Simulator simulator(command.options);
    bool started = false;
    switch (command.transport) {
        case Command::Udp:
            started = simulator.StartUdp(command.host, command.port);
            // Prints UdpPort(), not command.port, so that port 0 shows the port actually bound.
            if (started) std::printf("%s:%u\n", command.host.c_str(), simulator.UdpPort());
            break;
        case Command::Pty:
            started = simulator.StartPty();
            // The pseudo-terminal's path exists only once StartPty has created it.
            if (started) std::printf("%s\n", simulator.PtyPath().c_str());
            break;
        case Command::Serial:
            started = simulator.StartSerial(command.device, command.baud);
            if (started) std::printf("%s\n", command.device.c_str());
            break;
    }
    if (!started) {
        std::fprintf(stderr, "ncsim: %s\n", simulator.LastError().c_str());
        return 1;
    }
    // stdout may be a buffered pipe. Flushing makes the first line reach its reader now rather
    // than at exit.
    std::fflush(stdout);
    std::fprintf(stderr, "ncsim: serving %s\n", simulator.Root().c_str());

    // Wait for a stop signal, or for the line to go away under the thread.
    while (simulator.Running() && !stopRequested) platform::SleepMs(200);
    // Read before Stop, which clears Running in any case. A false here means the thread ended on
    // its own, not on request.
    const bool lineLost = !simulator.Running();
    // Wakes and joins the thread and closes the line or socket. The destructor later removes a
    // temporary root.
    simulator.Stop();
    if (lineLost) {
        std::fprintf(stderr, "ncsim: %s\n", simulator.LastError().c_str());
        return 1;
    }
    return 0;
}
