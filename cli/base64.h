// Base64 (RFC 4648, with padding) for file contents sent to the service in
// JSON, which carries text only.
#pragma once

#include <string>
#include <string_view>

namespace dncctl {

std::string Base64Encode(std::string_view bytes);

}  // namespace dncctl
