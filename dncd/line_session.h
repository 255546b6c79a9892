// The connection of one line worker to its line: opened for one job or one
// round of state queries and closed after it, so a serial line is drained
// of late answers before the next user of the port.
//
// The request engine and the links are still one per process: while a line
// uses them no other line may, so Open takes a process-wide turn that Close
// gives back. Lines then take turns job by job; each job still runs whole.
#pragma once

#include <mutex>
#include <string>

#include "dncd/model.h"
#include "nccmd/session.h"

namespace dncd {

nccmd::SessionConfig SessionConfigOf(const Machine &machine);

class LineSession {
public:
    LineSession() = default;
    ~LineSession() { Close(); }
    LineSession(const LineSession &) = delete;
    LineSession &operator=(const LineSession &) = delete;

    // "" when the link to `machine` is open, else why not (the turn is
    // given back then).
    std::string Open(const Machine &machine);
    void Close();
    bool IsOpen() const { return open_; }
    bool Serial() const { return serial_; }
    // Lets late answers of the read just made pass before the next one.
    void Settle();
    nccmd::Session &Session() { return session_; }

private:
    nccmd::Session session_;
    std::unique_lock<std::mutex> turn_;
    bool open_ = false;
    bool serial_ = false;
};

}  // namespace dncd
