// This program's own file, and handing the process over to another program.
#pragma once

#include <string>

namespace platform {

// The folder this program's file is in; empty when the system does not say.
std::string ThisProgramFolder();

// Runs the program at `path` in place of this one with `argv` (argv[0] first,
// null-terminated). Returns only when it could not: the system's error number.
int BecomeProgram(const std::string &path, char *const argv[]);

}  // namespace platform
