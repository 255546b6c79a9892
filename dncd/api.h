// The HTTP API over the service, as the page and dncctl --service use it:
// routes, the bearer token, the bounds on what a request may carry, the
// event stream and the page's own files.
#pragma once

#include <httplib.h>

#include <string>

#include "dncd/service.h"

namespace dncd {

// The largest request body taken; a larger one gets 413.
inline constexpr size_t kMaxBodyBytes = 64 * 1024 * 1024;

// Sets up every route on `server`. `token` is what Authorization: Bearer
// must carry on /api/ paths.
void InstallApi(httplib::Server &server, Service &service, const std::string &token);

}  // namespace dncd
