/*
 * Runs a program found on the search path, with the caller's environment and standard output or
 * error redirected as `output` asks, then waits for it and reports whether it succeeded.
 */
#include "bench/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace bench {

bool RunProgram(std::vector<std::string> args, const Output &output) {
    std::vector<char *> argv;
    // argv points into the strings of `args`, which is taken by value so the copies stay alive
    // until the spawn.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.standardOutput.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, output.standardOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (output.quietErrors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal counts as a failure, as does any nonzero exit status.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace bench
