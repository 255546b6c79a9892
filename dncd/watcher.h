// Watched folders: a file dropped into DATA/outbox/MACHINE/PRG/O1.NC is
// sent to \PRG\O1.NC once it has stopped changing; after a verified send it
// moves to DATA/sent/MACHINE/PRG/O1.NC, after a failure to DATA/failed/...
// with O1.NC.txt beside it saying why. Hidden names and names ending in
// ".part" (a copy in progress) are left alone. Links and special files are
// refused without being opened, as dncctl refuses them, and moved to
// failed/ with the reason.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "dncd/service.h"

namespace dncd {

class Watcher {
public:
    // A file is taken once its size and time stayed the same for `settle`.
    Watcher(Service &service, std::chrono::milliseconds settle);
    ~Watcher() { Stop(); }
    void Stop();

private:
    struct Seen {
        uint64_t size = 0;
        int64_t modified = 0;
        std::chrono::steady_clock::time_point since;
    };
    struct Pending {
        int64_t job = 0;
        uint64_t size = 0;
        int64_t modified = 0;
    };

    void Run();
    void Scan();
    void ScanFolder(const std::string &machine, const std::string &relative, int depth, size_t *budget);
    void Take(const std::string &machine, const std::string &relative);
    void Settle();
    // Moves outbox/MACHINE/REL to `to`/MACHINE/REL; with `why`, writes REL.txt beside it.
    void Move(const std::string &machine, const std::string &relative, const char *to, const std::string &why);

    Service &service_;
    const std::chrono::milliseconds settle_;
    std::map<std::string, Seen> seen_;        // "MACHINE/REL"
    std::map<std::string, Pending> pending_;  // "MACHINE/REL" -> its send job
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace dncd
