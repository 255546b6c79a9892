/*
 * Turns each restart option's value into RestartOptions and then checks the combination. --retract
 * and --preamble are handled by name; any other option is taken as a restart point, accepted once,
 * with a whole-number value. CheckRestartOptions runs after all options were set.
 */
#include "cli/restart_options.h"

#include <cerrno>
#include <cstdlib>

namespace dncctl {

std::string SetRestartOption(const std::string &option, const std::string &value, RestartOptions *options) {
    if (option == "--retract") {
        options->retractGiven = true;
        if (!nccmd::RetractFromName(value, &options->retract)) {
            return "--retract wants G53 (G53 G00 Z0.) or G28 (G91 G28 Z0. then G90), not '" + value + "'";
        }
        return "";
    }
    if (option == "--preamble") {
        options->preambleFile = value;
        // The empty value is stored and still reported.
        return value.empty() ? "--preamble wants a file" : "";
    }
    // One restart point: a second one, even the same option again, would
    // quietly replace the first.
    if (options->from) return "give one of --from-line, --from-tool and --from-block";
    char *end = nullptr;
    // errno is cleared so that only this call's overflow counts: "99999999999999999999" is
    // refused, as are "12x" and "".
    errno = 0;
    const long long number = std::strtoll(value.c_str(), &end, 10);
    const long long lowest = option == "--from-block" ? 0 : 1;
    if (value.empty() || *end != '\0' || errno != 0 || number < lowest) {
        return option + " wants a whole number from " + std::to_string(lowest) + ", not '" + value + "'";
    }
    // Any name other than the first two is taken as --from-block.
    options->from = option == "--from-line"   ? nccmd::RestartFrom::kLine
                    : option == "--from-tool" ? nccmd::RestartFrom::kToolChange
                                              : nccmd::RestartFrom::kBlockNumber;
    options->number = number;
    return "";
}

std::string CheckRestartOptions(const RestartOptions &options) {
    // --show, --preamble and --retract without a restart point are refused rather than ignored.
    if (!options.Active() && (options.show || !options.preambleFile.empty() || options.retractGiven)) {
        return "--preamble, --retract and --show go with --from-line, --from-tool or --from-block";
    }
    if (options.retractGiven && !options.preambleFile.empty()) {
        return "--retract goes with the computed preamble, not with --preamble";
    }
    return "";
}

}  // namespace dncctl
