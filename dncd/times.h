// Times as the API shows them: ISO 8601 in UTC with milliseconds and a Z.
#pragma once

#include <chrono>
#include <string>

namespace dncd {

std::string IsoTime(std::chrono::system_clock::time_point when);
inline std::string NowIso() { return IsoTime(std::chrono::system_clock::now()); }

// A backup folder's name for `when`: "2026-12-13T023000Z".
std::string FolderTime(std::chrono::system_clock::time_point when);

}  // namespace dncd
