/*
 * Finds this program's folder through the /proc/self/exe link, and replaces the process with
 * another program through execv.
 */
#include "platform/program_image.h"

#include <errno.h>
#include <limits.h>
#include <unistd.h>

namespace platform {

std::string ThisProgramFolder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    const std::string file(path, size_t(n));
    const size_t slash = file.rfind('/');
    // A file directly under the root folder gives "/" rather than an empty string.
    return slash == std::string::npos ? std::string() : file.substr(0, slash == 0 ? 1 : slash);
}

int BecomeProgram(const std::string &path, char *const argv[]) {
    execv(path.c_str(), argv);
    return errno;
}

}  // namespace platform
