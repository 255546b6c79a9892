// Runs a program the way a script does, for benches that time whole
// commands.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct Output {
    std::string standardOutput;  // a file to write it to; empty: inherited
    bool quietErrors = false;    // standard error to /dev/null (a progress bar on a terminal only slows it)
};

inline Output QuietErrors() {
    Output output;
    output.quietErrors = true;
    return output;
}

inline Output OutputTo(std::string path) {
    Output output;
    output.standardOutput = std::move(path);
    return output;
}

// Starts args[0] with the rest as its arguments and waits; true when it
// exited with status 0.
bool RunProgram(std::vector<std::string> args, const Output &output = {});

}  // namespace bench
