// The page's files, compiled into the program: the service serves them at
// their path below / without reading anything from the disk.
#pragma once

#include <string_view>

namespace dncd {

struct WebAsset {
    std::string_view path;         // "/index.html"
    std::string_view contentType;  // "text/html; charset=utf-8"
    std::string_view body;
};

// The file at `path`, or null when there is none.
const WebAsset *FindWebAsset(std::string_view path);

}  // namespace dncd
