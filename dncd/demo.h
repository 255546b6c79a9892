// dncd --demo: a fresh data folder and simulated controllers (ncsim), four
// over UDP and two over pseudo-terminals, added as machines, so the service
// can be tried without a shop.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "dncd/service.h"

namespace dncd {

class Demo {
public:
    // Makes the data folder (`dataDir`, which must not exist yet, or a new
    // one under the system's temp folder when "") and starts the
    // simulators. Null with *error when one cannot be started.
    static std::unique_ptr<Demo> Start(const std::string &dataDir, std::string *error);
    ~Demo();  // ends the simulators

    const std::string &DataDir() const { return dataDir_; }
    bool AddMachines(Service &service, std::string *error);

private:
    struct Simulator {
        pid_t pid = -1;
        std::string where;  // "127.0.0.1:PORT" or the pseudo-terminal's path
        bool udp = true;
    };
    bool Launch(const std::string &program, bool udp, std::string *error);

    std::string dataDir_;
    std::vector<Simulator> simulators_;
};

}  // namespace dncd
