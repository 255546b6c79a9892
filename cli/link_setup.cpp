/*
 * Builds the request engine's session settings from the command line and keeps the one session the
 * commands share. SessionConfigFor maps link, device and timing options; DescribeLink reuses it to
 * word failed requests; SetUpLink resolves a UDP host name to dotted IPv4, opens the session and
 * hooks a handler that reports failed sends. The remaining functions hand that same session to
 * listings, line settling and closing, so they act on whatever SetUpLink opened.
 */
#include "cli/link_setup.h"

#include <cstdio>
#include <cstring>

#include "link/link_ops.h"
#include "link/udp_link.h"
#include "platform/udp_socket.h"

namespace dncctl {

namespace {

// The single session used by SetUpLink, LinkSession, ListFolder, SettleLine and TearDownLink.
nccmd::Session session;

// The UDP link takes dotted IPv4 text; names are resolved here first.
std::string ResolveIpv4(const std::string &host, std::string *error) {
    uint32_t address = 0;
    // Text that already parses as IPv4 is returned unchanged; only names go through the resolver.
    if (platform::Ipv4Parse(host.c_str(), &address)) return host;
    std::string why;
    // On failure the error names the host and the resolver's reason, and the empty result tells
    // SetUpLink to stop.
    if (platform::Ipv4Resolve(host.c_str(), &address, &why) != 0) {
        *error = "cannot resolve host '" + host + "': " + why;
        return "";
    }
    return platform::Ipv4Text(address);
}

void PrintLinkEvent(void *, const dnclink::LinkEvent &event) {
    // Only failed sends are printed, with the error number's text; other link events are ignored.
    if (event.code == dnclink::LinkEventCode::kSendFailed)
        std::fprintf(stderr, "dncctl: cannot send a frame to the controller: %s\n", std::strerror(event.error));
}

}  // namespace

nccmd::SessionConfig SessionConfigFor(const CliOptions &options) {
    nccmd::SessionConfig config;
    const bool udp = options.link == LinkChoice::kUdp;
    config.link = udp ? nccmd::LinkType::kUdp : nccmd::LinkType::kSerial;
    config.deviceId = options.id;
    config.serial.device = options.serialDevice;
    config.serial.baudIndex = BaudIndex(options.baud);
    config.udp.address = options.udpHost;
    config.udp.port = options.udpPort;
    nccmd::SessionTiming timing = nccmd::DefaultTiming(config.link);
    // Over UDP --timeout becomes the wait per datagram and the session timeouts stay the link's
    // defaults; on a serial line it replaces both the normal and the search timeout.
    if (udp) {
        // --timeout is the wait of each try for its datagram; the engine
        // takes whole datagrams.
        config.udp.waitMs = options.timeoutMs.value_or(dnclink::kUdpReceiveTimeoutMs);
    } else if (options.timeoutMs) {
        timing.normal.timeout = timing.search.timeout = *options.timeoutMs;
    }
    // --retries applies to both links, for normal requests and searches alike.
    if (options.retries) timing.normal.retries = timing.search.retries = *options.retries;
    // A search is a command of its own: the run goes on as it started.
    timing.afterSearch = timing.normal;
    config.timing = timing;
    return config;
}

nccmd::LinkDescription DescribeLink(const CliOptions &options) {
    const nccmd::SessionConfig config = SessionConfigFor(options);
    nccmd::LinkDescription link;
    link.network = config.link == nccmd::LinkType::kUdp;
    link.deviceId = options.id;
    link.where = link.network ? options.udpHost + ":" + std::to_string(options.udpPort)
                              : options.serialDevice + " at " + options.baud + " baud";
    // Tries count the first attempt plus the retries, e.g. --retries 2 gives 3.
    link.tries = config.timing->normal.retries + 1;
    link.waitMs = link.network ? config.udp.waitMs : config.timing->normal.timeout;
    return link;
}

std::string SetUpLink(const CliOptions &options) {
    nccmd::SessionConfig config = SessionConfigFor(options);
    if (config.link == nccmd::LinkType::kUdp) {
        std::string error;
        // The name is resolved only here, so DescribeLink still shows the host as typed.
        config.udp.address = ResolveIpv4(options.udpHost, &error);
        if (config.udp.address.empty()) return error;
    }
    if (std::string error = session.Open(config); !error.empty()) return error;
    // The event handler is installed only after Open succeeded.
    session.SetEventHandler(PrintLinkEvent, nullptr);
    return "";
}

nccmd::Session &LinkSession() { return session; }

nccmd::ReadProof ProofOf(const CliOptions &options) {
    return nccmd::ProofFor(options.link == LinkChoice::kSerial, options.verify);
}

void SettleLine() { session.SettleLine(); }

nccmd::ReadProof ListingProofOf(const CliOptions &options) {
    return nccmd::ProofFor(options.link == LinkChoice::kSerial);
}

uint8_t ListFolder(const CliOptions &options, uint8_t id, const std::string &folder,
                   std::vector<nccmd::ListingEntry> *entries, nccmd::AbortTest abortRequested) {
    auto settle = [] { SettleLine(); };
    return nccmd::ListRemoteDirectory(session, id, folder, entries, abortRequested, ListingProofOf(options), settle);
}

void TearDownLink() { session.Close(); }

}  // namespace dncctl
