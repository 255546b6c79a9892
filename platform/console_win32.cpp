/*
 * Windows side of the console functions: a console control handler runs the program's interrupt
 * handler for Ctrl-C, Ctrl-Break and console close, and an auto-reset event signals any further
 * interrupt that comes while that handler runs. Standard streams are switched to binary, with
 * UTF-8 console output and terminal escapes on standard error. Arguments come from the wide
 * command line, converted to UTF-8.
 */
#include "platform/console.h"

#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>

#include "platform/text_win32.h"

namespace platform {

namespace {

void (*interruptHandler)() = nullptr;
std::atomic<bool> handling{false};
HANDLE nextInterrupt = nullptr;

// Windows runs this on a thread of its own for each event. The first one
// runs the program's handler; one that comes while it runs wakes
// WaitForNextInterrupt instead.
BOOL WINAPI ConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            break;
        default:
            return FALSE;
    }
    // exchange returns the previous flag, so only the first event of a burst runs the handler;
    // later ones only set the event and report the event as handled.
    if (handling.exchange(true)) {
        SetEvent(nextInterrupt);
        return TRUE;
    }
    interruptHandler();
    handling = false;
    return TRUE;
}

}  // namespace

void WatchInterrupts(void (*onInterrupt)()) {
    interruptHandler = onInterrupt;
    // Auto-reset and initially unset, so each wait consumes one signalled interrupt.
    nextInterrupt = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    SetConsoleCtrlHandler(ConsoleEvent, TRUE);
}

bool WaitForNextInterrupt(int ms) {
    return nextInterrupt != nullptr && WaitForSingleObject(nextInterrupt, DWORD(ms)) == WAIT_OBJECT_0;
}

void WriteStandardError(std::string_view text) {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    while (!text.empty()) {
        DWORD n = 0;
        if (!WriteFile(error, text.data(), DWORD(text.size()), &n, nullptr) || n == 0) return;
        text.remove_prefix(n);
    }
}

void PrepareStandardStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(error, &mode)) SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
bool StandardOutputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

std::vector<std::string> CommandLineArguments(int, char **) {
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    // Index 0 is the program's name and is skipped; a failed parse yields no arguments.
    for (int i = 1; wide != nullptr && i < count; ++i) arguments.push_back(Utf8(wide[i], wcslen(wide[i])));
    if (wide != nullptr) LocalFree(wide);
    return arguments;
}

}  // namespace platform
