// dncd started for a bench: a fresh data folder, a free loopback port, its
// URL and token, and what the system says about the process meanwhile.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include <httplib.h>

namespace bench {

class ServiceProcess {
  public:
    // Starts dncd with `data` as its data folder (made fresh); check
    // Started().
    explicit ServiceProcess(const std::string &data);
    ~ServiceProcess();  // ends it
    ServiceProcess(const ServiceProcess &) = delete;
    ServiceProcess &operator=(const ServiceProcess &) = delete;

    bool Started() const { return !url_.empty(); }
    const std::string &Url() const { return url_; }
    // A client with the token, for the API.
    std::unique_ptr<httplib::Client> Client() const;

    // Processor time the process has used so far (user and system), in
    // seconds; and its peak resident memory in MiB. From /proc.
    double CpuSeconds() const;
    double PeakResidentMiB() const;

  private:
    pid_t pid_ = -1;
    std::string url_;
    std::string token_;
};

}  // namespace bench
