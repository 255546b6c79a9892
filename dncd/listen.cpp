/*
 * Parses the --listen text into host and port, and tells whether a host is reachable from this
 * computer only. The split is at the last colon, so "[::1]:8750" yields host ::1 once the brackets
 * go.
 */
#include "dncd/listen.h"

#include <arpa/inet.h>

namespace dncd {

std::string ParseListen(const std::string &text, ListenAddress *address) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return "--listen wants ADDR:PORT, e.g. 127.0.0.1:8750";
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string port = text.substr(colon + 1);
    // The five-digit cap is checked first, so std::stoi never meets a number too large for int.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) > 65535) {
        return "--listen: the port must be a number from 0 to 65535";
    }
    address->host = host;
    address->port = std::stoi(port);
    return "";
}

bool IsLoopback(const std::string &host) {
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace dncd
