// The API's bearer token: 64 hex digits in DATA/token, readable by the
// service's own user only, made from the system's random source at the
// first start and kept across restarts.
#pragma once

#include <string>

namespace dncd {

// The token, made first when the file is missing; "" with *error when it
// cannot be read or made.
std::string LoadOrCreateToken(const std::string &dataDir, std::string *error);

}  // namespace dncd
