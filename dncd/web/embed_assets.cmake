# Writes OUTPUT, a C++ source holding every file below STATIC_DIR as a byte
# array and a table FindWebAsset looks them up in. Run at build time, so a
# changed page file is taken into the next build.
file(GLOB_RECURSE files RELATIVE "${STATIC_DIR}" "${STATIC_DIR}/*")
list(SORT files)
set(arrays "")
set(table "")
set(index 0)
foreach(relative IN LISTS files)
  file(READ "${STATIC_DIR}/${relative}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  get_filename_component(extension "${relative}" LAST_EXT)
  string(TOLOWER "${extension}" extension)
  set(type "application/octet-stream")
  if(extension STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(extension STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(extension STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(extension STREQUAL ".svg")
    set(type "image/svg+xml")
  elseif(extension STREQUAL ".png")
    set(type "image/png")
  elseif(extension STREQUAL ".ico")
    set(type "image/x-icon")
  elseif(extension STREQUAL ".json")
    set(type "application/json")
  elseif(extension STREQUAL ".txt")
    set(type "text/plain; charset=utf-8")
  endif()
  string(APPEND arrays "const char kAsset${index}[] = {${bytes} 0};\n")
  string(APPEND table "    {\"/${relative}\", \"${type}\", std::string_view(kAsset${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Made by embed_assets.cmake from dncd/web/static; do not edit.
#include \"dncd/web/web_assets.h\"

#include <iterator>

namespace dncd {

namespace {

${arrays}
const WebAsset kAssets[] = {
${table}};

}  // namespace

const WebAsset *FindWebAsset(std::string_view path) {
    for (const WebAsset &asset : kAssets) {
        if (asset.path == path) return &asset;
    }
    return nullptr;
}

}  // namespace dncd
")
# Rewritten only when it changed, so an unchanged page rebuilds nothing.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
