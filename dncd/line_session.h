// The connection of one line worker to its line: its own session (engine,
// link and buffers), opened for one job or one round of state queries and
// closed after it, so a serial line is drained of late answers before the
// next job, and a port that went away is opened afresh.
#pragma once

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

    // "" when the link to `machine` is open, else why not.
    std::string Open(const Machine &machine);
    void Close();
    bool IsOpen() const { return open_; }
    bool Serial() const { return serial_; }
    // Lets late answers of the read just made pass before the next one.
    void Settle();
    nccmd::Session &Session() { return session_; }

private:
    nccmd::Session session_;
    bool open_ = false;
    bool serial_ = false;
};

}  // namespace dncd
