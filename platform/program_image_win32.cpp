#include "platform/program_image.h"

#include <windows.h>

#include <cerrno>

#include "platform/text_win32.h"

namespace platform {

std::string ThisProgramFolder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    const std::string file = Utf8(path, n);
    const size_t separator = file.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : file.substr(0, separator);
}

// The Windows build has no program to hand over to.
int BecomeProgram(const std::string &, char *const[]) { return ENOSYS; }

}  // namespace platform
