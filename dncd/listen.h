// Where the API listens, and whether that may be plain HTTP.
#pragma once

#include <string>

namespace dncd {

struct ListenAddress {
    std::string host;
    int port = 0;
};

// "ADDR:PORT" ("[::1]:8750" for IPv6); "" when usable, else why not.
std::string ParseListen(const std::string &text, ListenAddress *address);

// 127.0.0.0/8, ::1 or "localhost": reachable from this computer only.
bool IsLoopback(const std::string &host);

}  // namespace dncd
