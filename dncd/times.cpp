/*
 * Formats a system_clock time as UTC text in two shapes: ISO 8601 with milliseconds and a Z for
 * the API, and a colon-free form for folder names. Both forms get their calendar fields from
 * gmtime_r through UtcOf.
 */
#include "dncd/times.h"

#include <cstdio>
#include <ctime>

namespace dncd {

namespace {

std::tm UtcOf(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return utc;
}

}  // namespace

std::string IsoTime(std::chrono::system_clock::time_point when) {
    const std::tm utc = UtcOf(when);
    // The remainder keeps the sign of the count, so a time before 1970 gives a negative value,
    // which the print step lifts by 1000: -250 prints as 750.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(ms < 0 ? ms + 1000 : ms));
    return text;
}

std::string FolderTime(std::chrono::system_clock::time_point when) {
    const std::tm utc = UtcOf(when);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d%02d%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

}  // namespace dncd
