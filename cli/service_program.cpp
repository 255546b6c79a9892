/*
 * Hands the process over to the separate dncctl-service program, looked for beside this executable
 * and then under the installed folder relative to it, with the command line that main()
 * remembered.
 */
#include "cli/service_program.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "platform/app_paths.h"
#include "platform/program_image.h"

namespace dncctl {

namespace {

// Set by RememberCommandLine; RunServiceProgram refuses to run while it is null.
char **commandLine = nullptr;

#ifdef DNCCTL_SERVICE_FOLDER
constexpr const char *kInstalledFolder = DNCCTL_SERVICE_FOLDER;
#else
constexpr const char *kInstalledFolder = "../libexec/dncctl";
#endif

}  // namespace

void RememberCommandLine(char **argv) { commandLine = argv; }

int RunServiceProgram() {
    const std::string folder = platform::ThisProgramFolder();
    if (commandLine == nullptr || folder.empty()) {
        std::fprintf(stderr, "dncctl: cannot tell where dncctl-service is\n");
        return kExitLocal;
    }
    // Beside dncctl in the build tree, in libexec/dncctl/ when installed.
    const std::string candidates[] = {
        platform::JoinPath(folder, "dncctl-service"),
        platform::JoinPath(platform::JoinPath(folder, kInstalledFolder), "dncctl-service"),
    };
    int error = 0;
    // BecomeProgram returns only on failure, so the loop reaches the next path only when the one
    // before could not start.
    for (const std::string &path : candidates) error = platform::BecomeProgram(path, commandLine);
    std::fprintf(stderr, "dncctl: cannot start %s: %s\n", candidates[1].c_str(), std::strerror(error));
    return kExitLocal;
}

}  // namespace dncctl
